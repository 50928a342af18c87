/*
 * Drives terminal logins against a hub with a fake CLI and compares what each leaves behind in the
 * job, the stored accounts, the account folder, the tab, the audit and the log. A login has two
 * halves: the first opens a tab and returns a running job; the second, once the tab's shell has
 * ended, runs the check command and saves the account or, if the login is not confirmed, deletes
 * its folder. Where the CLI prompts, a test must type into the tab or close it before it waits for
 * the job.
 */
#include "App/Accounts/LoginFlow.hpp"

#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QPointer>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runFor;
using test::runUntil;
using test::tabShows;

class LoginFlowTest : public test::LoginHubTest {
protected:
    // Returns once the request has gone through, so the job can still be running. The hub's job
    // list owns it. A refused request throws out of here instead of returning null.
    Job* start(const std::string& platform, std::optional<std::string> name = std::nullopt,
               std::optional<std::string> alias = std::nullopt, Caller caller = Caller::user,
               RequestContext context = {}) {
        return test::finish(LoginFlow::startLogin(hub(), platform, std::move(name), std::move(alias), caller,
                                                  std::move(context)));
    }

    // Matches by reference, such as "fl/main". A failed job has no reference, and an empty
    // optional equals no string, so the search then ends in nullopt.
    std::optional<Account> accountOf(const Job* job) {
        for (const Account& account : hub().model().accounts()) {
            if (job->accountRef() == account.ref()) {
                return account;
            }
        }
        return std::nullopt;
    }
};

TEST_F(LoginFlowTest, AConfirmedLoginInTheTabBecomesAVerifiedAccountInItsOwnFolder) {
    addPlatform(test::fakeLoginManifest());
    Job* job = start("Fake Login");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind(), "login");
    EXPECT_EQ(job->platform(), "fl");
    // The fake CLI is waiting for a user name, so the job cannot finish before something is typed
    // further down.
    EXPECT_EQ(job->state(), JobState::running);
    EXPECT_EQ(job->message(), "Waiting for the user to finish Fake Login login in the Lirm terminal.");
    EXPECT_EQ(hub().jobs().get(job->id()), job);
    EXPECT_TRUE(hub().model().showTerminals());

    TerminalTab* tab = latestTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->title(), "Fake Login login");
    const std::vector<fs::path> folders = accountFolders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path folder = folders[0];
    EXPECT_EQ(folder.parent_path(), supportFolder / "accounts" / "fl");
    EXPECT_TRUE(tabShows(tab, "[lirm] Log in below. This account gets its own folder: " +
                                  LirmPaths::tilde(folder.string())));

    const std::vector<AuditEntry> started = entries("account.login.start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].caller, Caller::user);
    EXPECT_EQ(started[0].command, "fakelogin login");
    EXPECT_EQ(started[0].detail, "fl");
    EXPECT_TRUE(started[0].accounts.empty());
    EXPECT_EQ(started[0].decision, "ok");

    type(tab, "Ada.Lovelace@example.com");
    ASSERT_TRUE(waitUntilFinished(job)) << tab->view()->screenText();
    ASSERT_EQ(job->state(), JobState::succeeded) << job->message() << "\n" << job->output();

    // The CLI wrote its login where the account's folder was handed to it.
    EXPECT_EQ(test::readFile(folder / "session"), "Ada.Lovelace@example.com\n");
    const std::optional<Account> account = accountOf(job);
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->name, "ada-lovelace");
    EXPECT_EQ(account->identity, "Ada.Lovelace@example.com");
    EXPECT_EQ(account->fields, (std::map<std::string, std::string>{{"email", "Ada.Lovelace@example.com"}}));
    EXPECT_EQ(account->configDir, folder.string());
    EXPECT_EQ(account->status, AccountStatus::verified);
    EXPECT_TRUE(account->verifiedAt.has_value());
    EXPECT_TRUE(account->enabled);
    EXPECT_FALSE(account->isDefault);
    EXPECT_EQ(account->policy, (Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt}));
    EXPECT_EQ(job->identity(), "Ada.Lovelace@example.com");
    EXPECT_EQ(job->output(), "Logged in as Ada.Lovelace@example.com\n");
    std::string summary = "Saved fl/ada-lovelace (Ada.Lovelace@example.com)";
    // No alias was asked for, but the account may have been given one, so the expected text
    // follows what was stored.
    if (account->alias) {
        summary += ", alias " + *account->alias;
    }
    EXPECT_EQ(job->message(), summary + ".");
    EXPECT_TRUE(tabShows(tab, "[lirm] Login finished. Running: fakelogin whoami"));
    EXPECT_TRUE(tabShows(tab, "[lirm] " + summary + ". You can close this tab."));

    const std::vector<AuditEntry> done = entries("account.login");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].accounts, std::vector<std::string>{"fl/ada-lovelace"});
    EXPECT_EQ(done[0].decision, "ok");
    // A confirmed login records neither exit code nor detail; a failed one carries both, as the
    // next test expects.
    EXPECT_FALSE(done[0].exitCode.has_value());
    EXPECT_FALSE(done[0].detail.has_value());

    const std::vector<std::string> lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO login start fl job " + job->id() + " by user"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO login fl job " + job->id() + " exited 0"),
              lines.end());
}

// What the login command's exit and the check's verdict decide; every unconfirmed login
// leaves no folder and no account behind.
TEST_F(LoginFlowTest, OnlyALoggedInCheckWithACleanExitOrAnIdentityConfirmsTheLogin) {
    // With nullopt in typed nothing goes to the tab, while an empty string is still sent to it.
    struct Case {
        std::string label;
        std::optional<std::string> login;
        std::optional<std::string> check;
        std::optional<std::string> typed;
        // Empty when the login is confirmed.
        std::string failure;
        // Must be set wherever failure is, because the log assertion dereferences it. 127 is the
        // shell's exit code for a command it cannot find.
        std::optional<std::int32_t> checkExit = std::nullopt;
    };
    // An identity from the check outweighs a failed login: "cancel" ends with exit 130, yet whoami
    // still names someone. Without an identity both exits must be 0, so "exit 1" with check "true"
    // fails and "exit 0" with "true" passes. Output saying that nobody is logged in fails despite
    // two zeros.
    const std::vector<Case> cases = {
        {"nobody typed in", "fakelogin login", "fakelogin whoami", "",
         "Login did not complete (login exit 1, check exit 1).", 1},
        {"exit 0 but the check says logged out", "true", "echo 'Note: YOU ARE NOT LOGGED IN.'", std::nullopt,
         "Login did not complete (login exit 0, check exit 0).", 0},
        {"exit 130 with an identity", "fakelogin login", "fakelogin whoami", "cancel", ""},
        {"exit 1 without an identity", "exit 1", "true", std::nullopt,
         "Login did not complete (login exit 1, check exit 0).", 0},
        {"exit 0 without an identity", "exit 0", "true", std::nullopt, ""},
        {"no check command", "  true \t", std::nullopt, std::nullopt, ""},
        {"a check that cannot run", "true", "no-such-command-here", std::nullopt,
         "Login did not complete (login exit 0, check exit 127).", 127},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own platform, p1 to p7, so accounts and folders from an earlier case
        // cannot affect the assertions of a later one.
        PlatformManifest manifest = test::fakeLoginManifest(std::nullopt, "p" + std::to_string(++serial));
        manifest.displayName = "Case " + std::to_string(serial);
        manifest.login = c.login;
        manifest.check = c.check;
        addPlatform(manifest);

        Job* job = start(manifest.name);
        TerminalTab* tab = latestTab();
        // This is the platform's folder, one level above the account's. It has to outlive a failed
        // login, since fs::is_empty throws for a path that does not exist.
        const fs::path folder = supportFolder / "accounts" / manifest.name;
        if (c.typed) {
            type(tab, *c.typed);
        }
        ASSERT_TRUE(waitUntilFinished(job)) << tab->view()->screenText();
        const std::vector<AuditEntry> done = entries("account.login");
        // The first entry has to belong to the current case even after several logins, so the code
        // below relies on entries coming newest first.
        ASSERT_FALSE(done.empty());
        if (c.failure.empty()) {
            EXPECT_EQ(job->state(), JobState::succeeded) << job->message();
            EXPECT_TRUE(accountOf(job).has_value());
            EXPECT_EQ(done[0].decision, "ok");
            continue;
        }
        EXPECT_EQ(job->state(), JobState::failed);
        EXPECT_EQ(job->message(), c.failure);
        EXPECT_FALSE(job->accountRef().has_value());
        EXPECT_TRUE(hub().model().accounts(manifest.name).empty());
        EXPECT_TRUE(fs::is_empty(folder)) << "the account's folder is deleted";
        EXPECT_TRUE(tabShows(tab, "[lirm] Could not confirm the login. Nothing was saved."));
        EXPECT_EQ(done[0].decision, "error");
        // The entry carries the check's exit code, not the login's: for "exit 1" with check "true"
        // it is 0.
        EXPECT_EQ(done[0].exitCode, c.checkExit);
        EXPECT_EQ(done[0].detail, manifest.name);
        EXPECT_TRUE(done[0].accounts.empty());
        const std::vector<std::string> lines = logged();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "WARN login " + manifest.name + " not confirmed (check exit " +
                                std::to_string(*c.checkExit) + ")"),
                  lines.end());
    }
}

// With no check there is no identity to derive a name from, so the account is called main, and the
// clean exit of "true" alone confirms it.
TEST_F(LoginFlowTest, APlatformWithoutCheckIsConfirmedByTheCleanExitAndNamedMain) {
    PlatformManifest manifest = test::fakeLoginManifest();
    manifest.login = "true";
    manifest.check = std::nullopt;
    addPlatform(manifest);
    Job* job = start("fl");
    TerminalTab* tab = latestTab();
    ASSERT_TRUE(waitUntilFinished(job));
    ASSERT_EQ(job->state(), JobState::succeeded) << job->message();
    EXPECT_EQ(job->accountRef(), "fl/main");
    EXPECT_EQ(job->output(), "No check command set.");
    EXPECT_TRUE(tabShows(tab, "[lirm] Login finished. Running: (no check)"));
}

// Closing the tab ends the shell without an exit code, so the login exit reads "signal". The check
// still runs and decides: the first case has already stored its login and succeeds, the second is
// stopped at the prompt and fails.
TEST_F(LoginFlowTest, ClosingTheTabEndsTheLoginWithoutCodeAndWritesNothingMoreIntoIt) {
    PlatformManifest manifest = test::fakeLoginManifest();
    // Logged in by now, but the user closes the tab before the CLI gives up its terminal.
    manifest.login = "fakelogin login; sleep 100";
    addPlatform(manifest);
    PlatformManifest other = test::fakeLoginManifest(std::nullopt, "fl2");
    other.displayName = "Other";
    addPlatform(other);

    struct Case {
        std::string platform;
        std::optional<std::string> typed;
        JobState state;
    };
    for (const Case& c : {Case{"fl", "grace@example.com", JobState::succeeded},
                          Case{"fl2", std::nullopt, JobState::failed}}) {
        SCOPED_TRACE(c.platform);
        Job* job = start(c.platform);
        TerminalTab* tab = latestTab();
        if (c.typed) {
            type(tab, *c.typed);
            // The close must come after the CLI reports the login, otherwise the check could find
            // no session.
            ASSERT_TRUE(runUntil([&] { return tabShows(tab, "Logged in."); }));
        } else {
            ASSERT_TRUE(runUntil([&] { return tabShows(tab, "User:"); }));
        }
        // Becomes null when the tab is deleted, which can happen while the job is awaited; the raw
        // pointer must not be used after that.
        QPointer<TerminalTab> weak(tab);
        const std::string before = test::tabText(tab);
        hub().terminals().close(tab);
        // Still there until its deferred deletion; the check must not start inside the close.
        EXPECT_EQ(test::tabText(tab), before);
        ASSERT_TRUE(waitUntilFinished(job));
        EXPECT_EQ(job->state(), c.state) << job->message();
        if (c.state == JobState::failed) {
            EXPECT_EQ(job->message(), "Login did not complete (login exit signal, check exit 1).");
        } else {
            EXPECT_EQ(job->identity(), "grace@example.com");
        }
        if (weak) {
            EXPECT_EQ(test::tabText(weak), before) << "no banner line goes into a closed tab";
        }
        const std::vector<std::string> lines = logged();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "INFO login " + c.platform + " job " + job->id() + " exited signal"),
                  lines.end());
    }
}

// Calls the second half directly with a tab that was not handed to the terminal manager, so the
// result does not depend on when a real tab is deleted.
TEST_F(LoginFlowTest, TheSecondHalfWritesNothingIntoATabTheManagerNoLongerHas) {
    const PlatformManifest manifest = test::fakeLoginManifest();
    addPlatform(manifest);
    const fs::path dir = supportFolder / "accounts/fl/acc-closed";
    // The folder exists but holds no session, so the check exits 1 and the login fails although
    // the login exit passed in is 0.
    fs::create_directories(dir);
    Job* job = hub().jobs().add(std::make_unique<Job>("login", "fl"));
    TerminalTab closed("Fake Login login");
    test::finish(
        LoginFlow::finishLogin(hub(),
                               LoginFlow::PendingLogin{job, manifest, "acc-closed", dir, std::nullopt,
                                                       std::nullopt, Caller::user, std::nullopt},
                               0, &closed));
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_EQ(job->message(), "Login did not complete (login exit 0, check exit 1).");
    EXPECT_EQ(test::tabText(&closed), "");
    EXPECT_FALSE(fs::exists(dir));
}

// The folder is kept here because the login itself was confirmed and the CLI's session is in it;
// only an unconfirmed login loses its folder.
TEST_F(LoginFlowTest, AnAccountThatCannotBeSavedFailsTheJobAndKeepsTheFolder) {
    addPlatform(test::fakeLoginManifest());
    Job* job = start("fl");
    TerminalTab* tab = latestTab();
    // Installed after the request and before the typing, so the login starts normally and only the
    // later insert of the account aborts. The trigger is stored in the database file and therefore
    // also applies to the hub's own connection.
    test::RawDatabase(home.path() / "lirm.sqlite")
        .exec(
            "CREATE TRIGGER full_disk BEFORE INSERT ON account BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    type(tab, "kept@example.com");
    ASSERT_TRUE(waitUntilFinished(job));
    EXPECT_EQ(job->state(), JobState::failed);
    EXPECT_NE(job->message().find("disk full"), std::string::npos) << job->message();
    EXPECT_TRUE(tabShows(tab, "[lirm] Saving failed: " + job->message()));
    EXPECT_TRUE(hub().model().accounts().empty());
    EXPECT_EQ(accountFolders().size(), 1u);
    // Neither an "ok" nor an "error" entry is written when saving fails.
    EXPECT_TRUE(entries("account.login").empty());
}

TEST_F(LoginFlowTest, ARefusedRequestMakesNoFolderJobOrTab) {
    PlatformManifest blank = test::fakeLoginManifest(std::nullopt, "blank");
    blank.displayName = "Blank CLI";
    // Spaces and tabs alone count as no command and give the same message as the nullopt below.
    blank.login = " \t ";
    PlatformManifest none = test::fakeLoginManifest(std::nullopt, "none");
    none.displayName = "Tokens Only";
    none.login = std::nullopt;
    // A variable name that cannot be written into a shell line.
    PlatformManifest unsafe = test::fakeLoginManifest(std::nullopt, "unsafe");
    unsafe.isolation.env = "CONFIG;touch pwned";
    addPlatform(test::fakeLoginManifest());
    addPlatform(blank);
    addPlatform(none);
    addPlatform(unsafe);

    struct Case {
        std::string platform;
        std::optional<std::string> name;
        ServiceError::Kind kind;
        std::string message;
    };
    const std::string badName = "Account names cannot contain spaces, / or :.";
    // Names are refused for a space, a slash or a colon, and also for length: 49 letters contain
    // no forbidden character but get the same message.
    const std::vector<Case> cases = {
        {"nope", std::nullopt, ServiceError::Kind::notFound, "Not found: platform nope"},
        {"blank", std::nullopt, ServiceError::Kind::invalid,
         "Blank CLI has no login command. Set one, or paste a token instead."},
        {"Tokens Only", std::nullopt, ServiceError::Kind::invalid,
         "Tokens Only has no login command. Set one, or paste a token instead."},
        {"fl", "my work", ServiceError::Kind::invalid, badName},
        {"fl", "gh/work", ServiceError::Kind::invalid, badName},
        {"fl", "work:full", ServiceError::Kind::invalid, badName},
        {"fl", std::string(49, 'a'), ServiceError::Kind::invalid, badName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform + " " + c.name.value_or("-"));
        try {
            start(c.platform, c.name);
            ADD_FAILURE() << "no error";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // This refusal has a different exception type from those in the table, so it is tested apart
    // from them.
    EXPECT_THROW(start("unsafe"), IsolationError);
    // Checked once after the refusals, since anything one of them left behind would still be
    // there. The audit stays empty too, so a refused request is not recorded.
    EXPECT_TRUE(accountFolders().empty());
    EXPECT_TRUE(hub().jobs().jobs().empty());
    EXPECT_TRUE(hub().terminals().tabs().empty());
    EXPECT_TRUE(hub().model().audit().empty());
}

TEST_F(LoginFlowTest, TheWishedNameIsMadeUniqueAndAnAliasInUseOrHidingACommandIsDropped) {
    addPlatform(test::fakeLoginManifest());
    PlatformManifest gh("gh", "GitHub");
    addPlatform(gh);
    Account work = test::makeAccount("acc-work", "fl", "work", test::at("2025-03-01T00:00:00Z"));
    work.alias = "flw";
    addAccount(work);
    Account elsewhere = test::makeAccount("acc-gh", "gh", "main", test::at("2025-03-01T00:00:00Z"));
    elsewhere.alias = "taken";
    addAccount(elsewhere);

    struct Case {
        std::string name;
        std::string alias;
        std::string ref;
        // The alias the account keeps from the wish, when it keeps it.
        std::optional<std::string> kept;
    };
    // Order matters: "Work" is lowercased and collides with the existing fl/work, giving work-2,
    // so the next wish for "work" finds both taken and gets work-3. "taken" belongs to an account
    // of another platform, so aliases must be unique across platforms; "no good" contains a space.
    const std::vector<Case> cases = {
        {"Work", "flx", "fl/work-2", "flx"},
        {"work", "taken", "fl/work-3", std::nullopt},
        {"other", "no good", "fl/other", std::nullopt},
        // A shim that would hide a word of the shells, or a command on the login PATH.
        {"keyword", "if", "fl/keyword", std::nullopt},
        {"tool", "env", "fl/tool", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.alias);
        Job* job = start("fl", c.name, c.alias);
        type(latestTab(), "someone@example.com");
        ASSERT_TRUE(waitUntilFinished(job));
        ASSERT_EQ(job->state(), JobState::succeeded) << job->message();
        EXPECT_EQ(job->accountRef(), c.ref);
        const std::optional<Account> account = accountOf(job);
        ASSERT_TRUE(account.has_value());
        if (c.kept) {
            EXPECT_EQ(account->alias, c.kept);
        } else {
            // The account may get another alias in place of the refused one, so only the wished
            // text is ruled out, in the account and in the job's message.
            EXPECT_NE(account->alias, c.alias);
            EXPECT_EQ(job->message().find(", alias " + c.alias + "."), std::string::npos) << job->message();
        }
    }
}

// The caller argument says user while the context says ai; the context has to win in the log and
// in both audit entries.
TEST_F(LoginFlowTest, AnAgentsLoginIsLoggedAndRecordedAsTheAgents) {
    addPlatform(test::fakeLoginManifest());
    RequestContext context;
    context.caller = Caller::ai;
    context.agentName = "claude";
    Job* job = start("fakelogin", std::nullopt, std::nullopt, Caller::user, context);
    type(latestTab(), "agent@example.com");
    ASSERT_TRUE(waitUntilFinished(job));
    const std::vector<std::string> lines = logged();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO login start fl job " + job->id() + " by ai"),
              lines.end());
    for (const char* action : {"account.login.start", "account.login"}) {
        SCOPED_TRACE(action);
        const std::vector<AuditEntry> found = entries(action);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].caller, Caller::ai);
        EXPECT_EQ(found[0].agent, "claude");
    }
}

TEST_F(LoginFlowTest, TheTabLosesTheCredentialVariablesAndIsMarkedActive) {
    // Both variables are set in the application's environment first, so the tab can show "unset"
    // and 1 only if they were removed and overwritten on the way.
    home.env().set("FAKELOGIN_TOKEN", "token-of-the-application-9d1e");
    home.env().set("LIRM_ACTIVE", "0");
    PlatformManifest manifest = test::fakeLoginManifest();
    // ${X-unset} prints unset only when the variable does not exist, so a token that was merely
    // emptied would be noticed; ${X:+set} prints set only for a non-empty value. The blanks around
    // the command serve the trim check below, which expects the p of print first and the n of
    // login last.
    manifest.login = "  print -r -- \"seen: token=${FAKELOGIN_TOKEN-unset} active=$LIRM_ACTIVE "
                     "bypass=$LIRM_BYPASS config=${FAKELOGIN_CONFIG:+set}\"; fakelogin login\t";
    addPlatform(manifest);
    Job* job = start("fl");
    TerminalTab* tab = latestTab();
    type(tab, "env@example.com");
    ASSERT_TRUE(waitUntilFinished(job));
    EXPECT_TRUE(tabShows(tab, "seen: token=unset active=1 bypass=1 config=set")) << tab->view()->screenText();
    EXPECT_EQ(job->state(), JobState::succeeded) << job->message();
    const std::vector<AuditEntry> started = entries("account.login.start");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command->front(), 'p') << "the command is recorded trimmed";
    EXPECT_EQ(started[0].command->back(), 'n');
}

} // namespace
} // namespace lirm
