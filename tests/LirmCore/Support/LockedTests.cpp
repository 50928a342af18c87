/*
 * Covers Locked, which guards one value and hands it out through get, set and update. The callback
 * given to update works on the value in place, and its result is passed on to the caller. The last
 * test lets eight threads write at once, so lost updates would show in the totals.
 */
#include "LirmCore/Support/Locked.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace lirm;

TEST(Locked, UpdateChangesTheValueAndAnswersTheCallbacksResult) {
    Locked<std::vector<int>> list(std::vector<int>{1, 2});
    const std::size_t size = list.update([](std::vector<int>& v) {
        v.push_back(3);
        return v.size();
    });
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(list.get(), (std::vector<int>{1, 2, 3}));

    list.set({7});
    EXPECT_EQ(list.get(), std::vector<int>{7});
    list.update([](std::vector<int>& v) { v.clear(); }); // a callback without a result
    EXPECT_TRUE(list.get().empty());

    // The result is a copy, never a reference into the guarded value.
    Locked<std::string> text(std::string("abc"));
    // The callback returns a reference, but the type of copy must come out as a plain std::string,
    // so the later set cannot change it.
    auto copy = text.update([](std::string& s) -> std::string& { return s; });
    static_assert(std::is_same_v<decltype(copy), std::string>);
    text.set("changed");
    EXPECT_EQ(copy, "abc");
}

TEST(Locked, HoldsAnAbsentTextAndMoveOnlyValues) {
    Locked<std::optional<std::string>> cache;
    EXPECT_FALSE(cache.get());
    cache.set("/usr/bin");
    EXPECT_EQ(cache.get(), "/usr/bin");

    Locked<std::unique_ptr<int>> owned(std::make_unique<int>(4));
    // A unique_ptr cannot be copied, so the callback works on it in place and returns only a
    // number.
    EXPECT_EQ(owned.update([](std::unique_ptr<int>& p) { return *p * 2; }), 8);
}

TEST(Locked, SerialisesUpdatesFromManyThreads) {
    Locked<long> counter(0);
    Locked<std::string> log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run. The counter
        // and the log outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                counter.update([](long& n) { ++n; });
            }
            // A read-modify-write of a text would tear or lose pieces without the lock.
            log.update([t](std::string& s) { s += static_cast<char>('a' + t); });
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter.get(), 8 * 20000);
    std::string letters = log.get();
    // The threads append in no fixed order, so the letters are sorted first.
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(letters, "abcdefgh");
}
