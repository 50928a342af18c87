/*
 * Checks what the tools page lists and counts and what one tool's row says, working on a catalog
 * and a ToolCenter that the test fills itself. The pure functions are fed tables of cases. The
 * page and row models are bound to the hub with setServices and then read again as the center
 * changes beneath them, so they have to follow its state without being told. The last two tests
 * run real update and look-up work through the models, so they keep the event loop turning until
 * the center or the audit log shows the awaited state.
 */
#include "App/Tools/Page/ToolRowModel.hpp"
#include "App/Tools/Page/ToolsPageModel.hpp"

#include "App/Jobs/Job.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"
#include "App/Tools/ToolTestSupport.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace std::chrono_literals;
using test::brewMethod;
using test::testTool;
using Show = ToolsPageModel::Show;
using Facts = ToolRowModel::Facts;
using Status = ToolRowModel::Status;
using Action = ToolRowModel::Action;

// Keeps the order of the entries, so a comparison with the result checks the sequence as well as
// which tools are there.
std::vector<std::string> ids(const std::vector<ToolEntry>& tools) {
    std::vector<std::string> out;
    for (const ToolEntry& tool : tools) {
        out.push_back(tool.id);
    }
    return out;
}

// Starts from testTool with one brew method named after the id and overwrites the fields that
// search and grouping read. The id is used twice in the first call, so it is copied there while
// the other strings are moved.
ToolEntry tool(std::string id, std::string name, std::string category, std::string summary,
               std::vector<std::string> binaries) {
    ToolEntry entry = testTool(id, {brewMethod(id)});
    entry.name = std::move(name);
    entry.category = std::move(category);
    entry.summary = std::move(summary);
    entry.binaries = std::move(binaries);
    return entry;
}

class ToolsPageTest : public test::ToolCenterHubTest {
protected:
    ToolsPageTest() {
        // The entries are chosen to tell the search rules apart. "Zed" appears only in an id and a
        // binary, both with capitals, while that tool's name is "Editor", so a match on "zed"
        // could come from nowhere else. The categories alternate, so a group has to gather tools
        // that do not stand next to each other.
        catalog = {tool("alpha", "Alpha", "Cloud", "Deploys apps", {"alpha"}),
                   tool("gh", "gh", "Source", "Works with pull requests", {"gh"}),
                   tool("Zed", "Editor", "Cloud", "Edits text", {"ZedBin"}),
                   tool("delta", "Delta", "Source", "Shows diffs", {"delta"})};
    }

    ToolCenter& center() { return hub().toolCenter(); }

    // alpha installed with an update, delta installed and current.
    void installSome() {
        center().setInstalled("alpha", "1.0.0");
        center().setOrigin("alpha", InstallOrigin::brew);
        center().setLatest("alpha", "1.2.0");
        center().setInstalled("delta", "0.9.0");
        center().setOrigin("delta", InstallOrigin::brew);
        center().setLatest("delta", "0.9.0");
    }
};

// The query is trimmed and lower-cased once, then compared with each field: "  GH " becomes "gh"
// and finds the tool of that name, while "zed" misses the stored id "Zed". The filters narrow
// together: "a" also occurs in delta, but delta is in Source, so Cloud with Show::installed leaves
// only alpha.
TEST_F(ToolsPageTest, FiltersKeepCatalogOrderAndGroupByFirstAppearance) {
    // Must come before the table runs, because the installed and updates cases read their answer
    // from the center.
    installSome();
    const struct {
        const char* label;
        std::string query;
        Show show;
        std::string category;
        std::vector<std::string> visible;
    } cases[] = {
        {"everything", "", Show::all, "", {"alpha", "gh", "Zed", "delta"}},
        {"only blanks search nothing", " \t  ", Show::all, "", {"alpha", "gh", "Zed", "delta"}},
        {"names compare lower-cased", "  GH ", Show::all, "", {"gh"}},
        {"ids and binaries compare as stored", "zed", Show::all, "", {}},
        {"summary", "DIFFS", Show::all, "", {"delta"}},
        {"category lower-cased", "source", Show::all, "", {"gh", "delta"}},
        {"installed", "", Show::installed, "", {"alpha", "delta"}},
        {"updates", "", Show::updates, "", {"alpha"}},
        {"category exact", "", Show::all, "Source", {"gh", "delta"}},
        {"category case matters", "", Show::all, "source", {}},
        {"all three filters", "a", Show::installed, "Cloud", {"alpha"}},
        {"an empty category is no group", "", Show::updates, "Source", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(ToolsPageModel::visible(catalog, center(), c.query, c.show, c.category)), c.visible)
            << c.label;
    }

    // Grouping takes the list already filtered plus the category order of the whole catalog. Cloud
    // leads because alpha, the first entry, belongs to it; inside a group the catalog order stays.
    const auto grouped = ToolsPageModel::groups(ToolsPageModel::visible(catalog, center(), "", Show::all, ""),
                                                ToolCatalog::categories(catalog));
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].first, "Cloud");
    EXPECT_EQ(ids(grouped[0].second), (std::vector<std::string>{"alpha", "Zed"}));
    EXPECT_EQ(grouped[1].first, "Source");
    EXPECT_EQ(ids(grouped[1].second), (std::vector<std::string>{"gh", "delta"}));
    // The catalog still has two categories here, so a category without a visible tool must be
    // dropped, not returned as an empty group.
    EXPECT_TRUE(ToolsPageModel::groups({}, ToolCatalog::categories(catalog)).empty());
    // Only blanks and tabs at the ends are cut. The leading tab goes, but the final line break
    // stops the cutting at the end, so the space before it stays too. The umlaut shows that
    // lower-casing reaches beyond ASCII.
    EXPECT_EQ(ToolsPageModel::searchTerm("\tÄrger \n"), "ärger \n") << "line breaks stay";
}

TEST_F(ToolsPageTest, TheUpdateCountIsTheWholeCatalogsAndTheBannerHidesUnderUpdates) {
    const struct {
        int count;
        const char* picker;
        const char* banner;
    } labels[] = {{0, "Updates", "0 updates available."},
                  {1, "Updates 1", "1 update available."},
                  {3, "Updates 3", "3 updates available."}};
    // The picker leaves the number out at zero, and the banner uses the singular for exactly one.
    for (const auto& l : labels) {
        EXPECT_EQ(ToolsPageModel::updatesLabel(l.count), l.picker);
        EXPECT_EQ(ToolsPageModel::bannerText(l.count), l.banner);
    }

    ToolsPageModel page;
    page.setServices(&hub());
    EXPECT_EQ(page.searchPlaceholder(), "Search 4 tools");
    EXPECT_EQ(page.categories(), (QStringList{"Cloud", "Source"}));
    EXPECT_EQ(page.groups()->count(), 2);
    // Nothing is installed yet, so the count is zero and there is nothing to announce.
    EXPECT_FALSE(page.showsBanner());
    EXPECT_EQ(page.updatesLabel(), "Updates");

    // The page is already bound and is read straight after these calls, so it has to pick up the
    // center's changes without a refresh from the test.
    installSome();
    EXPECT_TRUE(page.showsBanner());
    EXPECT_EQ(page.bannerText(), "1 update available.");
    // The one update belongs to alpha in Cloud. Choosing Source hides alpha from the groups, yet
    // the count must stay at 1.
    page.setCategory("Source");
    EXPECT_EQ(page.updateCount(), 1) << "the filters do not change the count";
    EXPECT_EQ(page.groups()->count(), 1);
    EXPECT_EQ(page.groups()->get(0, "tools").toStringList(), (QStringList{"gh", "delta"}));

    // The Source category is still set, so alpha's update is filtered out and no group remains.
    // The banner goes because the updates view is the one it would lead to.
    page.setShow("updates");
    EXPECT_FALSE(page.showsBanner());
    EXPECT_EQ(page.groups()->count(), 0);
    EXPECT_EQ(page.emptyText(), "Everything is up to date.");
    page.setShow("installed");
    page.setQuery("nothing like it");
    EXPECT_EQ(page.emptyText(), "No tools match.");
}

// Works on plain Facts without a hub. For the status, updating comes before installing, a waiting
// update and installed, in that order of precedence; a running install counts only while no
// version is installed. The action is chosen separately, so a tool being updated can read
// "Updating…" and still carry "Update". Without an update, an installed tool offers its accounts,
// then a login, then a check with no text.
TEST(ToolRowFacts, StatusAndActionTakeTheFirstMatchingCase) {
    // Wraps a version for the optional fields of Facts; the cases use it for the latest version as
    // well as the installed one.
    const auto installed = [](const char* version) { return std::optional<std::string>(version); };
    const struct {
        const char* label;
        Facts facts;
        Status status;
        const char* statusText;
        Action action;
        const char* actionText;
    } cases[] = {
        {"nothing", {}, Status::none, "", Action::get, "Get"},
        {"installing", {.installRunning = true}, Status::installing, "Installing…", Action::get, "Get"},
        {"updating, not installed", {.updating = true, .installRunning = true}, Status::updating, "Updating…",
         Action::get, "Get"},
        {"updating with its update still there",
         {.installed = installed("1.0.0"), .latest = installed("1.1.0"), .updating = true, .hasUpdate = true},
         Status::updating, "Updating…", Action::update, "Update"},
        {"update", {.installed = installed("1.0.0"), .latest = installed("1.1.0"), .hasUpdate = true},
         Status::update, "1.0.0 → 1.1.0", Action::update, "Update"},
        {"an install job marked running after the install",
         {.installed = installed("2.0.0"), .installRunning = true, .supportsAccounts = true}, Status::installed,
         "2.0.0", Action::login, "Log in"},
        {"no logins to manage", {.installed = installed("2.0.0")}, Status::installed, "2.0.0", Action::check, ""},
        {"one account", {.installed = installed("2.0.0"), .supportsAccounts = true, .accounts = 1},
         Status::installed, "2.0.0", Action::accounts, "1 account"},
        {"two accounts", {.installed = installed("2.0.0"), .supportsAccounts = true, .accounts = 2},
         Status::installed, "2.0.0", Action::accounts, "2 accounts"},
        {"an update beats the accounts",
         {.installed = installed("1.0.0"), .latest = installed("1.1.0"), .hasUpdate = true,
          .supportsAccounts = true, .accounts = 3},
         Status::update, "1.0.0 → 1.1.0", Action::update, "Update"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolRowModel::statusOf(c.facts), c.status) << c.label;
        EXPECT_EQ(ToolRowModel::statusTextOf(c.facts).toStdString(), c.statusText) << c.label;
        EXPECT_EQ(ToolRowModel::actionOf(c.facts), c.action) << c.label;
        EXPECT_EQ(ToolRowModel::actionTextOf(c.facts).toStdString(), c.actionText) << c.label;
    }
}

TEST_F(ToolsPageTest, ARowFollowsTheCenterAndCountsTheAccountsOfItsPlatform) {
    ToolEntry github = tool("gh", "GitHub CLI", "Source", "GitHub", {"gh"});
    // The accounts are saved under "github" while the tool's id is "gh", so the row can count them
    // only by way of the manifest.
    github.manifest = "github";
    ToolEntry unknown = tool("odd", "Odd", "Source", "A manifest nobody ships", {"odd"});
    unknown.manifest = "no-such-manifest";
    catalog = {github, unknown, tool("jq", "jq", "Shell", "JSON", {"jq"})};
    // The manifest is dereferenced unchecked, so "github" has to name one that exists.
    store->savePlatform(Platform{*github.platformManifest(std::nullopt), true, test::at("2025-03-01T00:00:00Z")});

    ToolRowModel row;
    row.setServices(&hub());
    row.setToolId("gh");
    EXPECT_EQ(row.name(), "GitHub CLI");
    EXPECT_EQ(row.action(), "get");
    center().setInstalled("gh", "2.40.0");
    EXPECT_EQ(row.status(), "installed");
    EXPECT_EQ(row.action(), "login");
    store->saveAccount(test::makeAccount("a1", "github", "work", test::at("2025-03-02T00:00:00Z")));
    store->saveAccount(test::makeAccount("a2", "github", "home", test::at("2025-03-02T00:00:00Z")));
    // The accounts went straight into the store, so the model is reloaded before the row is asked
    // for their number.
    hub().model().reload();
    EXPECT_EQ(row.actionText(), "2 accounts");

    center().setOrigin("gh", InstallOrigin::brew);
    // From 2.40.0 to 3.0.0 the first number changes, which makes the update major; 2.41.0 further
    // down keeps the 2.
    center().setLatest("gh", "3.0.0");
    EXPECT_EQ(row.statusText(), "2.40.0 → 3.0.0");
    EXPECT_TRUE(row.major());
    ASSERT_TRUE(center().beginUpdate("gh"));
    EXPECT_EQ(row.status(), "updating");
    EXPECT_FALSE(row.actionEnabled()) << "one update of a tool at a time";
    // Ends what beginUpdate started, so the row is no longer held in its updating state for the
    // check below.
    center().endUpdate("gh");
    center().setLatest("gh", "2.41.0");
    EXPECT_FALSE(row.major()) << "a minor update";

    ToolRowModel odd;
    odd.setServices(&hub());
    odd.setToolId("odd");
    center().setInstalled("odd", "1.0");
    EXPECT_EQ(odd.action(), "login") << "no manifest: no accounts to count";

    // This tool is given no manifest, so there are no logins to manage and the row falls through
    // to the plain check.
    ToolRowModel plain;
    plain.setServices(&hub());
    plain.setToolId("jq");
    center().setInstalled("jq", "1.7");
    EXPECT_EQ(plain.action(), "check");
}

// The list is fixed when updateAll is called: "late" gets its newer version right afterwards and
// must not be upgraded. "two" goes from 1.0.0 to 2.0.0, which shows that a major step is not left
// out.
TEST_F(ToolsPageTest, UpdateAllRunsTheListAsItWasOneAfterAnotherMajorOnesIncluded) {
    provideBrew();
    catalog = {testTool("one", {brewMethod("one")}), testTool("two", {brewMethod("two")}),
               testTool("three", {brewMethod("three")}), testTool("late", {brewMethod("late")})};
    for (const char* id : {"one", "two", "three", "late"}) {
        installFake(id, "1.0.0");
    }
    // The refresh is finished before the latest versions are set by hand, so it cannot still be
    // running when the page counts them.
    test::finish(ToolCenterOperations::refreshTools(hub()));
    center().setLatest("one", "1.1.0");
    center().setLatest("two", "2.0.0");
    center().setLatest("three", "1.0.1");

    ToolsPageModel page;
    page.setServices(&hub());
    ASSERT_EQ(page.updateCount(), 3);
    page.updateAll();
    center().setLatest("late", "1.5.0");
    // Waits for three audit entries and also for an empty updating set, so the last update has
    // been both recorded and closed.
    ASSERT_TRUE(test::runUntil(
        [&] { return entries("tool.update").size() == 3 && center().updating().empty(); }, 30s));
    // Gives a fourth upgrade time to show itself; without the pause, a late one could slip past
    // the exact comparison below.
    test::runFor(200ms);

    EXPECT_EQ(calls(), "brew upgrade one\nbrew upgrade two\nbrew upgrade three\n");
    for (const AuditEntry& entry : entries("tool.update")) {
        EXPECT_EQ(entry.caller, Caller::user);
    }
}

// "Check for updates" comes back however the look-up ends, and the page going away ends
// nothing: the look-up it started runs to its end and is not started again.
TEST_F(ToolsPageTest, TheCheckOutlivesThePageAndAlwaysEndsChecking) {
    catalog = {testTool("slow", {brewMethod("slow")})};
    installFake("slow", "1.0.0");
    registry.answer("/api/formula/slow.json", {200, "", true});
    // Keeps the limit for one request far below the 20 seconds the test waits for the look-up to
    // end.
    requestTimeout = 700ms;

    // Held by pointer so that the page can be destroyed in the middle of the look-up.
    auto page = std::make_unique<ToolsPageModel>();
    page->setServices(&hub());
    page->shown();
    // The page may go only after the look-up has begun; otherwise the test would not cover a check
    // that outlives it.
    ASSERT_TRUE(test::runUntil([&] { return center().checking(); }, 20s)) << "the look-up began";
    EXPECT_TRUE(page->checking());
    page.reset();

    ASSERT_TRUE(test::runUntil([&] { return center().lastChecked().has_value(); }, 20s));
    EXPECT_FALSE(center().checking());
    EXPECT_EQ(center().installed().at("slow"), "1.0.0");
    EXPECT_EQ(registry.seen().size(), 1u);

    ToolsPageModel again;
    again.setServices(&hub());
    EXPECT_FALSE(again.checking());
    again.shown();
    // Leaves time for an unwanted second request to reach the registry before the requests are
    // counted again.
    test::runFor(300ms);
    EXPECT_EQ(registry.seen().size(), 1u) << "a second visit does not look up again";

    registry.answer("/api/formula/slow.json", {200, R"({"versions":{"stable":"1.1.0"}})", false});
    // Unlike shown(), an explicit check looks up again although one has already ended. The
    // registry now offers 1.1.0 against the installed 1.0.0, hence one update.
    again.checkForUpdates();
    ASSERT_TRUE(test::runUntil([&] { return center().latest().contains("slow"); }, 20s));
    // Waited for separately, since the new version may be known before the check is marked as
    // ended.
    EXPECT_TRUE(test::runUntil([&] { return !center().checking(); }));
    EXPECT_EQ(again.updateCount(), 1);
}

} // namespace
} // namespace lirm
