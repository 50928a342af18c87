/*
 * Checks the model behind the setup sheet of one tool: its steps, the choice of an install method,
 * the accounts and the binding of a project folder. The step list and the saved note are first
 * checked as plain functions of their inputs. The other tests fill `catalog`, prepare the tool or
 * its accounts, and call open, which waits for the opening task. They then act on the sheet and
 * read its properties, which also follow later changes in the ToolCenter and the application
 * model.
 */
#include "App/Tools/Page/ToolSetupModel.hpp"

#include "App/Jobs/Job.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolTestSupport.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::brewMethod;
using test::scriptMethod;
using test::testTool;
using Step = ToolSetupModel::Step;

// In each step the first flag is done and the second is enabled. Step 2 is enabled by the install,
// but step 3 by having an account. So with the tool gone, one account and a saved binding, step 1
// is open again, step 2 is done but disabled, and step 3 is done and enabled. A tool without
// logins has two steps, and the install alone completes both.
TEST(ToolSetupSteps, FollowInstallAccountsAndTheSavedBinding) {
    const struct {
        const char* label;
        bool installed;
        bool accounts;
        int count;
        bool bound;
        std::vector<Step> steps;
    } cases[] = {
        {"a fresh tool with logins", false, true, 0, false,
         {{1, "Install", false, true, false}, {2, "Add your first account", false, false, false},
          {3, "Use it in a project (optional)", false, false, true}}},
        {"installed, no account yet", true, true, 0, false,
         {{1, "Installed", true, true, false}, {2, "Add your first account", false, true, false},
          {3, "Use it in a project (optional)", false, false, true}}},
        {"an account, not bound", true, true, 2, false,
         {{1, "Installed", true, true, false}, {2, "Accounts", true, true, false},
          {3, "Use it in a project (optional)", false, true, true}}},
        {"an account made while the tool went away", false, true, 1, true,
         {{1, "Install", false, true, false}, {2, "Accounts", true, false, false},
          {3, "Use it in a project (optional)", true, true, true}}},
        {"no logins, not installed", false, false, 0, false,
         {{1, "Install", false, true, false}, {2, "Ready", false, false, true}}},
        {"no logins, installed", true, false, 0, false,
         {{1, "Installed", true, true, false}, {2, "Ready", true, true, true}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolSetupModel::steps(c.installed, c.accounts, c.count, c.bound), c.steps) << c.label;
    }
    // The path ends in a slash, and the note still has to name the last folder, `api`, not an
    // empty text.
    EXPECT_EQ(ToolSetupModel::boundNoteFor("/home/u/src/api/", "gh", "github", "work"),
              "Saved. In api, gh uses github/work.");
}

class ToolSetupTest : public test::ToolCenterHubTest {
protected:
    ToolCenter& center() { return hub().toolCenter(); }

    // A sheet for the tool, opened, with the task on opening run to its end.
    std::unique_ptr<ToolSetupModel> open(const std::string& id) {
        auto sheet = std::make_unique<ToolSetupModel>();
        // The services and the tool id are set before start, because the opening task works with
        // both.
        sheet->setServices(&hub());
        sheet->setToolId(QString::fromStdString(id));
        sheet->start();
        // An EXPECT and not an ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns the sheet.
        EXPECT_TRUE(test::runUntil([&] { return sheet->opened(); }, 20s));
        return sheet;
    }

    // The tool id gh and its platform id github differ on purpose, so a test notices when one is
    // used for the other: commands show gh, accounts are filed under github.
    ToolEntry githubTool() {
        ToolEntry tool = testTool("gh", {brewMethod("gh")});
        tool.name = "GitHub CLI";
        tool.manifest = "github";
        return tool;
    }

    // Writes straight to the store, the platform before the accounts that name it, and then
    // reloads the model, which is how an already open sheet gets to see them.
    void addGitHub(const std::vector<std::string>& accounts) {
        store->savePlatform(
            Platform{*githubTool().platformManifest(std::nullopt), true, test::at("2025-03-01T00:00:00Z")});
        for (const std::string& name : accounts) {
            store->saveAccount(test::makeAccount("acc-" + name, "github", name, test::at("2025-03-02T00:00:00Z")));
        }
        hub().model().reload();
    }
};

TEST_F(ToolSetupTest, TheOpeningTaskPicksTheMethodAndFindsAToolInstalledElsewhere) {
    ToolEntry both = testTool("both", {brewMethod("both"), scriptMethod("curl -fsSL https://x.invalid | sh")});
    // A script method with no command: it counts as a method, so it is selected, but there is
    // nothing to run.
    ToolEntry bare = testTool("bare", {ToolInstall(ToolInstall::Via::script, std::nullopt, std::nullopt)});
    ToolEntry none = testTool("none", {});
    catalog = {both, bare, none, testTool("outside", {brewMethod("outside")})};

    auto sheet = open("both");
    EXPECT_EQ(sheet->method(), 1) << "without Homebrew the installer script comes first";
    EXPECT_TRUE(sheet->showsMethodPicker());
    EXPECT_EQ(sheet->command(), "curl -fsSL https://x.invalid | sh");
    EXPECT_TRUE(sheet->installEnabled());
    // The index refers to the order in the catalog entry, where brew is 0 and the script 1.
    // Choosing by hand overrides the pick made at opening.
    sheet->setMethod(0);
    EXPECT_EQ(sheet->command(), "brew install both");
    EXPECT_EQ(sheet->installLabel(), "Install Tool both");
    EXPECT_EQ(sheet->readyText(), "This tool has no login. Install it and it is ready.");

    auto empty = open("bare");
    EXPECT_EQ(empty->method(), 0);
    EXPECT_FALSE(empty->showsMethodPicker()) << "one method needs no picker";
    EXPECT_EQ(empty->command(), "");
    // The error is awaited because it need not be set yet when install returns.
    empty->install();
    ASSERT_TRUE(test::runUntil([&] { return !empty->error().isEmpty(); }));
    EXPECT_EQ(empty->error(), "Tool bare has no install command.");

    auto nothing = open("none");
    // With no method at all the index is -1, which also turns the install button off.
    EXPECT_EQ(nothing->method(), -1);
    EXPECT_FALSE(nothing->installEnabled());

    // Puts the tool in place without telling the center through setInstalled, so the sheet has to
    // find it by itself.
    installFake("outside", "3.1.4");
    auto found = open("outside");
    // open waits for `opened` alone; the tool may be found after that, so this is a wait of its
    // own.
    ASSERT_TRUE(test::runUntil([&] { return found->installed(); }));
    EXPECT_EQ(found->version(), "3.1.4");
    EXPECT_EQ(found->originLabel(), "Homebrew");
    EXPECT_EQ(found->steps()[1], (Step{2, "Ready", true, true, true}));
    EXPECT_EQ(found->readyText(), "Type `outside` in any terminal.");
    EXPECT_EQ(found->updateLabel(), "");
    EXPECT_FALSE(found->upToDate()) << "no newest version known yet";
    // The same open sheet is read again after each change: 3.2.0 against the installed 3.1.4
    // offers an update, while an equal 3.1.4 makes it up to date.
    center().setLatest("outside", "3.2.0");
    EXPECT_EQ(found->updateLabel(), "Update to 3.2.0");
    center().setLatest("outside", "3.1.4");
    EXPECT_TRUE(found->upToDate());
}

TEST_F(ToolSetupTest, SaveBindsTheFolderToThePickedAccountAndAFailedSaveGoesToTheBanner) {
    catalog = {githubTool()};
    // Both accounts get the same creation time and work is saved first, yet home is the one
    // preselected below.
    addGitHub({"work", "home"});
    center().setInstalled("gh", "2.40.0");
    const fs::path project = home.path() / "src/api";
    fs::create_directories(project);

    auto sheet = open("gh");
    EXPECT_EQ(sheet->account(), "home") << "the first account of the model's order";
    EXPECT_EQ(sheet->loginLabel(), "Add another");
    EXPECT_FALSE(sheet->loginPrimary());
    // An account is picked but no folder yet, and Save needs both.
    EXPECT_FALSE(sheet->saveEnabled());
    EXPECT_EQ(sheet->caption(), "In that folder, `gh` will always use this account.");

    sheet->setFolder(QString::fromStdString(project.string()));
    sheet->setAccount("work");
    ASSERT_TRUE(sheet->saveEnabled());
    sheet->bind();
    EXPECT_EQ(sheet->boundNote(), "Saved. In api, gh uses github/work.");
    EXPECT_TRUE(sheet->steps()[2].done);
    // Reads the configuration back from the folder itself, so the binding is proved on disk and
    // not just in the sheet.
    EXPECT_EQ(FolderConfigLoader::own(project.string()).accounts,
              (std::map<std::string, std::string>{{"github", "work"}}));

    // A second Save for the same folder replaces the github entry, since a folder holds one
    // account for each platform.
    sheet->setAccount("home");
    sheet->bind();
    EXPECT_EQ(sheet->boundNote(), "Saved. In api, gh uses github/home.");
    EXPECT_EQ(FolderConfigLoader::own(project.string()).accounts.at("github"), "home");

    // This folder is not created, so the Save fails. The note still tells of the last Save that
    // worked, and the message goes to the application's banner.
    const std::string gone = (home.path() / "src/gone").string();
    sheet->setFolder(QString::fromStdString(gone));
    sheet->bind();
    EXPECT_EQ(sheet->boundNote(), "Saved. In api, gh uses github/home.") << "the note stays";
    EXPECT_EQ(hub().model().banner(), "Not found: folder " + gone);
    EXPECT_EQ(sheet->error(), "") << "a failed Save is not the sheet's own error";

    sheet->setFolder("");
    EXPECT_FALSE(sheet->saveEnabled()) << "\"Pick a folder…\" has the empty value";
}

TEST_F(ToolSetupTest, AccountsFollowTheModelAndOnlyThoseAtOpeningArePreselected) {
    catalog = {githubTool()};
    center().setInstalled("gh", "2.40.0");
    auto sheet = open("gh");
    EXPECT_FALSE(sheet->platformExists());
    EXPECT_TRUE(sheet->canLogin()) << "no platform yet: the login adds it";
    // Without accounts the list still has one entry, a label with an empty value, so the picker is
    // not blank.
    EXPECT_EQ(sheet->accountOptions(),
              (QVariantList{QVariantMap{{"value", QString()}, {"label", QStringLiteral("Account")}}}));

    // The platform and its account arrive while the sheet is open, and the steps and options below
    // change without opening it again.
    addGitHub({"work"});
    EXPECT_TRUE(sheet->canLogin());
    EXPECT_TRUE(sheet->canPasteToken());
    EXPECT_EQ(sheet->steps()[1].title, "Accounts");
    EXPECT_TRUE(sheet->steps()[2].enabled);
    EXPECT_EQ(sheet->account(), "") << "an account added while the sheet is open is not picked";
    ASSERT_EQ(sheet->qmlAccounts().size(), 1);
    EXPECT_EQ(sheet->qmlAccounts()[0].toMap().value("name").toString(), "work");
}

TEST_F(ToolSetupTest, ALoginThatCannotStartShowsInTheSheetAfterThePlatformWasAdded) {
    ToolEntry keyed = testTool("keyed", {brewMethod("keyed")});
    keyed.account = JSONValue::parse(R"({"env": {"token": "KEYED_TOKEN"}, "login": ""})");
    catalog = {keyed};
    center().setInstalled("keyed", "1.0.0");
    auto sheet = open("keyed");
    ASSERT_TRUE(sheet->supportsAccounts());
    EXPECT_FALSE(sheet->canLogin()) << "the catalog names no login: no button for it";
    // Calls login directly although no button is offered, to reach the failure: the platform is
    // added first, then the start fails. Unlike a failed Save, this message belongs to the sheet's
    // own error.
    sheet->login();
    ASSERT_TRUE(test::runUntil([&] { return !sheet->error().isEmpty(); }));
    EXPECT_TRUE(sheet->platformExists()) << "the platform is added first, with the chosen install";
    // The platform takes its install command from the method selected in the sheet, here the brew
    // one.
    EXPECT_EQ(hub().model().platform("keyed")->manifest.install, "brew install keyed");
    EXPECT_NE(sheet->error().toStdString().find("has no login command"), std::string::npos)
        << sheet->error().toStdString();
    // The failed start leaves no job behind for the sheet to show.
    EXPECT_EQ(sheet->loginJob(), nullptr);
}

} // namespace
} // namespace lirm
