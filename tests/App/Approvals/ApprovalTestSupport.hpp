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
