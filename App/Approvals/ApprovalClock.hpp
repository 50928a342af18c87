#pragma once
// The time source of the waits for the user (approvals and secret prompts): the
// wall-clock time for dates, and one-shot timers that keep counting while the
// computer sleeps, so a 300 s time-out means 300 s of real time even across a
// suspend.
//
// ApprovalClock::system() is the real one (CLOCK_BOOTTIME); ManualApprovalClock
// only moves when told to, for tests. Timers fire on the thread that made them
// (the main thread); destroying a timer's handle first cancels it.
#include "LirmCore/Support/JSONCoding.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace lirm {

// Owns one pending timer; destroying it cancels the timer (also from inside its
// own callback).
class ApprovalTimer {
public:
    virtual ~ApprovalTimer() = default;
};

class ApprovalClock {
public:
    virtual ~ApprovalClock() = default;

    virtual Date now() const = 0;

    // Calls `fire` once, `delay` from now (at once on the next turn of the loop
    // for a delay of zero or less), unless the handle is gone by then.
    virtual std::unique_ptr<ApprovalTimer> after(std::chrono::milliseconds delay,
                                                 std::function<void()> fire) = 0;

    // The system clock for dates; timers on CLOCK_BOOTTIME through the Qt event
    // loop of the calling thread.
    static std::shared_ptr<ApprovalClock> system();

    // A time-out in seconds as a timer delay: zero for zero, negative or NaN,
    // at most about 31 years.
    static std::chrono::milliseconds delay(double seconds);
};

// A clock for tests: time stands still until advance().
class ManualApprovalClock : public ApprovalClock {
public:
    explicit ManualApprovalClock(Date start = Date(std::chrono::seconds(1'767'225'600)));

    Date now() const override;
    std::unique_ptr<ApprovalTimer> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire) override;

    // Moves the time forward, firing every timer that falls due on the way, in
    // order of due time (timers made while firing take part when due in time).
    void advance(std::chrono::milliseconds by);
    // Timers neither fired nor cancelled.
    std::size_t scheduled() const;

private:
    struct Timers {
        Date now;
        std::uint64_t next = 0;
        // Keyed by (due, order of making), so equal due times fire in order.
        std::map<std::pair<Date, std::uint64_t>, std::function<void()>> due;
    };
    class Handle;
    std::shared_ptr<Timers> timers_;
};

} // namespace lirm
