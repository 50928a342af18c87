/*
 * Checks the state and the answers of a ToolCenter by itself, without a hub, processes or network.
 * Tests put origins, installed versions and latest versions in through the setters, then ask which
 * tools have an update and which updates are major. Others connect to the signals and count them,
 * to pin down when a change is announced and how overlapping checks and refreshes share one flag.
 * The fixture builds the center on first use from a small fixed catalog.
 */
#include "App/Tools/ToolCenter.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Tools/ToolTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::brewMethod;
using test::scriptMethod;
using test::testTool;

class Questions : public ::testing::Test {
protected:
    ToolCenter& center() {
        // Built when first asked for, so a test can write defaults beforehand. After
        // center_.reset() the next call gives a new center with no origins or versions.
        if (!center_) {
            ToolCenterOptions options;
            // Copied and not moved, because the table test builds a center from this catalog once
            // per row.
            options.catalog = catalog;
            center_ = std::make_unique<ToolCenter>(defaults, std::move(options));
        }
        return *center_;
    }

    test::TempDir dir;
    // Declared after dir, whose path it uses, and before center_, so the center is destroyed
    // before the defaults it was given.
    UserDefaults defaults{dir / "defaults.json"};
    // zeta stands before alpha on purpose of the order test: catalog order and alphabetical order
    // must differ for the result to mean anything.
    std::vector<ToolEntry> catalog{
        testTool("zeta", {brewMethod("zeta")}),
        testTool("alpha",
                 {ToolInstall(ToolInstall::Via::npm, "alpha", std::nullopt), scriptMethod("curl a | sh")}),
        testTool("own", {scriptMethod("curl o | sh")}, "own upgrade"),
        testTool("bare", {scriptMethod("curl b | sh")}),
    };
    std::unique_ptr<ToolCenter> center_;
};

// An update needs two readable versions, a newer latest one, and a way to update that fits the
// origin. Versions compare by number, so 1.10.0 is newer than 1.9.0 although it sorts lower as
// text. An install script does not count as a way to update, which is why bare has none.
TEST_F(Questions, UpdatesNeedBothVersionsAWayToUpdateAndANewerRelease) {
    struct Case {
        const char* name;
        const char* tool;
        std::optional<InstallOrigin> origin;
        std::optional<std::string> installed;
        std::optional<std::string> latest;
        bool hasUpdate;
        // Asked independently of hasUpdate: bare goes from 1.0.0 to 9.0.0, which is major, yet it
        // has no update to offer.
        bool major;
    };
    const Case cases[] = {
        {"brew tool with a brew method", "zeta", InstallOrigin::brew, "1.9.0", "2.0.0", true, true},
        {"minor release", "zeta", InstallOrigin::brew, "1.9.0", "1.10.0", true, false},
        {"a leading v still parses", "zeta", InstallOrigin::brew, "v1.2.3", "2.0.0", true, true},
        {"same version", "zeta", InstallOrigin::brew, "1.9.0", "1.9.0", false, false},
        {"no version read", "zeta", InstallOrigin::brew, "installed", "2.0.0", false, false},
        {"latest unknown", "zeta", InstallOrigin::brew, "1.0.0", std::nullopt, false, false},
        {"brew origin, only npm and script methods", "alpha", InstallOrigin::brew, "1.0.0", "1.1.0", false,
         false},
        {"npm origin with an npm method", "alpha", InstallOrigin::npm, "1.0.0", "1.1.0", true, false},
        {"other origin with an update command", "own", InstallOrigin::other, "1.0.0", "1.1.0", true, false},
        {"no origin counts as other", "own", std::nullopt, "1.0.0", "1.1.0", true, false},
        {"other origin without an update command", "bare", InstallOrigin::other, "1.0.0", "9.0.0", false,
         true},
    };
    for (const Case& c : cases) {
        // Drops what the previous row stored. Without this, the row with no latest version would
        // still see 2.0.0 from the row above it.
        center_.reset();
        const ToolEntry tool = *center().tool(c.tool);
        center().setOrigin(tool.id, c.origin);
        center().setInstalled(tool.id, c.installed);
        if (c.latest) {
            center().setLatest(tool.id, *c.latest);
        }
        EXPECT_EQ(center().hasUpdate(tool), c.hasUpdate) << c.name;
        EXPECT_EQ(center().isMajorUpdate(tool), c.major) << c.name;
    }
}

TEST_F(Questions, UpdatesComeInCatalogOrder) {
    for (const char* id : {"alpha", "zeta"}) {
        center().setOrigin(id, InstallOrigin::npm);
        center().setInstalled(id, "1.0.0");
        center().setLatest(id, "1.2.0");
    }
    // zeta has just a brew method, so the npm origin set in the loop would leave it without an
    // update. It also makes zeta the last one touched, though it must come first in the result.
    center().setOrigin("zeta", InstallOrigin::brew);
    std::vector<std::string> ids;
    for (const ToolEntry& tool : center().updates()) {
        ids.push_back(tool.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"zeta", "alpha"}));
    EXPECT_EQ(center().property("updateCount").toInt(), 2);
}

// Automatic updates are on by default, and a stored value of the wrong type is treated like a
// missing one. Turning them off takes a real Boolean false.
TEST_F(Questions, AutoUpdateIsOnUnlessAStoredFalse) {
    EXPECT_TRUE(ToolCenter::autoUpdate(defaults)) << "never written";
    defaults.setString(ToolCenter::autoUpdateKey, "no");
    EXPECT_TRUE(ToolCenter::autoUpdate(defaults)) << "not a Boolean";
    defaults.setBool(ToolCenter::autoUpdateKey, false);
    EXPECT_FALSE(center().autoUpdate());
}

TEST_F(Questions, ChangesAreAnnouncedOnlyWhenTheValueChanges) {
    int installed = 0;
    int updates = 0;
    int jobs = 0;
    QObject::connect(&center(), &ToolCenter::installedChanged, [&] { ++installed; });
    QObject::connect(&center(), &ToolCenter::updatesChanged, [&] { ++updates; });
    QObject::connect(&center(), &ToolCenter::installJobsChanged, [&] { ++jobs; });
    center().setInstalled("zeta", "1.0.0");
    center().setInstalled("zeta", "1.0.0");
    // bare had no version, so clearing it changes nothing and must stay silent.
    center().setInstalled("bare", std::nullopt);
    EXPECT_EQ(installed, 1);
    // A new installed version can change which updates are offered, so one call to setInstalled
    // raises both signals.
    EXPECT_EQ(updates, 1);
    center().setInstallJob("zeta", nullptr);
    center().setInstallJob("zeta", nullptr);
    EXPECT_EQ(jobs, 2) << "an install job is announced on every assignment";
}

TEST_F(Questions, OverlappingRunsKeepTheirFlagUntilTheLastEnds) {
    int checking = 0;
    int refreshing = 0;
    QObject::connect(&center(), &ToolCenter::checkingChanged, [&] { ++checking; });
    QObject::connect(&center(), &ToolCenter::refreshingChanged, [&] { ++refreshing; });
    center().beginCheck();
    center().beginCheck();
    center().endCheck(Date(std::chrono::seconds(100)));
    EXPECT_TRUE(center().checking()) << "the first to end leaves the other running";
    // The time is stored by the first check to end, even though the other is still running.
    EXPECT_EQ(center().lastChecked(), Date(std::chrono::seconds(100)));
    center().endCheck(Date(std::chrono::seconds(200)));
    EXPECT_FALSE(center().checking());
    // Two begins and two ends give two announcements: the first begin and the last end.
    EXPECT_EQ(checking, 2);

    center().beginRefresh();
    center().beginRefresh();
    center().endRefresh();
    EXPECT_TRUE(center().refreshing());
    center().endRefresh();
    // One end more than there were begins. It must leave the flag false and announce nothing, so
    // the count below stays at two.
    center().endRefresh();
    EXPECT_FALSE(center().refreshing());
    EXPECT_EQ(refreshing, 2);
}

} // namespace
} // namespace lirm
