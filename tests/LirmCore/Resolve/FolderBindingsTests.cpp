/*
 * These tests pin down how FolderBindings maps a folder path to a FolderConfig and keeps that map
 * in step with a store reached through a hook. A set reduces the path to one normal spelling,
 * passes it to the hook, and changes the map once the hook has returned, so a throwing hook leaves
 * the map untouched. The last two tests run sets from several threads and compare a store filled
 * by the hook with what get returns afterwards.
 */
#include "LirmCore/Resolve/FolderBindings.hpp"

#include "ResolveTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lirm;

namespace {

// The account name is the one part that varies, so comparing two of these configurations tells
// which set call won.
FolderConfig binding(const std::string& account) {
    return FolderConfig(true, {{"gh", account}}, {}, {}, std::nullopt);
}

// Holds copies, because the hook receives its arguments by reference. An empty config stands for a
// removal.
struct Call {
    std::string path;
    std::optional<FolderConfig> config;
};

} // namespace

TEST(FolderBindings, NormalizedPath) {
    // Has to exist before the cases are built, since the expected results for "~" contain its
    // path.
    lirm::test::IsolatedHome home;
    const std::string h = home.path().string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b", "/a/b"},
        {"/a/b/", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a/c/../b", "/a/b"},
        {"//a///b//", "/a/b"},
        {"/", "/"},
        {"/..", "/"},
        {"~", h},
        {"~/x/", h + "/x"},
        {"a/b/", "a/b"},
        {"a/./b", "a/b"},
        {"", "."},
        {"./", "."},
        {"~user/x", "~user/x"},
        // Dots that name no folder of their own, wherever they stand.
        {"/a/.", "/a"},
        {"/a/b/..", "/a"},
        {"/.", "/"},
        {"/a/./", "/a"},
        {"/.hidden/..x", "/.hidden/..x"},
        {"/a/...", "/a/..."},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(FolderBindings::normalizedPath(input), expected) << input;
    }
}

TEST(FolderBindings, SpellingsOfOneFolderReachOneBinding) {
    FolderBindings bindings;
    bindings.set("/a/b/", binding("work"));
    // The test creates none of these folders, so "c/.." has to cancel out in the text alone.
    for (const char* spelling : {"/a/b", "/a/./b", "/a/c/../b", "/a//b/"}) {
        EXPECT_EQ(bindings.get(spelling), binding("work")) << spelling;
    }
    bindings.set("/a/./b", binding("home"));
    EXPECT_EQ(bindings.get("/a/b"), binding("home"));
    bindings.set("/a/c/../b", std::nullopt);
    EXPECT_EQ(bindings.get("/a/b"), std::nullopt);
}

TEST(FolderBindings, HookSeesEveryChangeBeforeTheMap) {
    FolderBindings bindings;
    std::vector<Call> calls;
    std::vector<std::optional<FolderConfig>> seenDuringHook;
    bindings.configure({{"/keep/", binding("old")}},
                       [&](const std::string& path, const std::optional<FolderConfig>& c) {
                           calls.push_back({path, c});
                           // Calls get from inside a running set on the same thread, so set must
                           // not hold a lock that get needs while the hook runs.
                           seenDuringHook.push_back(bindings.get(path));
                       });
    EXPECT_EQ(bindings.get("/keep"), binding("old"));

    bindings.set("/keep/./", binding("new"));
    bindings.set("/keep", std::nullopt);
    // Two calls for two sets: the entry handed to configure did not go through the hook.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].path, "/keep");
    EXPECT_EQ(calls[0].config, binding("new"));
    EXPECT_EQ(calls[1].config, std::nullopt); // the store deletes the row
    // The map changes only after the hook returned.
    EXPECT_EQ(seenDuringHook[0], binding("old"));
    EXPECT_EQ(seenDuringHook[1], binding("new"));
    EXPECT_EQ(bindings.get("/keep"), std::nullopt);

    // configure replaces the map and the hook.
    bindings.configure({}, nullptr);
    bindings.set("/x", binding("a"));
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(bindings.get("/x"), binding("a"));
}

TEST(FolderBindings, FailingHookLeavesTheMapAsItWas) {
    FolderBindings bindings;
    bindings.configure({{"/p", binding("old")}}, [](const std::string&, const std::optional<FolderConfig>&) {
        throw Error("disk full");
    });
    EXPECT_THROW(
        {
            try {
                bindings.set("/p", binding("new"));
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), "disk full");
                // Rethrown so that the outer EXPECT_THROW still sees the exception after its
                // message was checked.
                throw;
            }
        },
        Error);
    EXPECT_EQ(bindings.get("/p"), binding("old"));
    EXPECT_THROW(bindings.set("/p", std::nullopt), Error);
    EXPECT_EQ(bindings.get("/p"), binding("old"));
    // Replacing, removing and now adding: a new folder must not appear in the map either.
    EXPECT_THROW(bindings.set("/q", binding("new")), Error);
    EXPECT_EQ(bindings.get("/q"), std::nullopt);
}

// Two racing set() calls for one folder: the first one's hook has written the store
// and waits; the second must not overtake it, or the store ends with the second
// binding while the map ends with the first.
TEST(FolderBindings, ASecondSetCannotOvertakeOneWhoseHookIsRunning) {
    FolderBindings bindings;
    std::mutex storeLock;
    std::map<std::string, std::optional<FolderConfig>> store;
    std::promise<void> firstInHook;
    std::promise<void> secondDoneSignal;
    std::shared_future<void> secondDone = secondDoneSignal.get_future().share();
    bindings.configure({}, [&](const std::string& path, const std::optional<FolderConfig>& config) {
        {
            // Released before the wait below; otherwise a second hook would block here and hide a
            // missing serialization in set.
            std::lock_guard<std::mutex> guard(storeLock);
            store[path] = config;
        }
        // The second call skips this branch, which also matters because a promise accepts a value
        // just once.
        if (config == binding("first")) {
            firstInHook.set_value();
            // Serialized sets make this wait time out: the second set cannot finish meanwhile.
            (void)secondDone.wait_for(std::chrono::milliseconds(300));
        }
    });

    std::thread first([&] { bindings.set("/p", binding("first")); });
    // Starting the second thread only now guarantees that "first" is already in the store.
    firstInHook.get_future().wait();
    std::thread second([&] {
        bindings.set("/p/", binding("second"));
        // If the second set could overtake, this would end the first hook's wait early; the map
        // would then finish with "first" and the store with "second".
        secondDoneSignal.set_value();
    });
    first.join();
    second.join();
    EXPECT_EQ(store.at("/p"), binding("second"));
    EXPECT_EQ(bindings.get("/p"), store.at("/p"));
}

// Many threads setting and removing one folder: every change reaches the hook once and
// the two sides end equal.
TEST(FolderBindings, ConcurrentSetsKeepStoreAndMapInStep) {
    FolderBindings bindings;
    std::mutex storeLock;
    std::map<std::string, std::optional<FolderConfig>> store;
    std::atomic<int> hookCalls{0};
    bindings.configure({}, [&](const std::string& path, const std::optional<FolderConfig>& config) {
        {
            std::lock_guard<std::mutex> guard(storeLock);
            store[path] = config;
        }
        // Uneven pauses vary how the threads interleave.
        if (++hookCalls % 3 == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        } else {
            std::this_thread::yield();
        }
    });

    constexpr int threads = 8;
    constexpr int rounds = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the workers run.
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                const std::string path = i % 2 == 0 ? "/shared" : "/shared/";
                // Rounds 9, 19 and so on remove the binding, 30 of the 300 per thread.
                if (i % 10 == 9) {
                    bindings.set(path, std::nullopt);
                } else {
                    bindings.set(path, binding("t" + std::to_string(t) + "-" + std::to_string(i)));
                }
                (void)bindings.get("/shared");
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // 8 * 300 = 2400 calls, so a removal must reach the hook even when nothing is bound.
    EXPECT_EQ(hookCalls.load(), threads * rounds);
    // One key, although the rounds alternate between two spellings.
    ASSERT_EQ(store.size(), 1u);
    // A removal is stored as an empty value and not erased, so at() finds the key either way.
    EXPECT_EQ(store.at("/shared"), bindings.get("/shared"));
}
