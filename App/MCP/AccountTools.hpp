#pragma once
// The agents' tools over accounts: list them, add one by a login that the user finishes
// in a terminal tab of the application, wait for that login, check who is logged in,
// and remove one. The work is done by the account operations (LoginFlow,
// AccountVerification, AccountUpdate); these add what an agent may do without the user
// and the answers it gets back.
//
// account_login_start adds a catalog platform the model lacks, refuses a CLI the
// detector finds missing, and (with "approvals.askOnLogin" on) asks the user first.
// account_remove always asks the user (device-owner check for a production account).
// Every refusal, by the user or by the time running out, writes one "approval" entry
// with decision "denied" (caller ai, the agent's name) and changes nothing else.
//
// account_login_wait counts its time-out on the approval center's clock, the clock of
// every wait for the user, so that a suspend counts and tests can move it.
//
// Main thread only; the approvals, the detector's lookup, the job wait and the check
// suspend, and after each the model and the job are read again.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <chrono>

namespace lirm {

class AppServices;

namespace AccountTools {

inline constexpr std::chrono::seconds defaultWait{300};
inline constexpr std::chrono::seconds longestWait{1800};

// {"accounts": [...]}, of the platform "platform" names when given (none when it names
// nothing); never fails.
JSONValue accountsList(AppServices& hub, const ToolArgs& args, const RequestContext& context);

// The login job's JSON plus "next".
QCoro::Task<JSONValue> toolLoginStart(AppServices& hub, ToolArgs args, RequestContext context);

// The job's JSON after at most "timeout_seconds" (1 to 1,800, default 300), with
// "account_details" once it made an account and "next" while it still runs.
QCoro::Task<JSONValue> toolLoginWait(AppServices& hub, ToolArgs args, RequestContext context);
// How long account_login_wait waits for these arguments.
std::chrono::seconds waitTime(const ToolArgs& args);

// {"ok", "outcome", "exit_code", "identity", "fields", "output", "account"}.
QCoro::Task<JSONValue> toolVerify(AppServices& hub, ToolArgs args, RequestContext context);

// {"removed", "was_used_by"}.
QCoro::Task<JSONValue> toolAccountRemove(AppServices& hub, ToolArgs args, RequestContext context);

} // namespace AccountTools

} // namespace lirm
