#pragma once
// The agents' tools over the shared variable sets: list the sets or show one, set one
// variable, delete one variable or a whole set. A secret value never passes through the
// agent: for kind secret the user types the value into the secret-prompt sheet, and a
// plain value that looks like a secret is refused.
//
// Beyond the hub operations they use (FolderOperations), for an AI agent:
// - a name that changes how programs load or run (ProtectedVariables) is refused, with
//   one denied "var.set" entry;
// - replacing a secret with a plain value, deleting a secret variable and deleting a set
//   wait for the user's approval (ToolApproval); the record is saved before any keyring
//   item goes, so a failed save loses no secret;
// - the name of a set to be created is checked before the secret prompt opens, and may
//   hold nothing AgentText would escape.
//
// Errors: ServiceError and the store's or vault's own errors, as texts for the agent.
// Main thread only; var_set of a secret and the approvals suspend.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>

namespace lirm {

class AppServices;

namespace VariableTools {

// Seconds the user has to type a secret value.
inline constexpr double secretTimeoutSeconds = 900;

// {"name", "nicknames", "vars": [{"key", "kind", "value"}]}, "(secret)" for secret values.
JSONValue varsetJSON(const VarSet& set);

// "varset": that set's JSON (notFound "var set <word>"); else {"varsets": [...]}.
JSONValue varsetsList(AppServices& hub, const ToolArgs& args, const RequestContext& context);

QCoro::Task<JSONValue> toolVarSet(AppServices& hub, ToolArgs args, RequestContext context);

QCoro::Task<JSONValue> toolVarDelete(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace VariableTools

} // namespace lirm
