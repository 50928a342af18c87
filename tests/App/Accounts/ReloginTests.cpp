/*
 * Checks logging an existing account in again, from the terminal tab to the stored result. A
 * relogin opens a tab that runs the platform's login command, then checks the login, writes a
 * verdict into the tab and updates the same account. The first test plays this through for several
 * outcomes, one after another on one hub; the second covers requests that must be refused before
 * anything opens. Platforms and accounts have to be added before the relogin, and input is typed
 * only once the tab is there.
 */
#include "App/Accounts/Relogin.hpp"

#include "App/Accounts/AccountFolders.hpp"
#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Model/TaskTestSupport.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::tabShows;

// Adds accounts that look as if they had been logged in before, so that a test can tell what a
// relogin changes from what it leaves alone.
class ReloginTest : public test::LoginHubTest {
protected:
    // An account of the platform with its own folder, logged in as `identity` once.
    Account seed(const PlatformManifest& manifest, const std::string& id,
                 std::optional<std::string> identity) {
        // The display part is "work" for every account, so tabs and audit entries name it as
        // platform/work, for example "p1/work".
        Account account = test::makeAccount(id, manifest.name, "work", test::at("2025-03-01T00:00:00Z"));
        account.configDir = AccountFolders::makeAccountFolder(manifest, id).string();
        account.identity = identity;
        account.alias = "w" + id;
        // Verified even without an identity, so a failed check is visible as a change of status.
        account.status = AccountStatus::verified;
        if (identity) {
            // Only an account with an identity gets a session file; the others start as never
            // logged in.
            test::writeFile(fs::path(account.configDir) / "session", *identity + "\n");
        }
        addAccount(account);
        return account;
    }

    // Waits for the relogin call to finish, which happens once the tab is open and not when the
    // login ends. Errors thrown by the call reach the test through here.
    void relogin(const std::string& id) { test::finish(Relogin::relogin(hub(), id)); }
};

TEST_F(ReloginTest, TheLoginRunsInPlaceAndTheVerdictGoesIntoTheTab) {
    // Set in the application's environment to prove that it does not reach the login command,
    // which has to report the token as unset.
    home.env().set("FAKELOGIN_TOKEN", "token-of-the-application-77c2");
    struct Case {
        std::string label;
        std::optional<std::string> identity;
        std::optional<std::string> typed;
        // The check of this case's platform, when not the fake CLI's own.
        std::optional<std::string> check;
        std::string verdict;
        AccountStatus status;
        // The identity expected in the stored account. For the case that removes its account, this
        // and the status are not compared.
        std::optional<std::string> identityAfter;
        bool removeMeanwhile = false;
    };
    const std::string again = "Logged in again. You can close this tab.";
    const std::string still = "Still not logged in. Try again.";
    // The verdict follows the check and not the login command. A check that can't reach the
    // network proves nothing, so the account stays verified with its old identity although a new
    // one was typed. A check that finds nobody logged in turns the status to failed.
    const std::vector<Case> cases = {
        {"a new login", "old@example.com", "new@example.com", std::nullopt, again, AccountStatus::verified,
         "new@example.com"},
        {"a login the user ended with Ctrl-C", std::nullopt, "cancel", std::nullopt, again,
         AccountStatus::verified, "cancel"},
        {"nobody logged in", std::nullopt, "", std::nullopt, still, AccountStatus::failed, std::nullopt},
        {"no network", "old@example.com", "new@example.com",
         "echo 'request to https://api.example.com failed, reason: getaddrinfo ENOTFOUND'; exit 1",
         "Could not check the login. Check your internet, then click Check login.", AccountStatus::verified,
         "old@example.com"},
        {"the account went meanwhile", "old@example.com", "new@example.com", std::nullopt, still,
         AccountStatus::verified, std::nullopt, true},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one hub, so each gets its own platform and account, "p1" with "acc-1"
        // and so on, and can't pick up what an earlier case left behind.
        const std::string n = std::to_string(++serial);
        PlatformManifest manifest = test::fakeLoginManifest(std::nullopt, "p" + n);
        // The command first prints what it sees of its environment. The "-unset" form prints
        // "unset" only if the variable does not exist, so an emptied token would be noticed. The
        // blanks around the command show that padding does no harm.
        manifest.login = "  print -r -- \"seen: token=${FAKELOGIN_TOKEN-unset} active=$LIRM_ACTIVE "
                         "bypass=$LIRM_BYPASS\"; fakelogin login \t";
        if (c.check) {
            manifest.check = c.check;
        }
        addPlatform(manifest);
        const Account before = seed(manifest, "acc-" + n, c.identity);

        relogin(before.id);
        TerminalTab* tab = latestTab();
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(tab->title(), "Log in again: p" + n + "/work");
        // Without a known identity the tab falls back to the account's name, so the third case
        // reads "Log in as work."
        EXPECT_TRUE(tabShows(tab, "[lirm] Log in as " + c.identity.value_or("work") + ". This updates p" + n +
                                      "/work in place."));
        EXPECT_TRUE(hub().model().showTerminals());
        // The newest audit entry is at the front. At this point it is the relogin itself, recorded
        // when the tab opens and without the command that was run.
        const AuditEntry started = hub().model().audit().front();
        EXPECT_EQ(started.action, "account.relogin");
        EXPECT_EQ(started.caller, Caller::user);
        EXPECT_EQ(started.accounts, std::vector<std::string>{"p" + n + "/work"});
        EXPECT_EQ(started.decision, "ok");
        EXPECT_FALSE(started.command.has_value());

        // The login is still waiting for input here, so the account disappears between the start
        // and the verdict.
        if (c.removeMeanwhile) {
            store->deleteAccount(before.id);
            hub().model().reload();
        }
        type(tab, *c.typed);
        ASSERT_TRUE(runPastPauses([&] { return tabShows(tab, "[lirm] " + c.verdict); }))
            << tab->view()->screenText();
        EXPECT_TRUE(tabShows(tab, "seen: token=unset active=1 bypass=1")) << tab->view()->screenText();
        if (c.removeMeanwhile) {
            // The late result must not bring the deleted account back.
            EXPECT_FALSE(hub().model().account(before.id).has_value());
            continue;
        }

        const std::optional<Account> after = hub().model().account(before.id);
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->status, c.status);
        EXPECT_EQ(after->identity, c.identityAfter);
        // Name, alias and folder must be what they were: a relogin updates the account in place
        // and does not create another.
        EXPECT_EQ(after->name, before.name);
        EXPECT_EQ(after->alias, before.alias);
        EXPECT_EQ(after->configDir, before.configDir);
        // The check adds its own entry after the relogin's, so the front has moved on to
        // "account.verify".
        EXPECT_EQ(hub().model().audit().front().action, "account.verify");
        EXPECT_EQ(hub().model().audit().front().caller, Caller::user);
    }
}

// Covers an unknown account, one whose platform is missing, a missing and a blank login command,
// and an isolation setting that is rejected.
TEST_F(ReloginTest, ARefusedReloginOpensNothing) {
    PlatformManifest none = test::fakeLoginManifest(std::nullopt, "none");
    none.displayName = "Tokens Only";
    none.login = std::nullopt;
    PlatformManifest blank = test::fakeLoginManifest(std::nullopt, "blank");
    blank.displayName = "Blank CLI";
    blank.login = "  \t";
    PlatformManifest unsafe = test::fakeLoginManifest(std::nullopt, "unsafe");
    // The variable name contains shell syntax, so it can't be a plain name and the relogin must
    // fail before a command is built into a tab.
    unsafe.isolation.env = "CONFIG;touch pwned";
    addPlatform(none);
    addPlatform(blank);
    addPlatform(unsafe);
    seed(none, "acc-none", std::nullopt);
    seed(blank, "acc-blank", std::nullopt);
    seed(unsafe, "acc-unsafe", std::nullopt);
    // Its platform is never added. The error is the same as for an unknown account id.
    Account orphan = test::makeAccount("acc-orphan", "gone", "work", test::at("2025-03-01T00:00:00Z"));
    addAccount(orphan);

    struct Case {
        std::string id;
        ServiceError::Kind kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no-such-account", ServiceError::Kind::notFound, "Not found: account"},
        {"acc-orphan", ServiceError::Kind::notFound, "Not found: account"},
        {"acc-none", ServiceError::Kind::invalid,
         "Tokens Only has no login command. Add an API key instead."},
        {"acc-blank", ServiceError::Kind::invalid, "Blank CLI has no login command. Add an API key instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        try {
            relogin(c.id);
            // Reached only if nothing was thrown; without it, a relogin that wrongly succeeds
            // would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Kept out of the table because it throws another type than ServiceError.
    EXPECT_THROW(relogin("acc-unsafe"), IsolationError);
    // Checked once after all five refusals: none may have opened a tab or left an audit entry.
    EXPECT_TRUE(hub().terminals().tabs().empty());
    EXPECT_TRUE(hub().model().audit().empty());
}

} // namespace
} // namespace lirm
