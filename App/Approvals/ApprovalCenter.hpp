#pragma once
// The approval center: the requests that wait for the user's approval before a
// command runs or an AI agent changes something, and the callers that wait
// for the answers. A caller awaits request(); it resumes exactly once, with
// the first of: the user's approve or deny, the time-out (false), the
// requester going away (its cancellation handle; false), or, at once, the
// auto-approve mode (true, for requests that need no device-owner check and
// are not userOnly). Later answers for the same id are ignored.
//
// The auto-approve mode is stored under "approvals.autoAlways" (true exactly
// while it is `always`, so only `always` survives a restart).
//
// Only the user's own approval (ask() tells it apart) may grant what a request
// names in fullAccess; an auto-approved request runs without it.
//
// Main thread only; never throws. No caller is left waiting for ever: when the
// center ends (withdrawAll(), which the hub calls while it ends, or the
// destructor) every waiting caller resumes as withdrawn.
#include "App/Approvals/ApprovalCancel.hpp"
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Approvals/ApprovalRequest.hpp"
#include "App/Desktop/OwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// Whether and until when requests are approved without asking.
struct AutoApprove {
    enum class Kind { off, until, session, always };

    Kind kind = Kind::off;
    // The end of an `until` mode; unused otherwise.
    Date end{};

    static AutoApprove off() { return {}; }
    // Approve without asking until that moment.
    static AutoApprove until(Date moment) { return {Kind::until, moment}; }
    // Until the application quits.
    static AutoApprove session() { return {Kind::session, {}}; }
    // Also after a restart.
    static AutoApprove always() { return {Kind::always, {}}; }

    // `session`, `always`, or `until` a moment later than now.
    bool isActive(Date now) const;
    // "off"; "on for <minutes left, rounded up> more min" ("off" once the
    // moment has come); "on until Lirm quits"; "always on".
    std::string text(Date now) const;

    // The date counts only for `until`.
    bool operator==(const AutoApprove& other) const {
        return kind == other.kind && (kind != Kind::until || end == other.end);
    }
};

class ApprovalCenter : public QObject {
    Q_OBJECT

public:
    using LogSink = std::function<void(std::string_view level, std::string_view message)>;

    // Reads "approvals.autoAlways" once: `always` when true, else `off`. The
    // log defaults to AppLog::write.
    ApprovalCenter(UserDefaults& defaults, std::shared_ptr<OwnerAuth> ownerAuth,
                   std::shared_ptr<ApprovalClock> clock = ApprovalClock::system(), LogSink log = {},
                   QObject* parent = nullptr);
    ~ApprovalCenter() override;

    // True when approved; false when denied, timed out or withdrawn. A handle
    // already cancelled answers false at once; an id that is already waiting
    // answers false at once (its first caller keeps waiting).
    QCoro::Task<bool> request(ApprovalRequest request, double timeoutSeconds, ApprovalCancel cancel = {});
    // The same, telling the user's approval from the auto-approve mode's: only
    // the user's may grant what the request's fullAccess names.
    QCoro::Task<ApprovalAnswer> ask(ApprovalRequest request, double timeoutSeconds,
                                    ApprovalCancel cancel = {});

    // The user's approve. For a request that needs the device owner (by its
    // own flag or that of the pending request with its id) asks ownerAuth()
    // with "approve: " + the title first; when that fails the request stays
    // pending and the result says why. Answers granted otherwise.
    QCoro::Task<OwnerAuthResult> approve(ApprovalRequest request);

    // Answers the request with this id (deny is resolve(id, false)); nothing
    // when nobody waits for it any more.
    void resolve(const std::string& id, bool approved);

    // Answers every waiting caller as withdrawn (false), oldest first, and from
    // then on every new request at once: for the end of the center's owner,
    // called while everything the resumed callers touch is still there.
    void withdrawAll();

    const AutoApprove& autoApprove() const { return auto_; }
    // Every call stores the setting, logs "auto-approve: " + autoText(), and,
    // when the mode is active, approves each waiting request that needs no
    // device-owner check and is not userOnly (onAutoApproved first). autoApproveChanged() only
    // for a real change.
    void setAutoApprove(AutoApprove mode);
    std::string autoText() const;
    bool autoIsActive() const;

    // "approvals.askOnLogin": true unless it holds the Boolean false.
    static bool askOnLogin(const UserDefaults& defaults = UserDefaults::standard());

    // Oldest first.
    const std::vector<ApprovalRequest>& pending() const { return pending_; }
    OwnerAuth& ownerAuth() const { return *ownerAuth_; }
    ApprovalClock& clock() const { return *clock_; }

    // Called after a request joins pending().
    std::function<void()> onNew;
    // Called for each request the auto-approve mode answers.
    std::function<void(const ApprovalRequest&)> onAutoApproved;

signals:
    void pendingChanged();
    void autoApproveChanged();

private:
    struct Waiter {
        std::shared_ptr<ApprovalOneShot<ApprovalAnswer>> answer;
        std::unique_ptr<ApprovalTimer> timeout;
        ApprovalCancel::Subscription withdrawal;
    };

    void withdraw(const std::string& id);
    void settle(const std::string& id, ApprovalAnswer answer);
    const ApprovalRequest* findPending(const std::string& id) const;

    UserDefaults& defaults_;
    std::shared_ptr<OwnerAuth> ownerAuth_;
    std::shared_ptr<ApprovalClock> clock_;
    LogSink log_;
    AutoApprove auto_;
    std::vector<ApprovalRequest> pending_;
    std::map<std::string, Waiter> waiters_;
    bool withdrawn_ = false;
};

} // namespace lirm
