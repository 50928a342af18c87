#pragma once
// Turns one exec request of the helper (or of the in-app command tool) into an exec
// plan: the command's platform, the binding layers and their resolution, the
// accounts the command gets, the AI folder rule and the run policy for each of them
// (also for every account its variables reach through "${platform/account…}"
// references), the user's approval when the policy asks for it, the injector's
// environment, arguments and files, and one activity entry whose command line is
// masked (written to the database off the main thread, see ActivityWriter; the store
// and the model show it at once). finishExec later writes the command's exit code
// into that entry the same way.
//
// An AI caller's read-only accounts keep their restriction unless their own policy
// asked for the approval and the user (not the auto-approve mode) gave it; the
// approval names them in fullAccess and says so in its reason. A refused request's
// entry is masked with the concerned accounts' secrets, read from the vault for that
// alone.
//
// Errors: ServiceError (invalid 400: an empty command or a relative working folder;
// notFound 404: an unknown account or variable set of the request; denied 403: the
// AI folder rule, the policy, or an approval the user refused or let time out), or
// the injector's or vault's error unchanged.
//
// prepareExec: main thread only. A plan that reads no secret, or whose secrets the vault
// answers from memory under the confirmation in context.kept, is made on the main thread;
// any other (and the masking of a refusal) reads the vault through runInBackground. The
// wait for the user is the approval center's, at most approvalTimeout seconds.
//
// planFromSnapshot makes the same plan on any thread, from one published snapshot, for
// the requests that need nothing else: no approval, no question about a folder file, no
// refusal, no error, and no secret but those the vault answers from memory. For any
// other it answers none, having changed nothing but context.kept, and prepareExec then
// serves the request as it would have without it. Both roads run the same stages, so a
// caller never gets more from one than from the other.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmIPC/IPCRecords.hpp"

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace lirm {

class AppServices;
class Vault;
struct PlanSnapshot;

namespace ExecPreparation {

// Seconds an approval waits for the user before it counts as refused.
inline constexpr double approvalTimeout = 300;

// The most bytes of an activity entry's command line and of its detail; a longer
// text keeps its start (masked first, cut at a UTF-8 boundary) and ends in "…".
inline constexpr std::size_t entryTextLimit = 4096;

// The plan's first warning (not for AI callers, who get no warnings) while the hub
// runs on the temporary store of a database it could not open.
inline constexpr std::string_view temporaryStoreWarning =
    "Lirm is using a temporary store (the database could not be opened); no saved accounts apply.";

// The request's caller is served as context.effectiveCaller(request.caller). The
// plan's auditId is remembered on context.connection, when there is one, so that
// only that connection can finish it.
QCoro::Task<ExecPlan> prepareExec(AppServices& hub, ExecRequest request, RequestContext context);

// The longest planFromSnapshot waits for the vault's confirmation of what it keeps
// before it leaves the request to the main thread, which waits without holding a thread.
inline constexpr std::chrono::milliseconds keptWait{50};

// A plan made off the main thread, with its activity entry when the run has one to store:
// the caller has it written (ActivityWriter, on the main thread) before it answers.
struct SnapshotPlan {
    ExecPlan plan;
    std::optional<AuditEntry> entry;
};

// The plan, or none for prepareExec to serve. The caller is context.effectiveCaller, as
// there. Nothing is issued to the peer: whoever gives the plan remembers its auditId on
// the connection, so a plan that is not given leaves no trace. When the plan reads
// secrets the vault's confirmation is started here unless context.kept holds one, and
// left there. Any thread; it blocks only on that confirmation, at most keptWait.
std::optional<SnapshotPlan> planFromSnapshot(const PlanSnapshot& snapshot, ExecRequest request,
                                             RequestContext& context,
                                             const std::shared_ptr<const Vault>& vault);

// Writes the exit code into the activity entry of the plan. A report from a helper
// connection counts only for an id issued on that same connection, once; anything
// else throws ServiceError::notFound("activity entry") and changes nothing. A report
// without a connection (inside the application) counts once for an entry that has
// no exit code yet. An issued id whose entry was never stored changes nothing.
void finishExec(AppServices& hub, const ExecFinished& report, const RequestContext& context);

} // namespace ExecPreparation

} // namespace lirm
