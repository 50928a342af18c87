#pragma once
// The agents' tools that change an account's settings and store a token for one.
//
// account_update applies any of the account's settings. A change that gives agents
// more power over the account (a lower approve mode, wider AI access, prod switched
// off, a risky pattern dropped, an AI folder added to or the limit lifted from a
// restricted list) waits for the user's approval with device-owner authentication;
// moving the login folder waits for approval too, with device-owner authentication
// for production accounts. A refusal or time-out writes one "approval"/"denied" entry
// naming the request and saves nothing.
//
// token_request asks the user to paste a token into the application's own sheet, so
// the value never passes through the agent, and stores it for an existing account or
// for a new one it makes ("platform/name"). The value reaches no result, log line or
// activity entry.
//
// Both act as caller ai. The agent's words in sheets and entries are escaped
// (AgentText). Errors: ServiceError and the account operations' own, as texts for the
// agent. Main thread only; both suspend in approvals, the sheet and verification.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>

namespace lirm {

class AppServices;

namespace AccountSettingsTools {

// Seconds the user has to answer an approval, and to paste a token.
inline constexpr double approvalTimeoutSeconds = 300;
inline constexpr double tokenTimeoutSeconds = 900;

// {"account": the saved account, "shims": the shim status or null}.
QCoro::Task<JSONValue> toolAccountUpdate(AppServices& hub, ToolArgs args, RequestContext context);

// {"saved": true, "account", "note"}.
QCoro::Task<JSONValue> toolTokenRequest(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace AccountSettingsTools

} // namespace lirm
