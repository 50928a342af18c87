#pragma once
// The agents' tools that find out which logins work and log an account in again.
//
// logins_check verifies, one after the other, the account "account" names (enabled or
// not), else the enabled accounts of the platform "platform" names, else every enabled
// account, and answers {"checked", "failed", "results"}. A check that throws counts as
// inconclusive and the run goes on; only an account or platform that names nothing
// fails the tool.
//
// account_relogin opens the platform's login for the account in a terminal tab
// (Relogin::relogin) and answers at once; with "approvals.askOnLogin" on the user is
// asked first, and a refusal (or no answer within 300 s) writes one "approval" entry
// with decision "denied" and opens nothing.
//
// Main thread only; each check and the approval suspend.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <string_view>

namespace lirm {

class AppServices;

namespace LoginCheckTools {

inline constexpr std::string_view inconclusiveFix =
    "Could not check (offline or timeout). Check again later; do not log in again.";

QCoro::Task<JSONValue> toolLoginsCheck(AppServices& hub, ToolArgs args, RequestContext context);

QCoro::Task<JSONValue> toolRelogin(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace LoginCheckTools

} // namespace lirm
