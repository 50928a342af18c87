#pragma once
// A one-shot answer that one coroutine awaits: the first resume() stores the
// value and wakes the waiter (at once, on the resuming thread); every later
// resume() is ignored. An answer given before the co_await is kept, so the
// await then finishes without suspending.
//
// Shared between the waiter and whoever answers (std::make_shared); keep a
// reference alive across resume(), since the woken coroutine may drop its own.
// One thread only (the main thread, for the centers that use it).
#include <coroutine>
#include <optional>
#include <utility>

namespace lirm {

template <class T> class ApprovalOneShot {
public:
    // True when this call gave the answer.
    bool resume(T value) {
        if (value_) {
            return false;
        }
        value_.emplace(std::move(value));
        if (auto waiter = std::exchange(waiter_, {})) {
            waiter.resume();
        }
        return true;
    }

    bool answered() const { return value_.has_value(); }

    auto operator co_await() {
        struct Awaiter {
            ApprovalOneShot& slot;
            bool await_ready() const noexcept { return slot.value_.has_value(); }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { slot.waiter_ = waiter; }
            T await_resume() { return std::move(*slot.value_); }
        };
        return Awaiter{*this};
    }

private:
    std::optional<T> value_;
    std::coroutine_handle<> waiter_;
};

} // namespace lirm
