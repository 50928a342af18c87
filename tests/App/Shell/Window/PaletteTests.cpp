// The command palette: how a query picks and orders entries, the catalogue the hub's
// records make, and what keys and entries do.
#include "App/Model/AppServices.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/Window/PaletteModel.hpp"
#include "App/Shell/Window/PaletteRanking.hpp"
#include "App/Terminal/TerminalManager.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using Action = PaletteItem::Action;

// Checks the palette in two layers. PaletteRanking gets a fixed sample catalogue and returns
// positions, which idsOf turns into ids that can be compared. PaletteModel is bound to the
// fixture's hub, and its tests follow a changed record, query or index through to the result rows,
// the selection and what running an entry does. The model is built on first use, so records a test
// saves before that are already in the store when it starts.
std::vector<std::string> idsOf(const std::vector<PaletteItem>& catalogue,
                               const std::vector<std::size_t>& ranked) {
    std::vector<std::string> ids;
    for (std::size_t position : ranked) {
        ids.push_back(catalogue[position].id);
    }
    return ids;
}

// A catalogue small enough to read each case's answer off.
std::vector<PaletteItem> sample() {
    return {
        PaletteItem("acct-start-1", "Start gh/work", "Runs gh as this account", "play.fill",
                    Action::startCLI),
        PaletteItem("acct-term-1", "Open terminal as gh/work", "octo@work", "terminal", Action::openShell),
        PaletteItem("acct-1", "gh/work", "octo@work · shortcut ghw", "person", Action::showAccounts),
        PaletteItem("acct-start-2", "Start gh/home", "Runs gh as this account", "play.fill",
                    Action::startCLI),
        PaletteItem("acct-2", "gh/home", "", "person", Action::showAccounts),
        PaletteItem("set-1", "Beta Gamma", "Shared variables · ", "list.bullet", Action::showVarSet),
        PaletteItem("set-2", "Alpha beta", "Shared variables · ", "list.bullet", Action::showVarSet),
        PaletteItem("folder-/src/api", "api", "~/src/api", "folder", Action::showFolder),
        PaletteItem("folder-term-/src/api", "Open terminal in api", "~/src/api", "terminal",
                    Action::openShellInFolder),
        PaletteItem("act-settings", "Settings", "Shims, MCP, BETA things", "gearshape", Action::showSettings),
        PaletteItem("ünï", "Ünïcode Straße", "", "globe", Action::showFolder),
    };
}

struct RankCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique and hold only letters and digits.
    const char* name;
    std::string query;
    std::vector<std::string> expected;
};

class PaletteRankingTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(PaletteRankingTest, picksAndOrdersEntries) {
    const auto catalogue = sample();
    // Comparing the ids as a list checks the order as well as the choice.
    EXPECT_EQ(idsOf(catalogue, PaletteRanking::rank(catalogue, GetParam().query)), GetParam().expected);
}

// The sample without its four start and terminal entries, which are listed only once something is
// typed. The other seven keep their catalogue order.
const std::vector<std::string> untyped{"acct-1",          "acct-2",       "set-1", "set-2",
                                       "folder-/src/api", "act-settings", "ünï"};

// In "home runs", acct-start-2 has "home" in its title and "runs" in its subtitle, while acct-2
// lacks "runs" and drops out. For "beta", set-1 begins with the word, set-2 has it later in the
// title and act-settings only in its subtitle, which gives 5, 2 and 0.
INSTANTIATE_TEST_SUITE_P(
    Queries, PaletteRankingTest,
    ::testing::Values(
        RankCase{"empty", "", untyped}, RankCase{"blanksOnly", " \t ", untyped},
        // Every start entry has the title prefix: first, in account order.
        RankCase{"start", "start", {"acct-start-1", "acct-start-2"}},
        RankCase{"trimmedAndUpperCase", "\tSTART ", {"acct-start-1", "acct-start-2"}},
        // A line break is not trimmed, and no title holds one.
        RankCase{"lineBreakStays", "start\n", {}},
        // One word in the title, one in the subtitle: kept, with score 0.
        RankCase{"wordsAcrossTitleAndSubtitle", "home runs", {"acct-start-2"}},
        // Title prefix (5), then title contains (2), then subtitle only (0); ties keep order.
        RankCase{"scores", "beta", {"set-1", "set-2", "act-settings"}},
        RankCase{"terminalEntriesOnlyWhenTyped", "terminal", {"acct-term-1", "folder-term-/src/api"}},
        RankCase{"emptyWordsDropped", "gh   work", {"acct-start-1", "acct-term-1", "acct-1"}},
        RankCase{"nonAsciiCase", "ÜNÏ", {"ünï"}}, RankCase{"noMatch", "zzz", {}}),
    [](const ::testing::TestParamInfo<RankCase>& info) { return std::string(info.param.name); });

class PaletteModelTest : public test::RequestHubTest {
protected:
    // Returns the same object on each call, so signal connections made through it last for the
    // whole test.
    PaletteModel& palette() {
        if (!palette_) {
            palette_ = std::make_unique<PaletteModel>();
            palette_->setServices(&hub());
        }
        return *palette_;
    }

    // Gives null for an unknown id. The pointer leads into the current catalogue, so look the
    // entry up again after a change instead of keeping it.
    const PaletteItem* item(const std::string& id) {
        for (const PaletteItem& each : palette().catalogue()) {
            if (each.id == id) {
                return &each;
            }
        }
        return nullptr;
    }

    // Reads the ids from the first value of each result row, so it tests what the list would show
    // and not the ranking alone.
    std::vector<std::string> resultIds() {
        std::vector<std::string> ids;
        for (const auto& row : palette().results()->rows()) {
            ids.push_back(row.value(0).toString().toStdString());
        }
        return ids;
    }

    // Belongs to the derived fixture, so it is destroyed before the base fixture whose hub it
    // uses.
    std::unique_ptr<PaletteModel> palette_;
};

TEST_F(PaletteModelTest, catalogueFollowsTheRecords) {
    // The two accounts cover both ends: one has neither identity nor alias, the other has both and
    // a platform id with no platform behind it.
    Account bare = test::makeAccount("acc-bare", "fakecli", "bare", test::at("2025-03-05T00:00:00Z"));
    Account named = test::makeAccount("acc-named", "ghost", "named", test::at("2025-03-06T00:00:00Z"));
    named.identity = "octo@named";
    named.alias = "gn";
    saveAccount(bare);
    saveAccount(named);
    VarSet wide = test::makeVarSet("set-wide", "wide");
    // Five keys go in backwards, so the subtitle "A, B, C, D" shows both that the names are sorted
    // and that they stop after four.
    for (const char* key : {"E", "D", "C", "B", "A"}) {
        wide.upsert(Var(key, VarKind::config, "x"));
    }
    store->saveVarSet(wide);
    // The variable set was written to the store only; the reload brings it into the model that the
    // catalogue is made from.
    hub().model().reload();

    ASSERT_NE(item("acct-acc-bare"), nullptr);
    EXPECT_EQ(item("acct-acc-bare")->subtitle, "");
    // With no identity to show, the terminal entry falls back to a fixed word, while the account
    // entry above leaves its subtitle empty.
    EXPECT_EQ(item("acct-term-acc-bare")->subtitle, "Account");
    EXPECT_EQ(item("acct-start-acc-bare")->subtitle, "Runs fakecli as this account");
    EXPECT_EQ(item("acct-acc-named")->subtitle, "octo@named · shortcut gn");
    // A platform the model does not know runs under its id.
    EXPECT_EQ(item("acct-start-acc-named")->subtitle, "Runs ghost as this account");
    EXPECT_EQ(item("plat-fakecli")->title, "Add Fake CLI account");
    EXPECT_EQ(item("plat-fakecli")->subtitle, "fakecli");
    EXPECT_EQ(item("set-set-wide")->subtitle, "Shared variables · A, B, C, D");
    EXPECT_EQ(item("set-set-common")->subtitle, "Shared variables · REGION");
    EXPECT_EQ(item("folder-" + project().string())->title, "project");
    EXPECT_EQ(item("folder-term-" + project().string())->title, "Open terminal in project");
    EXPECT_EQ(item("act-term")->title, "Show terminal");
    hub().model().setShowTerminals(true);
    EXPECT_EQ(item("act-term")->title, "Hide terminal");

    // The empty query: records in catalogue order, then the seven actions.
    const std::vector<std::string> ids = resultIds();
    // Sixteen rows, four of them accounts: two from the fixture and the two added here. Start and
    // terminal entries are missing because nothing is typed.
    ASSERT_EQ(ids.size(), 4 + 1 + 2 + 1 + 1 + 7u);
    EXPECT_EQ(ids.front().rfind("acct-", 0), 0u);
    EXPECT_EQ(ids.back(), "act-home");
}

TEST_F(PaletteModelTest, resultsChangeInPlaceAsTheQueryChanges) {
    int resets = 0;
    // A model reset makes a view throw away its rows and its place in them, so the list has to
    // change by single row updates.
    QObject::connect(palette().results(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    const int all = palette().results()->count();
    // Moves off the first entry, so that index 0 after the query proves the selection was set
    // back.
    palette().setIndex(3);
    palette().setQuery("start");
    EXPECT_EQ(palette().index(), 0);
    EXPECT_EQ(resultIds(), (std::vector<std::string>{"acct-start-acc-work", "acct-start-acc-personal"}));
    palette().setQuery("");
    EXPECT_EQ(palette().results()->count(), all);
    // An account added while the palette is open is listed at once.
    saveAccount(test::makeAccount("acc-new", "fakecli", "new", test::at("2025-03-09T00:00:00Z")));
    // One row more, not three: the new account's start and terminal entries stay out of an empty
    // query.
    EXPECT_EQ(palette().results()->count(), all + 1);
    EXPECT_EQ(resets, 0);
}

TEST_F(PaletteModelTest, arrowsWrapAndNothingHappensWithoutResults) {
    const int count = palette().results()->count();
    // From index 0 one step back lands on count - 1, and one step forward from there returns to 0.
    palette().move(-1);
    EXPECT_EQ(palette().index(), count - 1);
    palette().move(1);
    EXPECT_EQ(palette().index(), 0);

    palette().setQuery("no such thing");
    EXPECT_EQ(palette().results()->count(), 0);
    hub().model().setShowPalette(true);
    // With no rows there is nothing to wrap around, so the index must stay 0, and running must
    // leave the palette open.
    palette().move(1);
    palette().runSelected();
    EXPECT_EQ(palette().index(), 0);
    EXPECT_TRUE(hub().model().showPalette());
}

TEST_F(PaletteModelTest, runningAnEntryClosesThePaletteFirst) {
    hub().model().setShowPalette(true);
    palette().setQuery("all folders");
    bool closedBeforeRun = false;
    // The order can be seen only from inside the signal: once runSelected returns, the palette is
    // closed whether that came first or last.
    QObject::connect(&hub().model(), &AppModel::routeChanged,
                     [&] { closedBeforeRun = !hub().model().showPalette() && palette().query().isEmpty(); });
    palette().runSelected();
    EXPECT_EQ(hub().model().route(), Route::folder("global"));
    EXPECT_TRUE(closedBeforeRun);
}

TEST_F(PaletteModelTest, terminalEntryWithoutTabsOnlyCloses) {
    hub().model().setShowPalette(true);
    palette().setQuery("show terminal");
    // Guards the next step, since runSelected acts on the first row.
    ASSERT_EQ(resultIds().front(), "act-term");
    palette().runSelected();
    EXPECT_FALSE(hub().model().showPalette());
    // Only the palette closes; with no tab to show, the terminal flag stays off.
    EXPECT_FALSE(hub().model().showTerminals());
    EXPECT_TRUE(hub().terminals().tabs().empty());
}

TEST_F(PaletteModelTest, addAccountEntriesAskForTheSheet) {
    std::vector<QString> asked;
    QObject::connect(&palette(), &PaletteModel::addAccountRequested,
                     [&](const QString& platform) { asked.push_back(platform); });
    palette().setQuery("add fake");
    palette().runSelected();
    palette().setQuery("add account");
    // The title "Add Fake CLI account" holds both words too, so act-add must rank ahead of it to
    // be the one that runs.
    ASSERT_EQ(resultIds().front(), "act-add");
    palette().runSelected();
    // The platform's entry asks with its platform id, the general entry with an empty one.
    EXPECT_EQ(asked, (std::vector<QString>{"fakecli", ""}));
}

TEST_F(PaletteModelTest, openingSelectsTheFirstEntry) {
    // Starts away from 0, so that opening the palette visibly brings the selection back.
    palette().setIndex(2);
    hub().model().setShowPalette(true);
    EXPECT_EQ(palette().index(), 0);
}

} // namespace
} // namespace lirm
