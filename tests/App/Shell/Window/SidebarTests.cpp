// The sidebar's rows as the hub's records, requests and route make them, and the
// window's state: its root, appearance, page, banner and add-account requests.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/Window/ContentViewState.hpp"
#include "App/Shell/Window/SidebarModel.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Views/Design/Palette.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QPersistentModelIndex>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using namespace std::chrono_literals;

// Covers two objects that read the same hub: SidebarModel, which turns records, requests, tools
// and the route into rows and text, and ContentViewState, which holds the window's page,
// appearance, banner and add-account request. A test changes the hub, its store or its clock and
// then reads the property that should have followed. A deletion made straight in the store needs
// hub().model().reload() before the model shows it. Both objects are built on first use and kept
// for the rest of the test.
ApprovalRequest approval(std::string id) {
    ApprovalRequest request;
    request.id = std::move(id);
    request.title = "Approve this command?";
    return request;
}

SecretPrompt prompt(std::string id) {
    return SecretPrompt{std::move(id), "Token", "Paste it", SecretTarget::variable("common", "KEY"), false};
}

class SidebarTest : public test::RequestHubTest {
protected:
    SidebarModel& sidebar() {
        if (!sidebar_) {
            sidebar_ = std::make_unique<SidebarModel>();
            sidebar_->setServices(&hub());
        }
        return *sidebar_;
    }
    // The first call matters for showsMain(), which is settled when the services are set: the
    // records that decide it must be in place by then.
    ContentViewState& content() {
        if (!content_) {
            content_ = std::make_unique<ContentViewState>();
            content_->setServices(&hub());
        }
        return *content_;
    }

    // Starts a request without waiting for its answer, so it is still pending when the badge is
    // read. The watched answer is kept in the fixture until the test ends.
    void ask(const std::string& id) {
        approvals.push_back(test::watch(hub().approvals().request(approval(id), 300)));
    }
    void askSecret(const std::string& id) {
        secrets.push_back(test::watch(hub().prompts().request(prompt(id), 300)));
    }

    std::vector<test::Answers<bool>> approvals;
    std::vector<test::Answers<std::optional<std::string>>> secrets;
    // Destroyed before the answers above them and before the base fixture with the hub they read.
    std::unique_ptr<SidebarModel> sidebar_;
    std::unique_ptr<ContentViewState> content_;
};

TEST_F(SidebarTest, accountsRowCountsEnabledAccountsAndPendingRequests) {
    EXPECT_EQ(sidebar().accountsTrailing(), "2");
    EXPECT_EQ(sidebar().accountsBadge(), 0);
    // A copy: each save reloads the model's list under the loop.
    const std::vector<Account> accounts = hub().model().accounts();
    for (const Account& account : accounts) {
        Account off = account;
        off.enabled = false;
        saveAccount(off);
    }
    // Two disabled accounts read "0", whereas having no account at all, as below, leaves the text
    // empty.
    EXPECT_EQ(sidebar().accountsTrailing(), "0");
    // Deleting from the store does not touch the model's list before the reload, so this loop
    // needs no copy.
    for (const Account& account : hub().model().accounts()) {
        store->deleteAccount(account.id);
    }
    hub().model().reload();
    EXPECT_EQ(sidebar().accountsTrailing(), "");

    ask("a-1");
    askSecret("s-1");
    // Approvals and secret prompts share one badge: 1 + 1 = 2. Refusing the approval settles it
    // just as granting would, which leaves 1.
    EXPECT_EQ(sidebar().accountsBadge(), 2);
    hub().approvals().resolve("a-1", false);
    EXPECT_EQ(sidebar().accountsBadge(), 1);
}

TEST_F(SidebarTest, routeSelectsItsRow) {
    const std::string listed = project().string();
    // Several routes share a row: home and the platforms light up accounts, while agent, scan and
    // the variable sets light up settings. A folder that is not listed selects no row.
    const struct {
        Route route;
        std::string row;
    } cases[] = {
        {Route::accounts(), "accounts"},
        {Route::home(), "accounts"},
        {Route::platform("anything"), "accounts"},
        {Route::folder("global"), "folder:global"},
        {Route::folder(listed), "folder:" + listed},
        {Route::folder("/not/listed"), ""},
        {Route::tools(), "tools"},
        {Route::activity(), "activity"},
        {Route::settings(), "settings"},
        {Route::agent(), "settings"},
        {Route::scan(), "settings"},
        {Route::varsets(), "settings"},
        {Route::varset("any-id"), "settings"},
    };
    for (const auto& c : cases) {
        hub().model().setRoute(c.route);
        EXPECT_EQ(sidebar().selectedRow().toStdString(), c.row) << c.row;
    }
    // The way back: a row's key is turned into a route, with the path taken from behind "folder:".
    sidebar().open("folder:global");
    EXPECT_EQ(hub().model().route(), Route::folder("global"));
    sidebar().open("tools");
    EXPECT_EQ(hub().model().route(), Route::tools());
}

TEST_F(SidebarTest, folderRowsStayTheSameRowsAcrossReloads) {
    KeyedListModel& folders = *sidebar().folders();
    ASSERT_EQ(folders.count(), 1);
    EXPECT_EQ(folders.get(0, "name").toString(), "project");
    EXPECT_EQ(folders.get(0, "tooltip").toString().toStdString(), LirmPaths::tilde(project().string()));
    // A persistent index follows its row when others are inserted and turns invalid if the row is
    // removed or the model reset. That tells a kept row from an equal one built anew.
    const QPersistentModelIndex row = folders.index(0);
    int resets = 0;
    int removals = 0;
    // Connected before the reload, so both the reload and the added folder are counted.
    QObject::connect(&folders, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&folders, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });

    hub().model().reload();
    // An earlier path joins in front; the project row is still the same row.
    const std::string first = (home.path() / "src/aaa").string();
    sidebar().addFolder(QString::fromStdString(first));
    ASSERT_EQ(folders.count(), 2);
    EXPECT_EQ(folders.get(0, "path").toString().toStdString(), first);
    EXPECT_TRUE(row.isValid());
    // The row moved from 0 to 1 when the new folder took its place in front.
    EXPECT_EQ(row.row(), 1);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(removals, 0);
    // The new folder is selected; adding it again is no error and selects it again.
    EXPECT_EQ(sidebar().selectedRow().toStdString(), "folder:" + first);
    // Leaves the folder first; otherwise the second addFolder could not show that it selects the
    // folder again.
    hub().model().setRoute(Route::activity());
    sidebar().addFolder(QString::fromStdString(first));
    EXPECT_EQ(folders.count(), 2);
    EXPECT_EQ(hub().model().route(), Route::folder(first));
    EXPECT_FALSE(hub().model().banner().has_value());
}

TEST_F(SidebarTest, autoApproveNoticeFollowsTheModeAndItsClock) {
    EXPECT_FALSE(sidebar().autoApproveShown());
    // An end one second in the past counts as off at once, with no step of the clock needed.
    hub().approvals().setAutoApprove(AutoApprove::until(clock->now() - 1s));
    EXPECT_FALSE(sidebar().autoApproveShown());
    hub().approvals().setAutoApprove(AutoApprove::session());
    EXPECT_TRUE(sidebar().autoApproveShown());
    EXPECT_EQ(sidebar().autoApproveText(), "Auto-approve on until Lirm quits");
    sidebar().stopAutoApprove();
    EXPECT_FALSE(sidebar().autoApproveShown());

    // 90 s left read "2 more min"; the text and the end redraw without anything else changing.
    hub().approvals().setAutoApprove(AutoApprove::until(clock->now() + 90s));
    EXPECT_EQ(sidebar().autoApproveText(), "Auto-approve on for 2 more min");
    // 59 s are left, which rounds up to 1 minute. The next step makes 91 s in all, one second past
    // the end.
    clock->advance(31s);
    EXPECT_EQ(sidebar().autoApproveText(), "Auto-approve on for 1 more min");
    clock->advance(60s);
    EXPECT_FALSE(sidebar().autoApproveShown());
}

TEST_F(SidebarTest, toolsRowCountsUpdates) {
    EXPECT_EQ(sidebar().toolsTrailing(), "");
    EXPECT_EQ(sidebar().toolsTooltip(), "Get and update CLIs");
    ToolCenter& tools = hub().toolCenter();
    int updatable = 0;
    // Each pass makes one tool look outdated and then asks updates() for the count, since a
    // catalog entry need not be one that updates. It stops at two, which is enough to check the
    // plural text.
    for (const ToolEntry& tool : tools.catalog()) {
        if (updatable == 2) {
            break;
        }
        tools.setInstalled(tool.id, "1.0.0");
        tools.setLatest(tool.id, "99.0.0");
        updatable = static_cast<int>(tools.updates().size());
    }
    ASSERT_EQ(updatable, 2) << "the catalog offers two tools that update";
    EXPECT_EQ(sidebar().toolsTrailing(), "2");
    EXPECT_EQ(sidebar().toolsTooltip(), "2 updates available");
}

TEST_F(SidebarTest, serverLineAndTerminalButton) {
    EXPECT_FALSE(sidebar().serverRunning());
    EXPECT_EQ(sidebar().serverStatus().toStdString(), hub().serverState());
    EXPECT_FALSE(sidebar().hasTerminalTabs());
    // The flag can be on with no tab open, so the steps below check the flag and the visible dock
    // separately.
    hub().model().setShowTerminals(true);
    EXPECT_TRUE(sidebar().showTerminals());
    // Without a tab the toggle does nothing.
    sidebar().toggleTerminals();
    EXPECT_TRUE(hub().model().showTerminals());
    // The dock needs an open tab as well as the flag.
    EXPECT_FALSE(content().dockShown());
}

TEST_F(SidebarTest, sidebarWidthAndAppearance) {
    // The step lies exactly at 860: one pixel less gives the narrow sidebar, and more width does
    // not widen it further.
    EXPECT_EQ(ContentViewState::sidebarWidth(859), 190);
    EXPECT_EQ(ContentViewState::sidebarWidth(860), 220);
    EXPECT_EQ(ContentViewState::sidebarWidth(1180), 220);
    const struct {
        const char* text;
        Palette::Scheme scheme;
    } cases[] = {{"dark", Palette::Scheme::Dark},
                 {"system", Palette::Scheme::System},
                 {"light", Palette::Scheme::Light},
                 {"", Palette::Scheme::Light},
                 {"Dark", Palette::Scheme::Light}};
    // Text is matched exactly, so "Dark" with a capital falls back to Light. The stored setting
    // still keeps the text as it was given.
    for (const auto& c : cases) {
        content().setAppearance(c.text);
        EXPECT_EQ(Palette::shared()->scheme(), c.scheme) << c.text;
        EXPECT_EQ(defaults.getString("appearance", "?"), c.text);
    }
    // The palette is shared beyond this test, so the last case's scheme must not carry over into
    // others.
    Palette::shared()->setScheme(Palette::Scheme::System);
}

TEST_F(SidebarTest, rootShowsTheMainLayoutOnceOnboardedOrWithAPlatform) {
    EXPECT_FALSE(content().onboarded());
    EXPECT_TRUE(content().showsMain()); // the fixture has a platform
    // Takes away the only reason for the main layout, as the user is not onboarded either.
    store->deletePlatform("fakecli");
    hub().model().reload();
    // Chosen when the window got its hub: the last platform going brings no onboarding back.
    EXPECT_TRUE(content().showsMain());
    content().setOnboarded(true);
    EXPECT_TRUE(content().showsMain());
    // Onboarding is also written to the defaults, where a later start can find it.
    EXPECT_TRUE(defaults.getBool("onboarded", false));
}

TEST_F(SidebarTest, pageOfTheRoute) {
    // The page says which view to show and the key which content: folders /a and /b share a page
    // but differ in key. A set id that does not exist falls back to the list, in page and key
    // alike.
    const struct {
        Route route;
        const char* page;
        const char* key;
    } cases[] = {
        {Route::home(), "accounts", "accounts"},
        {Route::platform("fakecli"), "accounts", "accounts"},
        {Route::varset("set-common"), "varset", "varset:set-common"},
        {Route::varset("gone"), "varsets", "varsets"},
        {Route::folder("/a"), "folder", "folder:/a"},
        {Route::folder("/b"), "folder", "folder:/b"},
        {Route::scan(), "scan", "scan"},
        {Route::tools(), "tools", "tools"},
    };
    for (const auto& c : cases) {
        hub().model().setRoute(c.route);
        EXPECT_EQ(content().page(), c.page);
        EXPECT_EQ(content().pageKey(), c.key);
    }
    // The set goes: its route now shows the list.
    hub().model().setRoute(Route::varset("set-common"));
    store->deleteVarSet("set-common");
    int routes = 0;
    // The model's route still names the deleted set, so the content has to raise its own signal
    // for the page to be read again. How often it does so is left open, hence "at least one".
    QObject::connect(&content(), &ContentViewState::routeChanged, [&] { ++routes; });
    hub().model().reload();
    EXPECT_GE(routes, 1);
    EXPECT_EQ(content().page(), "varsets");
}

TEST_F(SidebarTest, bannerAndAddAccountRequests) {
    // Banners do not queue: the second replaces the first, and dismissing it brings nothing back.
    hub().model().setBanner(std::string("first"));
    hub().model().setBanner(std::string("second"));
    EXPECT_EQ(content().banner(), "second");
    content().dismissBanner();
    EXPECT_EQ(content().banner(), "");

    content().requestAddAccount();
    const QString first = content().addAccountId();
    content().requestAddAccount("fakecli");
    EXPECT_FALSE(first.isEmpty());
    // Each request gets a new id, so a second one can be told from the first even while that is
    // still open. An empty id means that none is pending.
    EXPECT_NE(content().addAccountId(), first);
    EXPECT_EQ(content().addAccountPlatform(), "fakecli");
    content().clearAddAccount();
    EXPECT_EQ(content().addAccountId(), "");
}

} // namespace
} // namespace lirm
