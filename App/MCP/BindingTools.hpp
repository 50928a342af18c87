#pragma once
// The agents' tools over folder bindings: every layer that applies in a folder and what
// it resolves to (bindings_get), a change of one folder's binding or of the global one
// (binding_set), free words matched against platforms, accounts and sets (resolve), and
// where a value comes from (why). binding_set stores the binding inside the application
// (FolderOperations::saveBinding), never in a file of the folder, and holds names only.
//
// For an AI agent, binding_set also refuses a variable that changes how programs load or
// run (ProtectedVariables), with one denied "binding.set" entry, and a change of the
// global binding waits for the user's approval (ToolApproval), since every folder without
// a binding of its own then follows it. Every check runs before anything is saved; a
// failed call stores nothing.
//
// Folder arguments must be absolute or begin with "~/" (FolderArgument).
// Main thread only; only binding_set of the global binding suspends.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Resolve/Layer.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>

namespace lirm {

class AppServices;

namespace BindingTools {

// The texts of binding_set's answer.
inline constexpr std::string_view storedInLirm = "(stored in Lirm; no file in the folder)";

// {"layer", "source" (with ~), "accounts", "varsets", "vars" (keys only, sorted)}.
JSONValue layerJSON(const Layer& layer);

// The folder from "folder", else "cwd" (required).
JSONValue bindingsGet(AppServices& hub, const ToolArgs& args, const RequestContext& context);

QCoro::Task<JSONValue> toolBindingSet(AppServices& hub, ToolArgs args, RequestContext context);

// {"matches": at most 10, best first}.
JSONValue toolResolve(AppServices& hub, const ToolArgs& args, const RequestContext& context);

// HelperAnswers::why for "key" and "cwd" (both required, in that order), no terminal.
JSONValue why(AppServices& hub, const ToolArgs& args, const RequestContext& context);

} // namespace BindingTools

} // namespace lirm
