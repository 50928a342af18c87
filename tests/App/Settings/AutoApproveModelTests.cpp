/*
 * Checks the block that lets the user approve requests automatically for a while. The first two
 * tests cover the static conversions between mode, choice, label and status line against a fixed
 * moment. The others drive a model bound to the test hub and compare three places that must agree:
 * what the block shows, what the approval center holds and what the defaults file stores. Time
 * passes only when a test advances the hub's clock.
 */
#include "App/Settings/AutoApproveModel.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Requests/RequestTestSupport.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

using namespace std::chrono_literals;
using Choice = AutoApproveModel::Choice;

// A fixed moment keeps the remaining times exact; with the real clock the cases at 900 and 901
// seconds could tip over.
const Date now = at("2026-05-01T10:00:00Z");

TEST(AutoApproveChoice, ModesShowAsTheirChoiceAndStatusLine) {
    struct Case {
        const char* name;
        AutoApprove mode;
        Choice choice;
        const char* line;
    };
    // The time left decides the choice: up to 900 s shows as 15 min, more as an hour. Minutes
    // round up, so 901 s reads 16 and 30 s reads 1, and a running mode never shows 0. An end equal
    // to now already counts as over.
    const std::vector<Case> cases = {
        {"off", AutoApprove::off(), Choice::off, "Production accounts always ask."},
        {"an hour left", AutoApprove::until(now + 3600s), Choice::hour, "On, on for 60 more min"},
        {"just over 15 min", AutoApprove::until(now + 901s), Choice::hour, "On, on for 16 more min"},
        {"15 min exactly", AutoApprove::until(now + 900s), Choice::min15, "On, on for 15 more min"},
        {"30 s rounds up", AutoApprove::until(now + 30s), Choice::min15, "On, on for 1 more min"},
        {"ran out", AutoApprove::until(now), Choice::off, "Production accounts always ask."},
        {"past", AutoApprove::until(now - 60s), Choice::off, "Production accounts always ask."},
        {"until quit", AutoApprove::session(), Choice::session, "On, on until Lirm quits"},
        {"always", AutoApprove::always(), Choice::always, "On, always on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AutoApproveModel::choiceFor(c.mode, now), c.choice);
        EXPECT_EQ(AutoApproveModel::statusLine(c.mode, now), c.line);
    }
}

TEST(AutoApproveChoice, ChoicesWriteTheirModesAndLabelsRoundTrip) {
    struct Case {
        Choice choice;
        const char* label;
        AutoApprove mode;
    };
    const std::vector<Case> cases = {
        {Choice::off, "Off", AutoApprove::off()},
        {Choice::min15, "15 min", AutoApprove::until(now + 900s)},
        {Choice::hour, "1 hour", AutoApprove::until(now + 3600s)},
        {Choice::session, "Until quit", AutoApprove::session()},
        {Choice::always, "Always", AutoApprove::always()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AutoApproveModel::label(c.choice), c.label);
        EXPECT_EQ(AutoApproveModel::choiceFromLabel(c.label), c.choice);
        EXPECT_EQ(AutoApproveModel::modeFor(c.choice, now), c.mode);
        // Writing and reading use the same now, so 15 min leaves exactly 900 s and falls on the
        // inclusive side of the limit.
        EXPECT_EQ(AutoApproveModel::choiceFor(AutoApproveModel::modeFor(c.choice, now), now), c.choice);
    }
    // Labels match by exact case; a lower-case always is no choice.
    EXPECT_FALSE(AutoApproveModel::choiceFromLabel("always"));
}

class AutoApproveModelTest : public RequestHubTest {
protected:
    AutoApproveModelTest() { block.setServices(&hub()); }

    AutoApproveModel block;
};

TEST_F(AutoApproveModelTest, AlwaysWaitsForTheConfirmationAndCancelChangesNothing) {
    ApprovalCenter& center = hub().approvals();
    // Choosing Always only opens the question. The center, the shown selection and the stored key
    // all stay as they were until confirmAlways().
    block.choose("Always");
    EXPECT_TRUE(block.confirmingAlways());
    EXPECT_EQ(center.autoApprove(), AutoApprove::off());
    EXPECT_EQ(block.selection().toStdString(), "Off");
    EXPECT_FALSE(defaults.getBool("approvals.autoAlways", false));

    block.cancelAlways();
    EXPECT_FALSE(block.confirmingAlways());
    EXPECT_EQ(center.autoApprove(), AutoApprove::off());

    block.choose("Always");
    block.confirmAlways();
    EXPECT_EQ(center.autoApprove(), AutoApprove::always());
    EXPECT_EQ(block.selection().toStdString(), "Always");
    // A second UserDefaults on the same file reads what was written to disk, not what the first
    // one holds in memory.
    EXPECT_EQ(UserDefaults(defaults.file()).getJSON("approvals.autoAlways"), Json(true));
    EXPECT_EQ(block.statusText().toStdString(), "On, always on");
}

TEST_F(AutoApproveModelTest, AnHourCountsDownToFifteenMinutesAndRunsOut) {
    block.choose("1 hour");
    EXPECT_FALSE(block.confirmingAlways());
    EXPECT_EQ(block.selection().toStdString(), "1 hour");
    EXPECT_EQ(block.statusText().toStdString(), "On, on for 60 more min");

    // 60 minus 45 leaves exactly 15 minutes, so the selection moves to the shorter choice although
    // nobody chose it: it is worked out from the end time.
    clock->advance(45min);
    EXPECT_EQ(block.selection().toStdString(), "15 min");
    EXPECT_EQ(block.statusText().toStdString(), "On, on for 15 more min");

    // The end is reached to the second, which counts as run out, and the block falls back to Off
    // without any call.
    clock->advance(15min);
    EXPECT_EQ(block.selection().toStdString(), "Off");
    EXPECT_EQ(block.statusText().toStdString(), "Production accounts always ask.");
}

TEST_F(AutoApproveModelTest, AskOnLoginIsABooleanThatTouchesNothingElse) {
    EXPECT_TRUE(block.askOnLogin());
    block.setAskOnLogin(false);
    EXPECT_FALSE(block.askOnLogin());
    EXPECT_EQ(UserDefaults(defaults.file()).getJSON("approvals.askOnLogin"), Json(false));
    EXPECT_EQ(hub().approvals().autoApprove(), AutoApprove::off());
    // The static reader takes the defaults directly, so code without the block sees the same
    // answer.
    EXPECT_FALSE(ApprovalCenter::askOnLogin(defaults));
}

} // namespace
} // namespace lirm::test
