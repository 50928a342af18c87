#pragma once
// The agents' tools over the catalog of command-line tools: browsing it with what the tool
// center knows (tools_catalog), installing one tool in a terminal tab (tool_install) and
// updating installed tools silently, one after another (tool_update). Installs and updates
// are the tool center's own operations, with caller ai; both need the user's approval
// (ApprovalCenter, 300 s; the auto-approve mode may answer it), except when there is nothing
// to do. A refusal or a time-out leaves one denied activity entry, starts nothing and fails
// with "The user did not approve: <title>".
//
// An install answers with its job while it runs; the job succeeds only when the install
// exited with 0 and the tool is found. An update that failed shows in its "error".
//
// Errors: "Missing argument: tool"; "Not found: tool <word>. Use tools_catalog with a
// query." (tool_install), "Not found: tool <word>" (tool_update); "<name> installs with:
// <methods>" for a "via" the tool does not offer; what installTool throws, unchanged.
//
// Main thread only; every wait suspends.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <QCoro/QCoroTask>

namespace lirm {

class AppServices;

namespace CatalogTools {

// The JSON form of one catalog tool with the tool center's state (keys sorted): "id",
// "name", "category", "summary", "binary", "installed_version", "latest_version",
// "update_available", "supports_accounts", "install_options", "homepage", and when known
// "installed_via", "platform" with its "accounts".
JSONValue toolJSON(const AppServices& hub, const ToolEntry& tool);

// {"count", "categories", "tools"}. Refreshes first when asked or never checked before.
QCoro::Task<JSONValue> toolsCatalog(AppServices& hub, ToolArgs args, RequestContext context);

// {"already_installed": true, "tool"} at once for an installed tool; else, after approval,
// the install job's JSON plus "next".
QCoro::Task<JSONValue> toolInstall(AppServices& hub, ToolArgs args, RequestContext context);

// {"updated": [{"tool", "from", "to", "error"}…]}, or {"updated": [], "note": "Nothing to
// update."} without asking.
QCoro::Task<JSONValue> toolUpdate(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace CatalogTools

} // namespace lirm
