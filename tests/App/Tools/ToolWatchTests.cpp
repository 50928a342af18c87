/*
 * Tests the background watch that looks for new tool releases and installs the minor ones. Its
 * pauses run on a manual clock, so a test starts the watch, advances the clock to the edge of a
 * pause and then waits in real time for the lookups and the fake brew to finish. Results are read
 * from the center, the requests the local registry saw, the brew calls and the audit entries.
 */
#include "App/Tools/ToolWatch.hpp"

#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::brewMethod;
using test::testTool;

class Watch : public test::ToolCenterHubTest {
protected:
    // Both tools start at 1.4.0, and the registry offers 1.5.0 for one and 2.0.0 for the other, so
    // a single pass meets a minor and a major update. The hub is not built here, which lets a test
    // still change defaults and environment.
    Watch() {
        provideBrew();
        catalog = {testTool("minor", {brewMethod("minor")}), testTool("major", {brewMethod("major")})};
        installFake("minor", "1.4.0");
        installFake("major", "1.4.0");
        registry.answer("/api/formula/minor.json", {200, R"({"versions":{"stable":"1.5.0"}})", false});
        registry.answer("/api/formula/major.json", {200, R"({"versions":{"stable":"2.0.0"}})", false});
        home.env().set("FAKE_BREW_VERSION", "1.5.0");
    }

    // A pass has ended once the watch sleeps again.
    bool passEnded() {
        // lastChecked rules out the pause before the first pass. It stays set afterwards, so for a
        // later pass the scheduled pause alone decides.
        return test::runUntil(
            [this] { return toolClock->scheduled() == 1 && hub().toolCenter().lastChecked(); }, 120s);
    }
};

TEST_F(Watch, FirstPassAfterAMinuteUpdatesMinorReleasesThenWaitsSixHours) {
    ToolWatch::start(hub());
    toolClock->advance(59s);
    // Gives work that started too early real time to show itself; the manual clock alone would not
    // reveal it.
    test::runFor(200ms);
    EXPECT_TRUE(registry.seen().empty());
    EXPECT_TRUE(hub().toolCenter().installed().empty());

    toolClock->advance(1s);
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(hub().toolCenter().installed().at("minor"), "1.5.0");
    EXPECT_EQ(hub().toolCenter().installed().at("major"), "1.4.0");
    EXPECT_NE(calls().find("brew upgrade minor"), std::string::npos);
    EXPECT_EQ(calls().find("brew upgrade major"), std::string::npos) << "a major update waits for the user";
    const auto updates = entries("tool.update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].caller, Caller::app);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, "Tool minor updated");
    // minor now matches its latest version and has dropped out of the list.
    EXPECT_EQ(hub().toolCenter().updates().size(), 1u) << "the major one is still offered";

    const std::size_t asked = registry.seen().size();
    toolClock->advance(ToolWatch::passInterval - 1s);
    test::runFor(200ms);
    EXPECT_EQ(registry.seen().size(), asked);
    toolClock->advance(1s);
    // Waits for a new request first, since lastChecked still holds the first pass and cannot tell
    // the two apart.
    EXPECT_TRUE(test::runUntil([&] { return registry.seen().size() > asked; }, 60s));
    ASSERT_TRUE(passEnded());
}

// The lookup still runs and fills the latest versions, so both tools are offered, but no brew
// command follows.
TEST_F(Watch, WithAutomaticUpdatesOffItOnlyLooks) {
    defaults.setBool(ToolCenter::autoUpdateKey, false);
    ToolWatch::start(hub());
    toolClock->advance(ToolWatch::firstDelay);
    ASSERT_TRUE(passEnded());
    EXPECT_EQ(hub().toolCenter().latest().at("minor"), "1.5.0");
    EXPECT_EQ(hub().toolCenter().updates().size(), 2u);
    EXPECT_EQ(calls().find("brew upgrade"), std::string::npos);
    EXPECT_TRUE(entries("tool.update").empty());
}

TEST_F(Watch, AFailingBrewFillsTheErrorsAndNotifiesOnce) {
    home.env().set("FAKE_BREW_EXIT", "2");
    ToolWatch::start(hub());
    toolClock->advance(ToolWatch::firstDelay);
    ASSERT_TRUE(passEnded());
    EXPECT_NE(hub().toolCenter().errors().at("minor").find("the download failed"), std::string::npos);
    // major was not attempted, so the failing brew leaves no error on it.
    EXPECT_FALSE(hub().toolCenter().errors().contains("major"));
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, "Tool minor could not update");
}

TEST_F(Watch, TheStartUpChainStartsIt) {
    hub().runStartupChain();
    EXPECT_EQ(toolClock->scheduled(), 1u) << "the first pass waits on the tool clock";
}

TEST_F(Watch, EndsWithTheHub) {
    ToolWatch::start(hub());
    EXPECT_EQ(toolClock->scheduled(), 1u);
    // The clock belongs to the fixture and outlives the hub, so a pause left on it could still
    // fire into a destroyed hub when the time is advanced below.
    dropHub();
    EXPECT_EQ(toolClock->scheduled(), 0u) << "the pending pause went with the hub";
    toolClock->advance(ToolWatch::firstDelay);
    test::runFor(100ms);
    EXPECT_TRUE(registry.seen().empty());
}

} // namespace
} // namespace lirm
