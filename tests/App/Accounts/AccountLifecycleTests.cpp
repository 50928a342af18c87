// One account's whole life through the hub, as the window and the agents' tools drive it:
// a login in a real terminal tab with the fake CLI, verification, a rename that the
// bindings follow, a login again in place, an update and the removal.
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/LoginFlow.hpp"
#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Accounts/Relogin.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::tabShows;

// Adds a typed login and a readable log to the login fixture, so that the single test below can
// check its steps and, at the end, the whole order in which they were recorded.
class AccountLifecycle : public test::LoginHubTest {
protected:
    // The actions of the activity log, oldest first.
    std::vector<std::string> actions() {
        // The model lists the newest entry first, as the check of front() after the removal shows;
        // inserting at the beginning turns that into the order of events. Each item is the action,
        // a space and the decision, such as "account.login error".
        std::vector<std::string> out;
        for (const AuditEntry& entry : hub().model().audit()) {
            out.insert(out.begin(), entry.action + " " + entry.decision);
        }
        return out;
    }

    // Runs one login from start to end: the job starts a terminal tab, the text is typed into the
    // latest tab, and the wait lasts until the job has finished. It returns the job whether it
    // succeeded or failed, so the caller checks the state.
    Job* login(const std::string& typed) {
        Job* job = test::finish(LoginFlow::startLogin(hub(), "fl", std::nullopt, std::nullopt, Caller::user));
        type(latestTab(), typed);
        EXPECT_TRUE(waitUntilFinished(job));
        return job;
    }
};

TEST_F(AccountLifecycle, AnAccountIsLoggedInVerifiedRenamedLoggedInAgainUpdatedAndRemoved) {
    addPlatform(test::fakeLoginManifest());
    const fs::path project = home.path() / "src/project";
    fs::create_directories(project);

    // A login that nobody finishes leaves nothing.
    Job* failed = login("");
    // An empty answer ends the job as failed, and neither the folder prepared for the login nor an
    // account may remain.
    EXPECT_EQ(failed->state(), JobState::failed);
    EXPECT_TRUE(accountFolders().empty());
    EXPECT_TRUE(hub().model().accounts().empty());

    Job* job = login("ada.lovelace@example.com");
    ASSERT_EQ(job->state(), JobState::succeeded) << job->message();
    ASSERT_EQ(hub().model().accounts().size(), 1u);
    const Account created = hub().model().accounts().front();
    // No name was given, so it comes from the part of the identity before the "@": ada.lovelace
    // becomes ada-lovelace. The binding below relies on this name.
    EXPECT_EQ(created.ref(), "fl/ada-lovelace");
    const fs::path folder = created.configDir;
    EXPECT_EQ(accountFolders(), std::vector<fs::path>{folder});

    const VerifyResult verified = test::finish(AccountVerification::verify(hub(), created.id, Caller::user));
    EXPECT_EQ(verified.outcome, CheckOutcome::loggedIn) << verified.output;
    EXPECT_EQ(verified.identity.identity, "ada.lovelace@example.com");

    // The value joins the account's name and the credential kind with a colon. The rename has to
    // replace the name and keep ":full".
    FolderOperations::saveBinding(hub(),
                                  FolderConfig(true, {{"fl", "ada-lovelace:full"}}, {}, {}, std::nullopt),
                                  project.string(), Caller::user);
    const Account renamed = AccountUpdate::updateAccount(hub(), created.id, Caller::user,
                                                         [](Account& account) { account.name = "ada"; });
    EXPECT_EQ(renamed.ref(), "fl/ada");
    EXPECT_EQ(FolderConfigLoader::own(project.string()).accounts.at("fl"), "ada:full");

    // This finishes once the tab is open, not once the login is done; the text typed below
    // completes it.
    test::finish(Relogin::relogin(hub(), created.id));
    TerminalTab* again = latestTab();
    EXPECT_EQ(again->title(), "Log in again: fl/ada");
    type(again, "ada@work.example.com");
    // Must be fatal: the account read next would still carry the old identity if the login had not
    // ended.
    ASSERT_TRUE(runPastPauses([&] { return tabShows(again, "Logged in again. You can close this tab."); }))
        << again->view()->screenText();
    // Read again because the earlier copies do not change with the model. A new identity leaves
    // the name and the folder alone, even though the first name was derived from an identity.
    const Account relogged = *hub().model().account(created.id);
    EXPECT_EQ(relogged.identity, "ada@work.example.com");
    EXPECT_EQ(relogged.name, "ada");
    EXPECT_EQ(relogged.configDir, folder.string());
    // The fake CLI's session file now holds the new identity, so the login happened in the
    // account's own folder and replaced the old session.
    EXPECT_EQ(test::readFile(folder / "session"), "ada@work.example.com\n");

    const Account updated =
        AccountUpdate::updateAccount(hub(), created.id, Caller::user, [](Account& account) {
            account.alias = "adax";
            account.isDefault = true;
        });
    EXPECT_EQ(updated.alias, "adax");
    EXPECT_TRUE(updated.isDefault);

    // The removal goes ahead although a folder still uses the account; the uses are returned as
    // lines such as "folder ~/src/project".
    const std::vector<std::string> usage = AccountUpdate::removeAccount(hub(), created.id, Caller::user);
    const std::string line = "folder " + LirmPaths::tilde(project.string());
    EXPECT_NE(std::find(usage.begin(), usage.end(), line), usage.end());
    EXPECT_FALSE(hub().model().account(created.id).has_value());
    EXPECT_FALSE(fs::exists(folder)) << "the account's own folder goes with it";
    EXPECT_EQ(FolderConfigLoader::own(project.string()).accounts.at("fl"), "ada:full")
        << "the binding stays, reported as a use";
    ASSERT_EQ(hub().model().audit().front().action, "account.remove");
    EXPECT_NE(hub().model().audit().front().detail.value_or("").find("was used by: " + line),
              std::string::npos);

    // The complete log, so an extra or missing entry fails too. The failed login leaves a start
    // and an error but no shims.install, the login in place records a verification of its own, and
    // the alias and the default flag changed in one call make a single account.update.
    EXPECT_EQ(actions(), (std::vector<std::string>{
                             "account.login.start ok",
                             "account.login error",
                             "account.login.start ok",
                             // The first account switches the shortcuts on.
                             "shims.install ok",
                             "account.login ok",
                             "account.verify ok",
                             "binding.set ok",
                             "account.update ok",
                             "account.relogin ok",
                             "account.verify ok",
                             "account.update ok",
                             "account.remove ok",
                         }));
}

} // namespace
} // namespace lirm
