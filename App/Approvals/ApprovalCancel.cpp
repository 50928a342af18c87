/*
 * Carries one cancellation from any thread to actions that belong to particular threads. Copies of
 * a handle share a flag and a map of entries under one mutex: onCancel() adds an entry, cancel()
 * runs or posts it, and the Subscription removes it. An entry leaves the map before its action
 * runs, which limits it to one run. Subscriptions and posted calls hold weak pointers, so they do
 * not keep the state alive.
 */
#include "App/Approvals/ApprovalCancel.hpp"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace lirm {

struct ApprovalCancelState {
    struct Entry {
        QObject* context;
        std::function<void()> action;
    };
    std::mutex lock;
    bool cancelled = false;
    // Starts at 1 so that no early entry has the id 0, which an empty or moved-from Subscription
    // carries.
    std::uint64_t next = 1;
    std::map<std::uint64_t, Entry> entries;
};

namespace {

// Runs on the context's thread; the subscription may have been dropped since
// the post, in which case its entry is gone and nothing happens.
void runEntry(const std::weak_ptr<ApprovalCancelState>& weak, std::uint64_t id) {
    auto state = weak.lock();
    if (!state) {
        return;
    }
    // Moved out so that the action runs after the lock is released. An action that destroys its
    // own subscription ends in reset(), which takes the same non-recursive mutex and would
    // deadlock.
    std::function<void()> action;
    {
        std::lock_guard guard(state->lock);
        auto found = state->entries.find(id);
        if (found == state->entries.end()) {
            return;
        }
        action = std::move(found->second.action);
        state->entries.erase(found);
    }
    if (action) {
        action();
    }
}

// Called with the state's lock held: the context is alive then, because its
// subscription (which the context outlives) needs the same lock to go away.
void post(const std::shared_ptr<ApprovalCancelState>& state, std::uint64_t id, QObject* context) {
    std::weak_ptr<ApprovalCancelState> weak = state;
    QMetaObject::invokeMethod(
        context, [weak, id] { runEntry(weak, id); }, Qt::QueuedConnection);
}

} // namespace

ApprovalCancel::ApprovalCancel() : state_(std::make_shared<ApprovalCancelState>()) {}

void ApprovalCancel::cancel() const {
    std::vector<std::function<void()>> here;
    {
        std::lock_guard guard(state_->lock);
        if (state_->cancelled) {
            return;
        }
        // Set under the same lock as the walk below, so an onCancel() on another thread either has
        // its entry seen here or finds the flag set and posts it itself.
        state_->cancelled = true;
        for (auto entry = state_->entries.begin(); entry != state_->entries.end();) {
            if (entry->second.context->thread() == QThread::currentThread()) {
                here.push_back(std::move(entry->second.action));
                entry = state_->entries.erase(entry);
            } else {
                // The entry stays in the map until runEntry() takes it, so its subscription can
                // still call it off.
                post(state_, entry->first, entry->second.context);
                ++entry;
            }
        }
    }
    // Outside the lock: an action typically drops other subscriptions.
    for (auto& action : here) {
        if (action) {
            action();
        }
    }
}

bool ApprovalCancel::cancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

ApprovalCancel::Subscription ApprovalCancel::onCancel(QObject* context, std::function<void()> action) const {
    std::lock_guard guard(state_->lock);
    const std::uint64_t id = state_->next++;
    state_->entries.emplace(id, ApprovalCancelState::Entry{context, std::move(action)});
    // On the context's own thread, posting instead of calling lets the caller receive the
    // Subscription before the action runs.
    if (state_->cancelled) {
        post(state_, id, context);
    }
    return Subscription(state_, id);
}

ApprovalCancel::Subscription::Subscription(std::weak_ptr<ApprovalCancelState> state, std::uint64_t id)
    : state_(std::move(state)), id_(id) {}

ApprovalCancel::Subscription::~Subscription() {
    reset();
}

ApprovalCancel::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}

ApprovalCancel::Subscription& ApprovalCancel::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Ends the old subscription first; merely overwriting the id would leave its entry active
        // with nothing able to remove it.
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void ApprovalCancel::Subscription::reset() {
    if (auto state = state_.lock()) {
        std::lock_guard guard(state->lock);
        state->entries.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

} // namespace lirm
