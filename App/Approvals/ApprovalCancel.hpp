#pragma once
// A requester's cancellation handle: the side that asked the user something
// (a helper connection, an MCP call) cancels it when it goes away, and the
// center that holds the question withdraws it instead of leaving it for the
// user to answer. Copies share one state; a default-made handle is fresh and
// simply never cancelled unless someone calls cancel().
//
// cancel() and cancelled() are safe from any thread (a connection thread sees
// its peer close). The actions registered with onCancel() run on their
// context object's thread: at once when cancel() is called there, else through
// that thread's event loop.
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace lirm {

struct ApprovalCancelState;

class ApprovalCancel {
public:
    ApprovalCancel();

    // The first call counts; later calls do nothing.
    void cancel() const;
    bool cancelled() const;

    // Stops its action when destroyed (the question was answered some other
    // way). Destroy it on the context's thread.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription();
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        friend class ApprovalCancel;
        Subscription(std::weak_ptr<ApprovalCancelState> state, std::uint64_t id);
        void reset();
        std::weak_ptr<ApprovalCancelState> state_;
        std::uint64_t id_ = 0;
    };

    // Calls `action` once on `context`'s thread when the handle is cancelled
    // (soon, through the event loop, when it already is). The context must
    // outlive the subscription.
    [[nodiscard]] Subscription onCancel(QObject* context, std::function<void()> action) const;

private:
    std::shared_ptr<ApprovalCancelState> state_;
};

} // namespace lirm
