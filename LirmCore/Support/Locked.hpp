#pragma once
// A value guarded by its own mutex, for the little state shared between threads.
// get() copies and set() replaces under the lock; update() runs a callback with mutable access
// under the lock and answers the callback's result (by value, so nothing escapes the lock).
// The mutex is not re-entrant: a callback must not touch the same Locked object again.
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace lirm {

template <typename T> class Locked {
public:
    explicit Locked(T initial = T()) : value_(std::move(initial)) {}

    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T get() const {
        std::lock_guard<std::mutex> guard(lock_);
        return value_;
    }

    void set(T value) {
        std::lock_guard<std::mutex> guard(lock_);
        value_ = std::move(value);
    }

    template <typename Callback>
    std::decay_t<std::invoke_result_t<Callback&, T&>> update(Callback&& callback) {
        std::lock_guard<std::mutex> guard(lock_);
        return std::invoke(callback, value_);
    }

private:
    mutable std::mutex lock_;
    T value_;
};

} // namespace lirm
