// The spare thread the router reads a peer's process tree on: one job at a time, a
// caller that finds it busy is told so at once, and it ends only once its job is done.
#include "App/Requests/SpareThread.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>

namespace lirm {
namespace {

TEST(SpareThreadTest, TakesOneJobAtATimeAndFinishesItBeforeItEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> ranOn;
    std::atomic<bool> finished = false;
    {
        SpareThread spare("lirm.test");
        ASSERT_TRUE(spare.tryRun([&] {
            char name[16] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            ranOn.set_value(name);
            released.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }));
        EXPECT_EQ(ranOn.get_future().get(), "lirm.test");
        // Busy: refused at once, and the job is not run.
        bool second = false;
        EXPECT_FALSE(spare.tryRun([&] { second = true; }));
        release.set_value();
        // Ends here, with the job it holds.
    }
    EXPECT_TRUE(finished);

    // Free again once a job is done.
    SpareThread spare("lirm.test");
    for (int round = 0; round < 3; ++round) {
        std::promise<int> done;
        std::future<int> answer = done.get_future();
        bool taken = false;
        for (int tries = 0; tries < 1000 && !taken; ++tries) {
            taken = spare.tryRun([&done, round] { done.set_value(round); });
            if (!taken) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ASSERT_TRUE(taken) << round;
        EXPECT_EQ(answer.get(), round);
    }
}

// The result is the job's whether it is ready within the short look or only long after.
TEST(SpareThreadTest, TakeSoonWaitsForALateResultAsLongAsItTakes) {
    for (const auto late : {std::chrono::milliseconds(0), std::chrono::milliseconds(30)}) {
        std::promise<int> done;
        std::future<int> answer = done.get_future();
        std::thread setter([&] {
            std::this_thread::sleep_for(late);
            done.set_value(7);
        });
        EXPECT_EQ(takeSoon(answer), 7) << late.count();
        setter.join();
    }
}

// A job is run once, by whichever side comes to it first: the caller itself when the
// spare thread has not begun it, else the spare thread, whose result the caller gets.
TEST(SpareThreadTest, ASpareJobRunsOnceOnTheSideThatComesFirst) {
    const std::thread::id caller = std::this_thread::get_id();
    {
        std::atomic<int> runs = 0;
        std::thread::id ranOn;
        SpareJob<int> job([&] {
            ++runs;
            ranOn = std::this_thread::get_id();
            return 1;
        });
        EXPECT_EQ(job.result(), 1);
        job.runIfFree(); // the spare thread, too late
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(ranOn, caller);
    }
    {
        std::atomic<int> runs = 0;
        std::promise<void> begun;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto job = std::make_shared<SpareJob<std::thread::id>>([&] {
            ++runs;
            begun.set_value();
            released.wait();
            return std::this_thread::get_id();
        });
        SpareThread spare("lirm.test");
        ASSERT_TRUE(spare.tryRun([job] { job->runIfFree(); }));
        begun.get_future().wait();
        std::thread late([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            release.set_value();
        });
        // Begun by the spare thread: waited for, not run again here.
        EXPECT_NE(job->result(), caller);
        late.join();
        EXPECT_EQ(runs, 1);
    }
}

} // namespace
} // namespace lirm
