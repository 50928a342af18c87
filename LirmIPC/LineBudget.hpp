#pragma once
// The bytes that the line readers of many connections may hold together. Each reader
// buffers a small allowance on its own; only what it grows beyond that is taken from
// the shared budget, so that many peers with huge pending lines cannot grow the process
// without bound while ordinary requests never wait for the budget. Safe from any thread.
#include <atomic>
#include <cstddef>

namespace lirm {

class LineBudget {
public:
    explicit LineBudget(std::size_t limit) : limit_(limit) {}
    LineBudget(const LineBudget&) = delete;
    LineBudget& operator=(const LineBudget&) = delete;

    // Takes the bytes when they fit in what is left; false (and nothing taken) otherwise.
    bool take(std::size_t bytes);
    void giveBack(std::size_t bytes);

    std::size_t limit() const { return limit_; }
    std::size_t used() const { return used_.load(); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

} // namespace lirm
