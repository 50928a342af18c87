#pragma once
// Helpers for the tests of the waits for the user: a task's answers collected
// as they come (so a second resume would show), and a spin of the main loop.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace lirm::test {

template <class T> class Answers {
public:
    const std::vector<T>& all() const { return *values_; }
    bool empty() const { return values_->empty(); }
    std::size_t size() const { return values_->size(); }
    const T& only() const { return values_->at(0); }

    // Starts collecting the answer of `task`; returns at once.
    void watch(QCoro::Task<T> task) { collect(std::move(task), values_); }

private:
    static QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<std::vector<T>> into) {
        into->push_back(co_await task);
    }
    std::shared_ptr<std::vector<T>> values_ = std::make_shared<std::vector<T>>();
};

template <class T> Answers<T> watch(QCoro::Task<T> task) {
    Answers<T> answers;
    answers.watch(std::move(task));
    return answers;
}

// The coroutine frames of callers still alive: each frame made by hold() counts
// from its start until it has ended and is gone, whatever the task it awaits
// answers or throws. A frame nobody resumes keeps counting.
class LiveFrames {
public:
    int live() const { return *count_; }

    template <class T> void hold(QCoro::Task<T> task) { awaitCounted(std::move(task), count_); }

private:
    struct Counted {
        explicit Counted(std::shared_ptr<int> count) : count(std::move(count)) { ++*this->count; }
        ~Counted() { --*count; }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;
        std::shared_ptr<int> count;
    };
    template <class T> static QCoro::Task<void> awaitCounted(QCoro::Task<T> task, std::shared_ptr<int> count) {
        const Counted counted(std::move(count));
        try {
            co_await task;
        } catch (...) {
        }
    }
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
};

// Runs the main loop until `done` holds or the limit passes; answers `done()`.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

} // namespace lirm::test
