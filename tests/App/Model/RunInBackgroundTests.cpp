#include "App/Model/RunInBackground.hpp"

#include "App/Model/ServiceError.hpp"
#include "App/Model/TaskTestSupport.hpp"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::finish;

QThread* mainThread() {
    return QCoreApplication::instance()->thread();
}

struct Threads {
    QThread* worker = nullptr;
    QThread* resumed = nullptr;
    int value = 0;
};

QCoro::Task<Threads> valueAndThreads() {
    Threads seen;
    seen.value = co_await runInBackground(
        [](Threads* out) {
            out->worker = QThread::currentThread();
            return 42;
        },
        &seen);
    seen.resumed = QThread::currentThread();
    co_return seen;
}

TEST(RunInBackground, RunsOffTheMainThreadAndResumesOnIt) {
    const Threads seen = finish(valueAndThreads());
    EXPECT_EQ(seen.value, 42);
    ASSERT_NE(seen.worker, nullptr);
    EXPECT_NE(seen.worker, mainThread());
    EXPECT_EQ(seen.resumed, mainThread());
}

QCoro::Task<bool> resumedAfterFailure() {
    try {
        co_await runInBackground([]() -> int { throw ServiceError::notFound("account"); });
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
        EXPECT_STREQ(error.what(), "Not found: account");
        co_return QThread::currentThread() == mainThread();
    }
    ADD_FAILURE() << "no exception reached the caller";
    co_return false;
}

TEST(RunInBackground, RethrowsTheWorkersExceptionUnchangedOnTheMainThread) {
    EXPECT_TRUE(finish(resumedAfterFailure()));
}

// The work waits for a flag that only a main-thread timer sets: it ends in time
// only when the main loop keeps turning while the caller awaits it.
QCoro::Task<bool> waitsForTheMainLoop() {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    QTimer::singleShot(20, [flag] { flag->store(true); });
    auto wait = [flag] {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (!flag->load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        return flag->load();
    };
    co_return co_await runInBackground(std::move(wait));
}

TEST(RunInBackground, TheMainLoopKeepsRunningMeanwhile) {
    EXPECT_TRUE(finish(waitsForTheMainLoop()));
}

// Owned values (a long text, a shared handle) reach the work as arguments and
// come back intact: nothing is released twice or lost.
QCoro::Task<std::string> valuesAsArguments() {
    auto counter = std::make_shared<std::atomic<int>>(0);
    const std::string text(100, 'x');
    co_await runInBackground([](const std::shared_ptr<std::atomic<int>>& count) { count->fetch_add(1); },
                             counter);
    std::unique_ptr<std::string> owned = co_await runInBackground(
        [](const std::string& value, const std::shared_ptr<std::atomic<int>>& count) {
            return std::make_unique<std::string>(value + std::to_string(count->load()));
        },
        text, counter);
    // One more turn of the loop, so the finished tasks have let go of their copies.
    QTimer settle;
    settle.start(1);
    co_await settle;
    EXPECT_EQ(counter.use_count(), 1);
    co_return *owned;
}

TEST(RunInBackground, PassesArgumentsAndHandsBackMoveOnlyValues) {
    EXPECT_EQ(finish(valuesAsArguments()), std::string(100, 'x') + "1");
}

// Starts work that never ends, then quits the way the application does: through exit,
// with every static destructor run.
[[noreturn]] void quitWhileWorkBlocks() {
    // A quit that waited for the worker would end here instead.
    ::alarm(30);
    int fds[2];
    if (::pipe(fds) != 0) {
        std::_Exit(3);
    }
    std::promise<void> started;
    std::future<void> running = started.get_future();
    // Blocks for good, as a read on a stale network mount does: the write end stays open.
    auto work = [&started, fd = fds[0]] {
        started.set_value();
        char byte = 0;
        return ::read(fd, &byte, 1);
    };
    auto task = runAbandonable(std::move(work));
    running.wait();
    std::exit(0);
}

// In a process of its own (the death-test style that starts the test binary afresh), so
// that the exit it checks has only this test's workers behind it.
TEST(RunAbandonable, QuittingDoesNotWaitForWorkThatNeverEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quitWhileWorkBlocks(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace lirm
