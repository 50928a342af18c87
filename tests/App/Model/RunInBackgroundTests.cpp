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
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Work of the blocking pool that waits on a pipe until the test writes to it, as a
// child or a read that does not end would; each counts itself while it waits.
struct Hung {
    int fds[2] = {-1, -1};
    std::atomic<int> waiting{0};
    std::atomic<int> most{0};
    std::atomic<int> made{0};
    std::atomic<int> done{0};
    int ended = 0;

    Hung() { EXPECT_EQ(::pipe(fds), 0); }
    // The write end goes first, so that whatever still waits or is queued reads the end
    // of the pipe and returns before the read end closes under it.
    ~Hung() {
        ::close(fds[1]);
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (done.load() < made.load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        ::close(fds[0]);
    }

    QCoro::Task<void> one() {
        made.fetch_add(1);
        auto wait = [this] {
            const int now = waiting.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            char byte = 0;
            const bool read = ::read(fds[0], &byte, 1) == 1;
            waiting.fetch_sub(1);
            done.fetch_add(1);
            return read;
        };
        EXPECT_TRUE(co_await runBlocking(std::move(wait)));
        ++ended;
    }

    void release(int count) {
        const std::string bytes(static_cast<std::size_t>(count), 'x');
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), count);
    }
};

// Runs the main loop until `done` holds; false when the limit passed first.
bool turnUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// More hung work than the bound: the rest queues rather than taking more threads, the
// other pool still answers meanwhile, and everything queued runs once threads free up.
TEST(RunBlocking, HoldsNoMoreThanItsBoundAndLeavesTheOtherPoolFree) {
    using BackgroundDetail::blockingThreads;
    constexpr int extra = 3;
    Hung hung;
    std::vector<QCoro::Task<void>> tasks;
    for (int i = 0; i < blockingThreads + extra; ++i) {
        tasks.push_back(hung.one());
    }
    ASSERT_TRUE(turnUntil([&] { return hung.waiting.load() == blockingThreads; }));

    EXPECT_EQ(finish(runInBackground([] { return 7; }), 10s), 7);
    EXPECT_EQ(hung.most.load(), blockingThreads);
    EXPECT_EQ(hung.ended, 0);

    hung.release(blockingThreads + extra);
    EXPECT_TRUE(turnUntil([&] { return hung.ended == blockingThreads + extra; }));
    EXPECT_EQ(hung.most.load(), blockingThreads);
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

// A caller whose work ends after the loop stopped (at quit) still finishes, so
// its frame is not left behind.
TEST(SettleBackgroundWork, ResumesCallersWhoseWorkEndsAfterTheLoopStopped) {
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto awaitBoth = [](std::shared_ptr<std::atomic<int>> finished) -> QCoro::Task<> {
        auto nap = [] { std::this_thread::sleep_for(100ms); };
        co_await runBlocking(std::move(nap));
        auto again = [] { std::this_thread::sleep_for(50ms); };
        co_await runInBackground(std::move(again));
        ++*finished;
    };
    for (int i = 0; i < 3; ++i) {
        QCoro::connect(awaitBoth(finished), QCoreApplication::instance(), [] {});
    }
    // No loop turns meanwhile: what settles them is the call alone.
    settleBackgroundWork(10s);
    EXPECT_EQ(finished->load(), 3);
}

TEST(SettleBackgroundWork, GivesUpAtItsBound) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto hold = [released] { released.wait(); };
    auto held = [](auto hold) -> QCoro::Task<> { co_await runBlocking(std::move(hold)); };
    QCoro::connect(held(hold), QCoreApplication::instance(), [] {});
    const auto start = std::chrono::steady_clock::now();
    settleBackgroundWork(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "bounded, whatever the work does";
    release->set_value();
    settleBackgroundWork(10s);
}

} // namespace
} // namespace lirm
