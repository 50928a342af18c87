#include "App/Approvals/ApprovalCenter.hpp"

#include "App/Log/AppLog.hpp"

#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace lirm {

namespace {

constexpr std::string_view autoAlwaysKey = "approvals.autoAlways";
constexpr std::string_view askOnLoginKey = "approvals.askOnLogin";

} // namespace

bool AutoApprove::isActive(Date now) const {
    switch (kind) {
    case Kind::off:
        return false;
    case Kind::until:
        return end > now;
    case Kind::session:
    case Kind::always:
        return true;
    }
    return false;
}

std::string AutoApprove::text(Date now) const {
    switch (kind) {
    case Kind::off:
        return "off";
    case Kind::session:
        return "on until Lirm quits";
    case Kind::always:
        return "always on";
    case Kind::until:
        break;
    }
    const double seconds = std::chrono::duration<double>(end - now).count();
    const double minutes = std::ceil(seconds / 60.0);
    if (!(minutes > 0)) {
        return "off";
    }
    return "on for " + std::to_string(static_cast<long long>(std::min(minutes, 1e15))) + " more min";
}

ApprovalCenter::ApprovalCenter(UserDefaults& defaults, std::shared_ptr<OwnerAuth> ownerAuth,
                               std::shared_ptr<ApprovalClock> clock, LogSink log, QObject* parent)
    : QObject(parent), defaults_(defaults), ownerAuth_(std::move(ownerAuth)),
      clock_(clock ? std::move(clock) : ApprovalClock::system()),
      log_(log ? std::move(log) : LogSink(&AppLog::write)),
      auto_(defaults_.getBool(autoAlwaysKey, false) ? AutoApprove::always() : AutoApprove::off()) {}

ApprovalCenter::~ApprovalCenter() {
    // A caller never resumed would keep its coroutine frames, and all they hold, for ever.
    withdrawAll();
}

bool ApprovalCenter::autoIsActive() const {
    return auto_.isActive(clock_->now());
}

std::string ApprovalCenter::autoText() const {
    return auto_.text(clock_->now());
}

bool ApprovalCenter::askOnLogin(const UserDefaults& defaults) {
    return defaults.getBool(askOnLoginKey, true);
}

const ApprovalRequest* ApprovalCenter::findPending(const std::string& id) const {
    auto found =
        std::find_if(pending_.begin(), pending_.end(), [&](const auto& item) { return item.id == id; });
    return found == pending_.end() ? nullptr : &*found;
}

QCoro::Task<bool> ApprovalCenter::request(ApprovalRequest request, double timeoutSeconds,
                                          ApprovalCancel cancel) {
    const ApprovalAnswer answer = co_await ask(std::move(request), timeoutSeconds, std::move(cancel));
    co_return answer != ApprovalAnswer::denied;
}

QCoro::Task<ApprovalAnswer> ApprovalCenter::ask(ApprovalRequest request, double timeoutSeconds,
                                                ApprovalCancel cancel) {
    // Nobody is left to act on an answer, or to give one.
    if (cancel.cancelled() || withdrawn_) {
        co_return ApprovalAnswer::denied;
    }
    if (!request.biometric && !request.userOnly && autoIsActive()) {
        log_("INFO", "auto-approved: " + request.title);
        if (onAutoApproved) {
            onAutoApproved(request);
        }
        co_return ApprovalAnswer::autoApproved;
    }
    // A second caller under the same id would take the first one's place in
    // waiters and leave it waiting for ever.
    if (waiters_.contains(request.id)) {
        log_("WARN", "approval not asked: a request with the id " + request.id + " is already waiting");
        co_return ApprovalAnswer::denied;
    }

    const std::string id = request.id;
    auto answer = std::make_shared<ApprovalOneShot<ApprovalAnswer>>();
    Waiter waiter;
    waiter.answer = answer;
    waiter.timeout = clock_->after(ApprovalClock::delay(timeoutSeconds), [center = QPointer(this), id] {
        if (center) {
            center->resolve(id, false);
        }
    });
    waiter.withdrawal = cancel.onCancel(this, [this, id] { withdraw(id); });
    waiters_.emplace(id, std::move(waiter));
    pending_.push_back(std::move(request));
    emit pendingChanged();
    if (onNew) {
        onNew();
    }
    // Resumed by resolve(), on this thread; this object is not touched after.
    co_return co_await *answer;
}

void ApprovalCenter::resolve(const std::string& id, bool approved) {
    settle(id, approved ? ApprovalAnswer::approved : ApprovalAnswer::denied);
}

void ApprovalCenter::settle(const std::string& requestId, ApprovalAnswer given) {
    // A copy: the caller's id may be a pending request's own (pending().front().id),
    // which the erase below destroys before the waiter is looked up.
    const std::string id = requestId;
    const auto removed = std::erase_if(pending_, [&](const auto& item) { return item.id == id; });
    std::shared_ptr<ApprovalOneShot<ApprovalAnswer>> answer;
    if (auto found = waiters_.find(id); found != waiters_.end()) {
        // Taken out before the resume, so no second answer can reach it; this
        // also cancels its time-out and its withdrawal.
        answer = std::move(found->second.answer);
        waiters_.erase(found);
    }
    if (removed > 0) {
        emit pendingChanged();
    }
    if (answer) {
        answer->resume(given);
    }
}

void ApprovalCenter::withdrawAll() {
    withdrawn_ = true;
    while (!waiters_.empty()) {
        // A resumed caller may settle others; each turn takes whoever still waits. A copy:
        // settling erases the entry the id is read from.
        const std::string id = pending_.empty() ? waiters_.begin()->first : pending_.front().id;
        settle(id, ApprovalAnswer::denied);
    }
}

void ApprovalCenter::withdraw(const std::string& id) {
    if (!waiters_.contains(id)) {
        return;
    }
    const ApprovalRequest* request = findPending(id);
    log_("INFO", "approval withdrawn, the requester has gone: " + (request ? request->title : id));
    resolve(id, false);
}

QCoro::Task<OwnerAuthResult> ApprovalCenter::approve(ApprovalRequest request) {
    // The pending request's own flag counts too: a copy handed back by a view
    // cannot drop the device-owner check.
    const ApprovalRequest* waiting = findPending(request.id);
    const bool needsOwner = request.biometric || (waiting != nullptr && waiting->biometric);
    if (!needsOwner) {
        resolve(request.id, true);
        co_return OwnerAuthResult::granted();
    }
    auto auth = ownerAuth_;
    QPointer center(this);
    OwnerAuthResult result = OwnerAuthResult::refused("Lirm cannot ask for your password.");
    if (auth) {
        result = co_await auth->authenticate("approve: " + request.title);
    }
    if (!center) {
        co_return result;
    }
    if (!result.authenticated) {
        center->log_("WARN",
                     "not approved, the owner check failed for \"" + request.title + "\": " + result.message);
        co_return result;
    }
    center->resolve(request.id, true);
    co_return result;
}

void ApprovalCenter::setAutoApprove(AutoApprove mode) {
    const bool changed = !(mode == auto_);
    auto_ = mode;
    defaults_.setBool(autoAlwaysKey, mode.kind == AutoApprove::Kind::always);
    log_("INFO", "auto-approve: " + autoText());
    if (changed) {
        emit autoApproveChanged();
    }
    if (!autoIsActive()) {
        return;
    }
    const auto waiting = pending_;
    for (const auto& request : waiting) {
        // An earlier answer may already have settled it (a resumed caller can
        // answer others); only requests still waiting are reported.
        if (request.biometric || request.userOnly || !waiters_.contains(request.id)) {
            continue;
        }
        if (onAutoApproved) {
            onAutoApproved(request);
        }
        settle(request.id, ApprovalAnswer::autoApproved);
    }
}

} // namespace lirm
