#pragma once
// Verifying one account: its platform's check command runs, off the main thread, with
// the account's own login folder and its stored tokens in the environment; a
// "logged out" found while the network is down or while the computer slept more than a
// second during the check is corrected to "inconclusive"; a first try that found no
// login is tried once more after a pause (2 s, 10 s for the application's own checks)
// on the login clock. The verdict of the kept try goes onto the account as read again
// after the checks (loggedIn: verified, now as verifiedAt, identity and fields merged;
// loggedOut: failed; inconclusive: unchanged), which is saved; then the model reloads,
// the git identities are rewritten (their error only reaches the banner) and one
// "account.verify" entry is written ("ok" or "error", with the detail "Could not check;
// status not changed" when inconclusive). A second try that found no login also writes
// "login check: <ref> <outcome>, exit <code>: <output tail>" to the log at WARN.
//
// Errors: ServiceError::notFound("account") for an unknown account or one whose
// platform is gone (nothing run or written); a vault error before the check (nothing
// run or written); a store error of the save (no reload, no entry). A failing,
// hanging or silent check is part of the result, never an error. An account removed
// during the check is not saved; its entry is still written.
//
// Main thread only; suspends in the vault read, the checks, the connectivity probe
// and the pause, and never blocks the main thread.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Manifests/VerifyResult.hpp"
#include "LirmCore/Models/Audit.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <string_view>

namespace lirm {

class AppServices;
class ApprovalClock;

namespace AccountVerification {

// Seconds one check may run.
inline constexpr double checkTimeout = 60;
inline constexpr std::chrono::milliseconds retryPause{2000};
// The application's own checks (the background watch) wait longer before the second try.
inline constexpr std::chrono::milliseconds appRetryPause{10000};
// More sleep than this during a check makes its "logged out" inconclusive.
inline constexpr std::chrono::milliseconds sleepAllowance{1000};
inline constexpr std::string_view inconclusiveDetail = "Could not check; status not changed";
// How much of the joined output the log line keeps, in characters, from the end.
inline constexpr std::size_t logTail = 300;

// The result of the kept try, its outcome corrected. The entry's caller is the
// stricter of `caller` and the context's (an agent's name then goes with it); the
// tokens are chosen as for the user, with full access.
QCoro::Task<VerifyResult> verify(AppServices& hub, std::string accountId, Caller caller,
                                 RequestContext context);
inline QCoro::Task<VerifyResult> verify(AppServices& hub, std::string accountId, Caller caller) {
    // Not a coroutine: g++ 12 destroys a coroutine's defaulted class-type argument
    // twice, so the default is made here and moved in.
    RequestContext context;
    return verify(hub, std::move(accountId), caller, std::move(context));
}

// Waits `delay` on the clock (boot time for the real one, so a suspend counts) and
// resumes on the thread that made the timer.
QCoro::Task<void> pause(std::shared_ptr<ApprovalClock> clock, std::chrono::milliseconds delay);
// As pause, but ends early when `owner` is destroyed, so a waiting task never
// outlives the hub it serves; true when the whole delay passed.
QCoro::Task<bool> pauseWhileAlive(std::shared_ptr<ApprovalClock> clock, std::chrono::milliseconds delay,
                                  const QObject* owner);

// The output's non-empty lines (ended by "\n" or "\r\n") joined by " | ", of that the last
// logTail characters.
std::string outputTail(std::string_view output);

} // namespace AccountVerification

} // namespace lirm
