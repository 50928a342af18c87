#pragma once
// A spare stack for signal handlers on the calling thread, for as long as the object
// lives. A thread that overflows its own stack has no room left to run a handler; with
// this one, a handler installed with SA_ONSTACK (the application's crash handler) still
// runs and logs. Every thread needs its own: make one at the top of the thread's
// function. A thread that already has a spare stack keeps it; a failed set-up leaves
// the thread without one.
#include <cstddef>

#include <signal.h>

namespace lirm {

class SignalStack {
public:
    static constexpr std::size_t size = 64 * 1024;

    SignalStack();
    ~SignalStack();
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    stack_t previous_{};
};

} // namespace lirm
