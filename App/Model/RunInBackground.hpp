#pragma once
// runInBackground(work): runs the closure on a worker thread of its own pool and
// hands its value back to the coroutine that awaits it, which resumes on its own
// thread (the main thread, since only the main thread awaits it) through that
// thread's event loop; the loop keeps running meanwhile. An exception thrown by
// the closure is rethrown to the awaiting caller, unchanged.
//
// Work that may wait for long or for good (a child process, a file on a slow
// mount, a D-Bus call that may wait on a prompt) goes through runBlocking, whose
// pool is bounded and apart: however much of it hangs, the short work of
// answering a helper (planning, a keyring read for one request) still gets a
// thread here. The closure must not touch the model, the hub or any center; it
// gets copies and shared handles, and hands back values.
// The result is decayed (a closure returning a reference hands back a copy);
// move-only results are fine.
//
// g++ 12 destroys the captures of a lambda written inside a co_await expression
// twice (a double free for a captured text or handle). So, inside a coroutine,
// either name the closure first,
//
//     auto read = [vault, key] { return vault->read(key); };
//     const auto secret = co_await runInBackground(std::move(read));
//
// or write a lambda that captures nothing and pass the values as arguments:
//
//     const auto secret = co_await runInBackground(
//         [](const std::shared_ptr<Vault>& vault, const std::string& key) { return vault->read(key); },
//         vault, key);
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace lirm {

namespace BackgroundDetail {

enum class Pool {
    // Waited for at exit, so that work in progress ends.
    joined,
    // Bounded (blockingThreads at once, the rest queued) and waited for at exit.
    blocking,
    // Never waited for: at exit its work is cut off wherever it stands.
    abandoned,
};

// How many jobs of the blocking pool run at once.
inline constexpr int blockingThreads = 16;

// Runs the job on the pool. The future finishes once the job has returned, or is
// cancelled when the pool could not take the job. The job must not throw.
QFuture<void> start(std::function<void()> job, Pool pool = Pool::joined);

// Thrown to the caller when the work never ran (the pool refused it).
[[noreturn]] void throwNotRun();

template <class T> struct Outcome {
    std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;
    std::exception_ptr error;
    bool ran = false;
};

template <class T, class F> QCoro::Task<T> run(std::shared_ptr<F> body, Pool pool) {
    auto outcome = std::make_shared<Outcome<T>>();
    // Named, not a temporary inside the co_await expression (see the top of this file).
    std::function<void()> job = [outcome, body] {
        try {
            if constexpr (std::is_void_v<T>) {
                (*body)();
            } else {
                outcome->value.emplace((*body)());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->ran = true;
    };
    QFuture<void> finished = start(std::move(job), pool);
    co_await finished;
    // The future's end orders the worker's writes before these reads.
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if (!outcome->ran) {
        throwNotRun();
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome->value);
    }
}

} // namespace BackgroundDetail

// At quit, after the event loop has stopped: turns the loop until the joined and
// blocking pools hold no work and nothing is left to deliver, or the bound has
// passed. A coroutine awaiting work that finished after the loop stopped would
// otherwise never resume and its frame never end; settled while the views and the
// hub it touches still exist, it finishes as it would have a moment earlier.
void settleBackgroundWork(std::chrono::milliseconds bound);

// The closure is shared so the job stays copyable (std::function) when it is
// move-only. Not itself a coroutine: a plain function moves the closure out
// before any coroutine frame holds it.
template <class F> QCoro::Task<std::remove_cvref_t<std::invoke_result_t<F&>>> runInBackground(F work) {
    using T = std::remove_cvref_t<std::invoke_result_t<F&>>;
    return BackgroundDetail::run<T, F>(std::make_shared<F>(std::move(work)), BackgroundDetail::Pool::joined);
}

// As runInBackground, on the bounded pool of work that may wait for long: child
// processes, file reads that may hang, D-Bus calls that may wait on a prompt. Work
// beyond the bound waits for a thread.
template <class F> QCoro::Task<std::remove_cvref_t<std::invoke_result_t<F&>>> runBlocking(F work) {
    using T = std::remove_cvref_t<std::invoke_result_t<F&>>;
    return BackgroundDetail::run<T, F>(std::make_shared<F>(std::move(work)),
                                       BackgroundDetail::Pool::blocking);
}

// As runInBackground, for work that may block for good (a file on a stale network
// mount): its workers are apart from the others, so they cannot starve them, and
// quitting never waits for them. Work that writes must leave nothing half done
// (SecureFS::write replaces a file atomically).
template <class F> QCoro::Task<std::remove_cvref_t<std::invoke_result_t<F&>>> runAbandonable(F work) {
    using T = std::remove_cvref_t<std::invoke_result_t<F&>>;
    return BackgroundDetail::run<T, F>(std::make_shared<F>(std::move(work)),
                                       BackgroundDetail::Pool::abandoned);
}

// work(args...) on the worker, the arguments stored by value: the form for a
// closure written inside the co_await expression, which must then capture
// nothing (see the top of this file).
template <class F, class First, class... Rest> auto runInBackground(F work, First first, Rest... rest) {
    return runInBackground([work = std::move(work), first = std::move(first),
                            ... rest = std::move(rest)]() mutable { return work(first, rest...); });
}

template <class F, class First, class... Rest> auto runBlocking(F work, First first, Rest... rest) {
    return runBlocking([work = std::move(work), first = std::move(first),
                        ... rest = std::move(rest)]() mutable { return work(first, rest...); });
}

} // namespace lirm
