/*
 * Exercises the refresh, update and install operations for command line tools against a real hub,
 * with fake tools and a fake Homebrew on the path. A test fills the catalog, the environment and
 * the fake files first, because the first use of hub() copies the catalog into the hub. It then
 * runs an operation through finish and reads the outcome from the ToolCenter, the audit entries,
 * the notifier and the log of fake calls. Installs need one more step: the operation hands back a
 * Job while its terminal tab still runs, so those tests also wait for the job to leave the running
 * state.
 */
#include "App/Tools/ToolCenterOperations.hpp"

#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::brewMethod;
using test::finish;
using test::scriptMethod;
using test::testTool;
using Via = ToolInstall::Via;

// An npm method carries a package and no command, so the command has to be derived from the
// package: pkg-n becomes npm install -g pkg-n@latest in an update plan.
ToolInstall npmMethod(std::string pkg) {
    return ToolInstall(Via::npm, std::move(pkg), std::nullopt);
}

class ToolOperations : public test::ToolCenterHubTest {
protected:
    ToolCenter& center() { return hub().toolCenter(); }
};

// One refresh must both add what it finds and remove what is no longer there, so the final maps
// are compared whole and not entry by entry.
TEST_F(ToolOperations, RefreshToolsReadsVersionsAndOriginsOfWhatIsOnThePath) {
    ToolEntry second = testTool("pair", {brewMethod("pair")});
    // Of these two names just pair-two is put on the path, so 3.0.1 can be read only if the search
    // goes on past a missing binary.
    second.binaries = {"pair-missing", "pair-two"};
    catalog = {testTool("versioned", {brewMethod("versioned")}), testTool("quiet", {brewMethod("quiet")}),
               second, testTool("gone", {brewMethod("gone")})};
    installFake("versioned", "1.4.0");
    // Without a version file the tool still counts as present, and the center then holds the word
    // installed in place of a version.
    installFake("quiet", std::nullopt);
    installFake("pair-two", "3.0.1");
    // Seeds a tool that has no file on the path. The refresh must drop its installed version and
    // its origin but leave its latest version alone.
    center().setInstalled("gone", "1.0.0");
    center().setOrigin("gone", InstallOrigin::npm);
    center().setLatest("gone", "2.0.0");

    std::vector<bool> refreshingSeen;
    QObject::connect(&center(), &ToolCenter::refreshingChanged,
                     [&] { refreshingSeen.push_back(center().refreshing()); });
    finish(ToolCenterOperations::refreshTools(hub()));

    EXPECT_EQ(center().installed(), (std::map<std::string, std::string>{
                                        {"versioned", "1.4.0"}, {"quiet", "installed"}, {"pair", "3.0.1"}}));
    // The links made by installFake lead through a Cellar folder, which is why these origins read
    // as brew.
    EXPECT_EQ(center().origins(), (std::map<std::string, InstallOrigin>{{"versioned", InstallOrigin::brew},
                                                                        {"quiet", InstallOrigin::brew},
                                                                        {"pair", InstallOrigin::brew}}));
    EXPECT_EQ(center().latest().at("gone"), "2.0.0") << "a tool that went keeps its latest entry";
    EXPECT_EQ(refreshingSeen, (std::vector<bool>{true, false}));
}

// The work begins when refreshTools is called, not when finish waits for it, so two calls in a row
// overlap and the flag has to outlive the first one's end.
TEST_F(ToolOperations, OverlappingRefreshesStayRefreshingUntilBothEnd) {
    catalog = {testTool("slow", {brewMethod("slow")})};
    installFake("slow", "1.0.0");
    home.env().set("FAKE_TOOL_SLEEP", "0.3");
    auto first = ToolCenterOperations::refreshTools(hub());
    auto second = ToolCenterOperations::refreshTools(hub());
    EXPECT_TRUE(center().refreshing());
    std::vector<bool> refreshingSeen;
    // Connected after both refreshes have begun, so the change to true is already past and a
    // single false is what remains to be recorded.
    QObject::connect(&center(), &ToolCenter::refreshingChanged,
                     [&] { refreshingSeen.push_back(center().refreshing()); });
    finish(std::move(first));
    finish(std::move(second));
    EXPECT_FALSE(center().refreshing());
    EXPECT_EQ(refreshingSeen, (std::vector<bool>{false})) << "cleared once, by the last to end";
}

// Methods are tried in catalog order: brew needs Homebrew, npm needs npm, and a script needs
// neither. With npm alone, mixed skips brew and yields npm. When no method is usable the first one
// is returned anyway, as brewOnly shows, so a caller may get a method that cannot run yet. An
// empty result means the tool has no methods.
TEST_F(ToolOperations, PreferredInstallTakesTheFirstMethodUsableNow) {
    const ToolEntry mixed = testTool("m", {brewMethod("m"), npmMethod("m"), scriptMethod("curl m | sh")});
    const ToolEntry brewOnly = testTool("b", {brewMethod("b"), ToolInstall(Via::cask, "b", std::nullopt)});
    struct Case {
        const ToolEntry* tool;
        bool hasBrew;
        bool hasNPM;
        Via via;
    };
    const Case cases[] = {
        {&mixed, false, false, Via::script}, {&mixed, false, true, Via::npm},
        {&mixed, true, false, Via::brew},    {&brewOnly, false, false, Via::brew},
        {&brewOnly, false, true, Via::brew},
    };
    for (const Case& c : cases) {
        const auto preferred = ToolCenterOperations::preferredInstall(*c.tool, c.hasBrew, c.hasNPM);
        ASSERT_TRUE(preferred);
        EXPECT_EQ(preferred->via, c.via) << c.tool->id << " brew " << c.hasBrew << " npm " << c.hasNPM;
    }
    EXPECT_EQ(ToolCenterOperations::preferredInstall(testTool("none", {}), true, true), std::nullopt);
}

// The plan first looks for a method that matches the origin, then for the tool's own update
// command, then for an install script, and last for a plain install. So n with origin cask has no
// cask method and falls to n upgrade, s with origin other has no update command and falls to its
// script, and f with no origin ends at brew install f.
TEST_F(ToolOperations, UpdateCommandFollowsTheOrigin) {
    catalog = {testTool("n", {npmMethod("pkg-n"), scriptMethod("curl n | sh")}, "n upgrade"),
               testTool("s", {brewMethod("s"), scriptMethod("curl s | sh")}),
               testTool("f", {brewMethod("f")}), testTool("e", {})};
    struct Case {
        const char* tool;
        std::optional<InstallOrigin> origin;
        std::optional<std::string> command;
        // Marks a plan whose command is an install script. Silent updates refuse such a tool, so a
        // wrong flag here would matter beyond this table.
        bool script;
    };
    const Case cases[] = {
        {"n", InstallOrigin::npm, "npm install -g pkg-n@latest", false},
        {"n", InstallOrigin::other, "n upgrade", false},
        {"n", InstallOrigin::cask, "n upgrade", false},
        {"s", InstallOrigin::other, "curl s | sh", true},
        {"s", InstallOrigin::brew, "brew upgrade s", false},
        {"f", std::nullopt, "brew install f", false},
        {"e", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // One center serves the whole table, so a row sets its origin before it asks for the plan;
        // otherwise n would keep the origin of the row before.
        center().setOrigin(c.tool, c.origin);
        const auto plan = ToolCenterOperations::updatePlan(center(), *center().tool(c.tool));
        EXPECT_EQ(plan ? std::optional<std::string>(plan->command) : std::nullopt, c.command) << c.tool;
        if (plan) {
            EXPECT_EQ(plan->script, c.script) << c.tool;
        }
    }
}

// Starts from a tool at 1.4.0 that Homebrew installed, which makes brew upgrade tb the command
// under test. The environment variables that steer the fake brew are set later, in the tests, just
// before update().
class SilentUpdate : public ToolOperations {
protected:
    void SetUp() override {
        provideBrew();
        catalog = {testTool("tb", {brewMethod("tb")})};
        installFake("tb", "1.4.0");
        // The update compares versions before and after its run, so the center must know 1.4.0 and
        // the brew origin first.
        finish(ToolCenterOperations::refreshTool(hub(), catalog.front(), true));
        ASSERT_EQ(center().installed().at("tb"), "1.4.0");
    }

    // The true asks for a silent update, which opens no tab, and Caller::app is what the audit
    // entry must later show.
    void update() {
        finish(ToolCenterOperations::updateTool(hub(), catalog.front(), true, Caller::app), 120s);
    }
};

TEST_F(SilentUpdate, AFailedRunKeepsItsOutputTailAndNotifiesOnce) {
    home.env().set("FAKE_BREW_EXIT", "2");
    update();
    const std::string error = center().errors().at("tb");
    // The two bounds belong together: the error is cut to at most 300 bytes, and the lower bound
    // shows that a long output nearly fills that space and is not reduced to one line.
    EXPECT_LE(error.size(), 300u);
    EXPECT_GT(error.size(), 250u);
    EXPECT_NE(error.find("Error: tb: the download failed"), std::string::npos);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0],
              (test::FakeNotifier::Posted{"Tool tb could not update",
                                          "Open Lirm \u2192 Tools to update it by hand."}));
    const auto updates = entries("tool.update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].decision, "error");
    EXPECT_EQ(updates[0].caller, Caller::app);
    EXPECT_EQ(updates[0].command, "brew upgrade tb");
    // A silent update leaves the exit code out of its audit entry even when the run failed; the
    // decision carries the failure.
    EXPECT_EQ(updates[0].exitCode, std::nullopt);
    // The version is reported on both sides of the arrow even when the run changed nothing.
    EXPECT_EQ(updates[0].detail, "tb 1.4.0 \u2192 1.4.0");
    EXPECT_TRUE(center().updating().empty());
    EXPECT_NE(calls().find("brew upgrade tb"), std::string::npos);

    // The next update starts by clearing the old failure.
    home.env().unset("FAKE_BREW_EXIT");
    update();
    EXPECT_FALSE(center().errors().contains("tb"));
    // The second run succeeds but leaves 1.4.0 in place. It is audited all the same, so the
    // entries grow to two while the notifications stay at one.
    EXPECT_EQ(notifier->posted.size(), 1u) << "an update that changed nothing says nothing";
    EXPECT_EQ(entries("tool.update").size(), 2u);
}

// The notification depends on the version read after the run: 1.4.0 has become 1.5.0, so the new
// number is posted, and the center holds it too.
TEST_F(SilentUpdate, ANewVersionIsAnnounced) {
    home.env().set("FAKE_BREW_VERSION", "1.5.0");
    update();
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0], (test::FakeNotifier::Posted{"Tool tb updated", "Now 1.5.0."}));
    EXPECT_EQ(entries("tool.update").at(0).decision, "ok");
    EXPECT_EQ(entries("tool.update").at(0).detail, "tb 1.4.0 \u2192 1.5.0");
    EXPECT_EQ(center().installed().at("tb"), "1.5.0");
}

TEST_F(SilentUpdate, AToolAlreadyUpdatingIsLeftAlone) {
    // Claims the tool as a running update would. updateTool must then return without a command, an
    // audit entry or a notice, and must not release a claim it did not make, so tb is still listed
    // at the end.
    ASSERT_TRUE(center().beginUpdate("tb"));
    update();
    EXPECT_TRUE(entries("tool.update").empty());
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_EQ(center().updating(), (std::set<std::string>{"tb"}));
    EXPECT_EQ(calls().find("brew upgrade"), std::string::npos);
}

// The script would create a marker file, so the absence of that file proves it did not run. The
// refusal is recorded as an error on the tool, but it is neither audited nor notified, as no
// update took place.
TEST_F(ToolOperations, ASilentUpdateNeverRunsAnInstallScript) {
    const std::filesystem::path ran = home.path() / "script-ran";
    catalog = {testTool("vendor", {scriptMethod("touch '" + ran.string() + "'")})};
    installFake("vendor", "1.0.0");
    finish(ToolCenterOperations::refreshTool(hub(), catalog.front(), true));
    ASSERT_EQ(center().origins().at("vendor"), InstallOrigin::brew);
    // The fake is linked as a Homebrew tool and reads as brew. Changing the origin to other steers
    // the plan to the script, the one method this tool has.
    center().setOrigin("vendor", InstallOrigin::other);

    finish(ToolCenterOperations::updateTool(hub(), catalog.front(), true, Caller::ai));
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_EQ(center().errors().at("vendor"), ToolCenterOperations::scriptOnlyInTab);
    EXPECT_TRUE(entries("tool.update").empty());
    EXPECT_TRUE(notifier->posted.empty());
    EXPECT_TRUE(center().updating().empty());
}

class TabInstall : public ToolOperations {
protected:
    // Waits until the operation has handed back its job, not until the install is over. A test
    // must call ends() before it reads the final state or message.
    Job* install(const ToolEntry& tool, const ToolInstall& method) {
        return finish(ToolCenterOperations::installTool(hub(), tool, method, Caller::user), 120s);
    }

    // Any state other than running counts as ended, failure included, so callers check the state
    // separately.
    bool ends(Job* job) {
        return test::runUntil([job] { return job->state() != JobState::running; }, 60s);
    }
};

TEST_F(TabInstall, ABrewInstallInATabSucceedsOnceTheToolIsFound) {
    provideBrew();
    home.env().set("FAKE_BREW_VERSION", "2.0.0");
    ToolEntry tool = testTool("fresh", {brewMethod("fresh")});
    // An empty account object is enough to make this a tool with accounts, so a platform named
    // fresh must exist in the model as soon as the job does.
    tool.account = JSONValue::object({});
    catalog = {tool};

    Job* job = install(tool, tool.install.front());
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind(), "install");
    EXPECT_EQ(job->platform(), "fresh");
    EXPECT_EQ(job->message(), "Installing with: brew install fresh");
    EXPECT_EQ(center().installJob("fresh"), job);
    EXPECT_EQ(hub().jobs().get(job->id()), job);
    EXPECT_TRUE(hub().model().platform("fresh").has_value())
        << "a tool with accounts gets its platform first";
    ASSERT_EQ(hub().terminals().tabs().size(), 1u);
    TerminalTab* tab = hub().terminals().tabs().front();
    EXPECT_EQ(tab->title(), "Install Tool fresh");

    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->state(), JobState::succeeded);
    EXPECT_EQ(job->message(), "Tool fresh 2.0.0 is installed.");
    // The closing text may reach the tab after the job has changed state, so it is polled for and
    // not read once.
    EXPECT_TRUE(test::runUntil(
        [tab] { return test::tabShows(tab, "Tool fresh is installed. You can close this tab."); }));
    const auto installs = entries("tool.install");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].decision, "ok");
    EXPECT_EQ(installs[0].exitCode, 0);
    EXPECT_EQ(installs[0].command, "brew install fresh");
    EXPECT_EQ(installs[0].detail, "fresh");
    EXPECT_EQ(center().installed().at("fresh"), "2.0.0");
}

// A nonzero exit is judged by whether the tool appeared during the run. A tool found before and
// after proves nothing, so exit 1 fails; a tool that is new on the path outweighs the installer's
// exit 2.
TEST_F(TabInstall, AFailingRunFailsWhenTheToolWasAlreadyThereAndCountsWhenItWasNot) {
    catalog = {testTool("there", {scriptMethod("echo trying; exit 1")})};
    installFake("there", "1.0.0");
    Job* job = install(catalog.front(), catalog.front().install.front());
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->message(), "The install failed (exit 1). The terminal tab shows why.");
    auto installs = entries("tool.install");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].decision, "error");
    EXPECT_EQ(installs[0].exitCode, 1);

    // The installer puts the tool in place and then fails at a last step of its own.
    std::filesystem::create_directories(localBin());
    const std::filesystem::path made = localBin() / "late";
    // The script writes a small executable that prints 3.1.0, so the version probe has something
    // to run, and then exits with 2.
    catalog.push_back(
        testTool("late", {scriptMethod("printf '#!/bin/sh\\necho 3.1.0\\n' > '" + made.string() +
                                       "'; chmod +x '" + made.string() + "'; exit 2")}));
    // The hub copied the catalog before late was added, so this install works from the entry
    // passed in and not from a lookup by id.
    job = install(catalog.back(), catalog.back().install.front());
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->state(), JobState::succeeded) << job->message();
    EXPECT_EQ(job->message(), "Tool late 3.1.0 is installed (the installer exited with 2).");
    installs = entries("tool.install");
    ASSERT_EQ(installs.size(), 2u);
    // Audit entries come newest first, so index 0 is late and index 1 is the earlier failure. The
    // decision is ok although the exit code stays 2.
    EXPECT_EQ(installs[0].decision, "ok");
    EXPECT_EQ(installs[0].exitCode, 2);
}

// Exit code 0 alone is not success: the tool must also be found on the path. The job fails, while
// the tab tells the user that the install ran and the path is what remains.
TEST_F(TabInstall, ACleanExitWithoutTheToolPointsAtThePath) {
    catalog = {testTool("nowhere", {scriptMethod("echo done")})};
    Job* job = install(catalog.front(), catalog.front().install.front());
    ASSERT_TRUE(ends(job));
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->message(),
              "The install finished, but nowhere was not found. Open a new terminal and run: which nowhere");
    TerminalTab* tab = hub().terminals().tabs().front();
    EXPECT_TRUE(test::runUntil(
        [tab] { return test::tabShows(tab, "Installed, but nowhere is not on your PATH yet."); }));
}

TEST_F(TabInstall, AMethodWithoutACommandStartsNothing) {
    // A command of blanks counts as no command. The error has to come before a tab or a job is
    // created, or a dead one would be left behind.
    catalog = {testTool("blank", {scriptMethod("  ")})};
    EXPECT_THROW(install(catalog.front(), catalog.front().install.front()), ServiceError);
    EXPECT_TRUE(hub().terminals().tabs().empty());
    EXPECT_TRUE(hub().jobs().jobs().empty());
}

TEST_F(TabInstall, ASecondInstallWhileTheFirstRunsGetsTheSameJobAndClosingFailsIt) {
    catalog = {testTool("long", {scriptMethod("sleep 30")})};
    Job* first = install(catalog.front(), catalog.front().install.front());
    // While an install of the tool runs, another request joins it, so both callers hold the same
    // job and no second tab opens.
    Job* second = install(catalog.front(), catalog.front().install.front());
    EXPECT_EQ(first, second);
    ASSERT_EQ(hub().terminals().tabs().size(), 1u);

    // Closing the tab ends the run before an exit code exists, which the message shows as a
    // question mark and the audit entry as an empty value.
    hub().terminals().close(hub().terminals().tabs().front());
    ASSERT_TRUE(ends(first));
    // The message matters here: a sleep that ran out by itself would also fail, but with the text
    // for a tool that was not found.
    EXPECT_EQ(first->message(), "The install failed (exit ?). The terminal tab shows why.");
    const auto installs = entries("tool.install");
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].decision, "error");
    EXPECT_EQ(installs[0].exitCode, std::nullopt);
}

TEST_F(TabInstall, AVisibleUpdateWaitsForItsTab) {
    provideBrew();
    home.env().set("FAKE_BREW_VERSION", "1.1.0");
    catalog = {testTool("seen", {brewMethod("seen")})};
    installFake("seen", "1.0.0");
    finish(ToolCenterOperations::refreshTool(hub(), catalog.front(), true));

    // The false asks for a visible update. Its task finishes only after the run in the tab has
    // ended, so the new version can be read below without polling.
    finish(ToolCenterOperations::updateTool(hub(), catalog.front(), false, Caller::user), 120s);
    ASSERT_EQ(hub().terminals().tabs().size(), 1u);
    EXPECT_EQ(hub().terminals().tabs().front()->title(), "Update Tool seen");
    EXPECT_EQ(center().installed().at("seen"), "1.1.0");
    const auto updates = entries("tool.update");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].decision, "ok");
    EXPECT_EQ(updates[0].caller, Caller::user);
    EXPECT_TRUE(notifier->posted.empty()) << "only silent updates notify";
}

} // namespace
} // namespace lirm
