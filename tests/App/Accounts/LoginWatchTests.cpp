/*
 * Tests the periodic login check on a fake clock, so that hours pass in moments. Starting the
 * watch arms a timer; advancing the clock fires it, and a pass then runs the check command of the
 * accounts that qualify and updates the store and the notifier. Passes run asynchronously, so
 * pending work must settle before the clock moves again. Some tests skip the timer and run one
 * pass directly.
 */
#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/LoginWatch.hpp"
#include "App/Accounts/VerificationTestSupport.hpp"

#include <QTimer>
#include <gtest/gtest.h>

using namespace lirm;
using namespace std::chrono_literals;

namespace {

class LoginWatchTest : public test::VerificationHubTest {
protected:
    // Moves the login clock in 60 s steps, letting every pass that starts run to its end.
    void ticks(int count) {
        // Settling before each step lets a running pass finish and the next timer be armed before
        // the clock moves; the settle after the loop completes a pass started by the last step.
        for (int i = 0; i < count; ++i) {
            settleThenAdvance(LoginWatch::tick);
        }
        settle();
    }
};

TEST_F(LoginWatchTest, FirstPassAfterTwoMinutesThenEverySixHours) {
    addAccount("acc-1", "work", AccountStatus::verified);
    LoginWatch::start(hub());
    EXPECT_EQ(loginClock->scheduled(), 1u);

    loginClock->advance(119s);
    EXPECT_TRUE(calls().empty());
    loginClock->advance(1s);
    settle();
    EXPECT_EQ(calls().size(), 1u) << "the first pass, 120 s after start";

    // The pass ended at 120 s; ticks at 180 s … 21,660 s find it too recent.
    ticks(359);
    EXPECT_EQ(calls().size(), 1u);
    // The 359 ticks led to 120 + 21,540 = 21,660 s, one minute short of six hours since the pass.
    // This one reaches 21,720 s, exactly 21,600 s after it.
    ticks(1);
    EXPECT_EQ(calls().size(), 2u) << "the pass at 21,720 s, six hours after the last";
    ticks(359);
    EXPECT_EQ(calls().size(), 2u);
}

// Only a complete pass starts the six-hour wait; one stopped by a missing connection or a sleeping
// display is tried again at the next tick.
TEST_F(LoginWatchTest, PassStoppedEarlyIsTriedAgainEveryMinute) {
    addAccount("acc-1", "work", AccountStatus::verified);
    connectivity->setOnline(false);
    LoginWatch::start(hub());
    loginClock->advance(120s);
    // Together with the pass at 120 s these ticks, at 180 and 240 s, make the three probes
    // expected below.
    ticks(2);
    EXPECT_TRUE(calls().empty()) << "no check while offline";
    EXPECT_EQ(connectivity->calls(), 3) << "one probe per minute";

    connectivity->setOnline(true);
    sleep->setDisplayAsleep(true);
    ticks(1);
    EXPECT_TRUE(calls().empty()) << "no check while the display sleeps";

    sleep->setDisplayAsleep(false);
    ticks(1);
    EXPECT_EQ(calls().size(), 1u);
    ticks(1);
    EXPECT_EQ(calls().size(), 1u) << "a complete pass is recorded";
}

TEST_F(LoginWatchTest, SettingFalseStopsPassesAndOtherValuesKeepThemOn) {
    addAccount("acc-1", "work", AccountStatus::verified);
    defaults.setBool(LoginWatch::settingKey, false);
    EXPECT_FALSE(LoginWatch::checkLoginsEnabled(defaults));
    // The watch keeps ticking while the setting is off, so the change below takes effect at the
    // next tick without a new start.
    LoginWatch::start(hub());
    loginClock->advance(120s);
    ticks(3);
    EXPECT_TRUE(calls().empty());

    // The text "no" is not a stored boolean false, so the checks stay on, as they do when the
    // value is missing.
    defaults.setString(LoginWatch::settingKey, "no");
    EXPECT_TRUE(LoginWatch::checkLoginsEnabled(defaults));
    ticks(1);
    EXPECT_EQ(calls().size(), 1u);
    defaults.remove(LoginWatch::settingKey);
    EXPECT_TRUE(LoginWatch::checkLoginsEnabled(defaults));
}

// Only the account that goes from verified to failed is announced: one had already failed, one was
// not yet verified, and one is disabled.
TEST_F(LoginWatchTest, OneNotificationPerNewlyLostLogin) {
    addAccount("acc-lost", "lost", AccountStatus::verified);
    addAccount("acc-failed", "failed", AccountStatus::failed);
    addAccount("acc-new", "new", AccountStatus::unverified);
    Account off = addAccount("acc-off", "off", AccountStatus::verified);
    off.enabled = false;
    store->saveAccount(off);
    setDefaultAnswer(test::fakeWhoLoggedOut);

    auto pass = test::watch(LoginWatch::checkAllLogins(hub()));
    // Each account that is checked waits 10 s before its second try.
    while (pass.empty()) {
        settleThenAdvance(AccountVerification::appRetryPause);
        // Waits until the pass is over or its next pause is armed; advancing earlier would move
        // the clock before there was a timer to fire.
        test::spinUntil([&] { return !pass.empty() || loginClock->scheduled() > 0; }, 60s);
    }
    EXPECT_TRUE(pass.all().front());
    // Two tries each for the verified and the failed account; the others are never checked.
    EXPECT_EQ(calls().size(), 4u);
    EXPECT_EQ(notifier->posted, (std::vector<test::FakeNotifier::Posted>{
                                    {"fakewho/lost is logged out", "Open Lirm and click Log in again."}}));
    EXPECT_EQ(stored("acc-lost")->status, AccountStatus::failed);
    EXPECT_EQ(stored("acc-new")->status, AccountStatus::unverified);

    // A later pass that still finds it logged out says nothing new.
    auto again = test::watch(LoginWatch::checkAllLogins(hub()));
    while (again.empty()) {
        settleThenAdvance(AccountVerification::appRetryPause);
        test::spinUntil([&] { return !again.empty() || loginClock->scheduled() > 0; }, 60s);
    }
    EXPECT_EQ(notifier->posted.size(), 1u);
}

TEST_F(LoginWatchTest, InconclusiveNeverNotifies) {
    addAccount("acc-1", "work", AccountStatus::verified);
    // The CLI cannot reach its service: inconclusive, status kept.
    setDefaultAnswer("1 0 getaddrinfo ENOTFOUND api.fakewho.test");
    auto pass = test::watch(LoginWatch::checkAllLogins(hub()));
    settleThenAdvance(AccountVerification::appRetryPause);
    ASSERT_TRUE(test::spinUntil([&] { return !pass.empty(); }, 60s));
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_EQ(stored("acc-1")->status, AccountStatus::verified);
}

TEST_F(LoginWatchTest, MainThreadKeepsRunningWhileChecksRun) {
    addAccount("acc-1", "one", AccountStatus::verified);
    addAccount("acc-2", "two", AccountStatus::verified);
    setDefaultAnswer("0 0.5 Logged in to fakewho as ada");
    int ticked = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticked; });
    timer.start(10);

    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::finish(LoginWatch::checkAllLogins(hub())));
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(calls().size(), 2u);
    // Two checks of half a second each: a blocked main thread would not tick at all.
    EXPECT_GE(took, 1s);
    // A 10 ms timer could tick about 100 times in the second that the two checks take one after
    // the other; asking for 20 leaves room for a slow machine.
    EXPECT_GE(ticked, 20);
}

TEST_F(LoginWatchTest, StartUpChainStartsTheWatch) {
    addAccount("acc-1", "work", AccountStatus::verified);
    hub().runStartupChain();
    loginClock->advance(120s);
    settle();
    EXPECT_EQ(calls().size(), 1u);
}

TEST_F(LoginWatchTest, WatchEndsWithTheHub) {
    addAccount("acc-1", "work", AccountStatus::verified);
    LoginWatch::start(hub());
    loginClock->advance(120s);
    settle();
    dropHub();
    // Goes on by a full tick, so a timer left from before the hub was dropped can expire and must
    // not arm another.
    loginClock->advance(60s);
    EXPECT_EQ(loginClock->scheduled(), 0u) << "no timer is armed for a hub that is gone";
    EXPECT_EQ(calls().size(), 1u);
}

} // namespace
