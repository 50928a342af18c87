/*
 * Drives AccountUpdate::updateAccount and removeAccount through a hub, then reads the store, the
 * vault, the disk and the terminal sessions to see what changed and what stayed. AccountUpdateTest
 * adds a second platform with one account to the scenery of its base, and AccountRemovalTest
 * builds on that by giving acc-work more names and a login folder that may be deleted. Within a
 * test, direct writes to the store come before its first use of the hub; accounts changed later go
 * through saveAccount. Refusals are judged by error kind, exact sentence and an unchanged row,
 * accepted changes by the stored row and the audit entry.
 */
#include "App/Accounts/AccountUpdate.hpp"

#include "App/Accounts/AccountFolders.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;

class AccountUpdateTest : public RequestHubTest {
protected:
    AccountUpdateTest() {
        // A second platform, so that aliases and names can clash across platforms.
        store->savePlatform(
            Platform{PlatformManifest("othercli", "Other CLI", std::vector<std::string>{"ocli"}), false,
                     at("2025-03-01T12:00:00Z")});
        // Named work like the fakecli account acc-work, so a lookup that forgets the platform
        // would mix the two up.
        Account other = makeAccount("acc-other", "othercli", "work", at("2025-03-04T00:00:00Z"));
        other.alias = "ow";
        // Only the path is stored here; a test that needs the folder on disk creates it itself.
        other.configDir = (home.path() / "accounts/other").string();
        store->saveAccount(other);
    }

    // Runs `change` through updateAccount as the user and returns the account it gives back, which
    // tests compare with the stored row.
    Account update(const std::string& id, const std::function<void(Account&)>& change) {
        return AccountUpdate::updateAccount(hub(), id, Caller::user, change);
    }

    // Filters what store->audit(100) returns and keeps its order. Callers check the size before
    // front() where an empty result would otherwise be dereferenced.
    std::vector<AuditEntry> entries(const std::string& action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(100)) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Reads the row from the store and not from the hub's model, so it shows what was really
    // saved. An unknown id gives nullopt, which the removal tests use as proof that the row is
    // gone.
    std::optional<Account> stored(const std::string& id) {
        for (const Account& account : store->accounts()) {
            if (account.id == id) {
                return account;
            }
        }
        return std::nullopt;
    }
};

TEST_F(AccountUpdateTest, BrokenRulesAreRefusedWithTheirSentenceAndStoreNothing) {
    // acc-other's folder has to exist, so that the last case is about two accounts sharing a
    // folder and not about a missing one.
    fs::create_directories(home.path() / "accounts/other");
    writeFile(home.path() / "a-file", "x");
    struct Case {
        const char* label;
        std::function<void(Account&)> change;
        std::string message;
    };
    const std::string invalidName = "Account names cannot be empty or contain spaces, / or :.";
    // The expected sentences also fix how input is treated. The alias " OW\t" is trimmed and then
    // clashes with ow whatever its case, and the message quotes it as OW. Names clash without
    // regard to case too, and a name of 49 characters is already too long. Folder messages keep
    // the short ~ form.
    const std::vector<Case> cases = {
        {"empty name", [](Account& a) { a.name = " \t "; }, invalidName},
        {"space inside", [](Account& a) { a.name = "my work"; }, invalidName},
        {"slash", [](Account& a) { a.name = "a/b"; }, invalidName},
        {"colon", [](Account& a) { a.name = "a:b"; }, invalidName},
        {"too long", [](Account& a) { a.name = std::string(49, 'w'); }, invalidName},
        {"taken in other case", [](Account& a) { a.name = "PERSONAL"; }, "fakecli/PERSONAL already exists."},
        {"alias not a command name", [](Account& a) { a.alias = "f w"; },
         "Alias \"f w\" is not a valid command name."},
        {"alias with command substitution", [](Account& a) { a.alias = "$(touch pwned)"; },
         "Alias \"$(touch pwned)\" is not a valid command name."},
        {"alias with back-ticks", [](Account& a) { a.alias = "`id`"; },
         "Alias \"`id`\" is not a valid command name."},
        {"alias with a quote", [](Account& a) { a.alias = "f'w"; },
         "Alias \"f'w\" is not a valid command name."},
        {"alias with a new line", [](Account& a) { a.alias = "fw\nid"; },
         "Alias \"fw\nid\" is not a valid command name."},
        {"alias of another platform's account", [](Account& a) { a.alias = " OW\t"; },
         "Alias OW is already used."},
        {"alias equal to a binary", [](Account& a) { a.alias = "ocli"; }, "Alias ocli is a real tool name."},
        {"empty login folder", [](Account& a) { a.configDir = "  "; }, "The login folder cannot be empty."},
        {"missing login folder", [](Account& a) { a.configDir = "~/nowhere"; }, "~/nowhere is not a folder."},
        {"login folder is a file", [](Account& a) { a.configDir = "~/a-file"; }, "~/a-file is not a folder."},
        {"login folder of another account", [](Account& a) { a.configDir = "~/accounts/other"; },
         "othercli/work already uses ~/accounts/other."},
    };
    // Taken once before the loop: as each case must leave the row untouched, the same copy serves
    // for all of them.
    const Account before = *stored("acc-work");
    for (const Case& c : cases) {
        try {
            update("acc-work", c.change);
            // ADD_FAILURE does not leave the function, so one wrongly accepted case does not hide
            // the results of the cases after it.
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::invalid) << c.label;
            EXPECT_EQ(std::string(error.what()), c.message) << c.label;
        }
        // Stands after the try block so that the row is compared whether the change was refused or
        // accepted.
        EXPECT_EQ(*stored("acc-work"), before) << c.label;
    }
    // A refused change must leave no trace in the activity log either.
    EXPECT_TRUE(entries("account.update").empty());
}

TEST_F(AccountUpdateTest, AcceptedChangesAreTrimmedSavedAndRecorded) {
    Account saved = update("acc-other", [](Account& a) {
        a.name = "  personal\t"; // personal exists on fakecli only
        a.alias = "FAKECLI";     // fakecli is a binary, FAKECLI is not
    });
    EXPECT_EQ(saved.name, "personal");
    EXPECT_EQ(saved.alias, "FAKECLI");
    EXPECT_EQ(stored("acc-other")->name, "personal");

    // An alias of nothing but white space removes the alias: it is stored as nullopt, not as an
    // empty string.
    saved = update("acc-other", [](Account& a) { a.alias = " \t "; });
    EXPECT_EQ(saved.alias, std::nullopt);
    EXPECT_EQ(stored("acc-other")->alias, std::nullopt);
    // The test never reloads the model itself, so this holds only if the update brings the model
    // up to date along with the store.
    EXPECT_EQ(hub().model().account("acc-other")->alias, std::nullopt);

    const auto recorded = entries("account.update");
    // Fatal on purpose, because front() on an empty vector below would be undefined.
    ASSERT_EQ(recorded.size(), 2u);
    // The entry carries the account's name after the change: the account was called work before
    // the first update.
    EXPECT_EQ(recorded.front().accounts, std::vector<std::string>{"othercli/personal"});
    EXPECT_EQ(recorded.front().decision, "ok");
    EXPECT_EQ(recorded.front().caller, Caller::user);
}

TEST_F(AccountUpdateTest, AnAgentsUpdateIsRecordedAsTheAgents) {
    RequestContext context;
    context.caller = Caller::ai;
    context.agentName = "Claude Code";
    // The caller argument says user while the context says ai; the entry must follow the context,
    // and take the agent's name from it.
    AccountUpdate::updateAccount(
        hub(), "acc-work", Caller::user, [](Account&) {}, context);
    const auto recorded = entries("account.update");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.front().caller, Caller::ai);
    EXPECT_EQ(recorded.front().agent, "Claude Code");
}

TEST_F(AccountUpdateTest, ACaseOnlyRenameFollowsIntoTheBindings) {
    // The binding carries a kind after the colon. The rename may replace only the part before it,
    // so work:read-only has to become Work:read-only.
    store->saveGlobalBinding(FolderConfig(true, {{"fakecli", "work:read-only"}}, {}, {}, std::nullopt));
    // The new name equals the old one when case is ignored, so the check for taken names must not
    // count the account itself.
    const Account saved = update("acc-work", [](Account& a) { a.name = "Work"; });
    EXPECT_EQ(saved.name, "Work");
    EXPECT_EQ(store->globalBinding().accounts.at("fakecli"), "Work:read-only");
    // This folder is bound by a file, and the rename is what puts an entry for it into the store.
    // The next test shows that without a rename there is none.
    EXPECT_EQ(store->folderBindings().at(project().string()).accounts.at("fakecli"), "Work");
    EXPECT_EQ(entries("account.update").front().accounts, std::vector<std::string>{"fakecli/Work"});
}

TEST_F(AccountUpdateTest, AnUnchangedUpdateStillSavesAndRecords) {
    const Account saved = update("acc-work", [](Account&) {});
    EXPECT_EQ(saved, *stored("acc-work"));
    EXPECT_EQ(entries("account.update").size(), 1u);
    // Nothing was renamed, so no binding was written for the file-bound folder.
    EXPECT_FALSE(store->folderBindings().contains(project().string()));
}

TEST_F(AccountUpdateTest, AGitIdentityFailureOnlyReachesTheBanner) {
    // A git configuration that cannot be read is never taken for an empty one.
    fs::create_directories(home.path() / ".gitconfig");
    hub();
    // Proves that building the hub raises no banner, so the one seen below comes from the update.
    ASSERT_EQ(hub().model().banner(), std::nullopt);
    update("acc-work", [](Account& a) { a.name = "job"; });
    EXPECT_EQ(stored("acc-work")->name, "job");
    EXPECT_NE(hub().model().banner(), std::nullopt);
    EXPECT_EQ(entries("account.update").size(), 1u);
    // Removal has to get through with the same unreadable git configuration.
    AccountUpdate::removeAccount(hub(), "acc-work", Caller::user);
    EXPECT_EQ(entries("account.remove").size(), 1u);
}

TEST_F(AccountUpdateTest, ANewDefaultClearsTheOtherDefaultsOfItsPlatformOnly) {
    // Makes the other platform's account a default as well, to show that clearing stops at the
    // platform's border.
    Account otherDefault = *stored("acc-other");
    otherDefault.isDefault = true;
    store->saveAccount(otherDefault);

    update("acc-work", [](Account& a) { a.isDefault = true; });
    EXPECT_TRUE(stored("acc-work")->isDefault);
    EXPECT_FALSE(stored("acc-personal")->isDefault);
    EXPECT_TRUE(stored("acc-other")->isDefault);

    // Staying the default changes nobody else.
    Account personal = *stored("acc-personal");
    // Puts two defaults on fakecli by hand. The rename below leaves both, which shows that the
    // others are cleared when an account becomes the default, not on each save of one that already
    // is.
    personal.isDefault = true;
    saveAccount(personal);
    update("acc-work", [](Account& a) { a.name = "work2"; });
    EXPECT_TRUE(stored("acc-personal")->isDefault);
}

TEST_F(AccountUpdateTest, ChoosingALoginFolderStoresItAbsolute) {
    fs::create_directories(home.path() / "logins/work");
    // The value is trimmed first and then ~ is replaced by the home folder, so " ~/logins/work\n"
    // ends up as the full path without the line break.
    const Account saved = update("acc-work", [](Account& a) { a.configDir = " ~/logins/work\n"; });
    EXPECT_EQ(saved.configDir, (home.path() / "logins/work").string());
    EXPECT_EQ(stored("acc-work")->configDir, saved.configDir);
}

TEST_F(AccountUpdateTest, MissingAccountAndAFailingChange) {
    // EXPECT_THROW checks only the type. The inner handler checks kind and text, then rethrows so
    // that the outer check still sees the exception.
    EXPECT_THROW(
        {
            try {
                update("nobody", [](Account&) {});
            } catch (const ServiceError& error) {
                EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
                EXPECT_EQ(std::string(error.what()), "Not found: account");
                throw;
            }
        },
        ServiceError);
    // An exception thrown by the change itself reaches the caller as it is, and the check at the
    // end shows that no update was recorded for it.
    EXPECT_THROW(update("acc-work", [](Account&) { throw Error("the sheet refused"); }), Error);
    EXPECT_THROW(AccountUpdate::removeAccount(hub(), "nobody", Caller::user), ServiceError);
    EXPECT_TRUE(entries("account.update").empty());
}

class AccountRemovalTest : public AccountUpdateTest {
protected:
    AccountRemovalTest() {
        // work's login folder is its own, below the support folder, with a read-only copy.
        Account work = *stored("acc-work");
        // Alias, identity and nickname are the further names by which a terminal pick can mean
        // this account; the session test uses each of them.
        work.alias = "fw";
        work.identity = "work@example.com";
        work.nicknames = {"job"};
        work.configDir = LirmPaths::accountDirectory("fakecli", "acc-work").string();
        store->saveAccount(work);
        fs::create_directories(work.configDir + "/config");
        // The suffix is appended to the string, so the read-only copy is a sibling of the login
        // folder and not inside it. Deleting the login folder alone would leave it behind.
        fs::create_directories(work.configDir + "-readonly");
        fs::create_directories(home.path() / "accounts/personal");
    }
};

TEST_F(AccountRemovalTest, DeletesTokensRowAndOwnFolderAndReportsWhereItWasUsed) {
    // Copied before the removal, because the row that holds the path is gone afterwards.
    const std::string folder = stored("acc-work")->configDir;
    const std::vector<std::string> lines = AccountUpdate::removeAccount(hub(), "acc-work", Caller::user);

    EXPECT_EQ(lines, std::vector<std::string>{"folder ~/src/project"});
    EXPECT_FALSE(stored("acc-work"));
    EXPECT_FALSE(hub().model().account("acc-work"));
    for (const Credential& credential : store->credentials()) {
        EXPECT_NE(credential.accountId, "acc-work");
    }
    EXPECT_EQ(vault->read("cred:cred-work"), std::nullopt);
    EXPECT_EQ(vault->read("cred:cred-personal"), personalToken);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(folder + "-readonly"));

    // The binding that still names it stays, and is what the entry reports.
    EXPECT_EQ(FolderConfigLoader::own(project().string()).accounts.at("fakecli"), "work");
    const auto recorded = entries("account.remove");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.front().accounts, std::vector<std::string>{"fakecli/work"});
    // The detail is built from the same line that removeAccount returned, with "was used by: " in
    // front.
    EXPECT_EQ(recorded.front().detail, "was used by: folder ~/src/project");
}

TEST_F(AccountRemovalTest, ALoginFolderOfTheUsersOwnStays) {
    AccountUpdate::removeAccount(hub(), "acc-personal", Caller::user);
    EXPECT_TRUE(fs::is_directory(home.path() / "accounts/personal"));
    const auto recorded = entries("account.remove");
    ASSERT_EQ(recorded.size(), 1u);
    // Nothing refers to acc-personal, so the detail is absent and not a sentence with an empty
    // list.
    EXPECT_EQ(recorded.front().detail, std::nullopt);
}

// The folder lies below the accounts root but also holds acc-work's login folder. Being below the
// root is therefore not reason enough to delete it: that would wipe the login of an account that
// stays.
TEST_F(AccountRemovalTest, AFolderSetToThePlatformsFolderDoesNotTakeTheOtherLoginsWithIt) {
    const fs::path platformFolder = LirmPaths::accountsRoot() / "fakecli";
    Account personal = *stored("acc-personal");
    personal.configDir = platformFolder.string();
    store->saveAccount(personal);

    AccountUpdate::removeAccount(hub(), "acc-personal", Caller::user);
    EXPECT_TRUE(fs::is_directory(stored("acc-work")->configDir + "/config"));
}

TEST_F(AccountRemovalTest, EveryTerminalPickThatResolvesToTheAccountGoes) {
    SessionStore& sessions = hub().sessions();
    const std::vector<std::pair<std::string, std::string>> picksOfWork = {
        {"lirm-00000001", "work"},
        {"lirm-00000002", "work:read-only"}, // as `lirm use` writes a pick with a kind
        {"lirm-00000003", "FW"},             // alias
        {"lirm-00000004", "job:full"},       // nickname
        {"lirm-00000005", "work@example.com"},
        {"lirm-00000006", "fakecli/work"},
        {"lirm-00000007", "acc-work"},
    };
    for (const auto& [id, value] : picksOfWork) {
        // Each session also picks work on othercli. That is a different account with the same
        // name, so removing fakecli's work must leave the pick alone.
        sessions.set(id, TerminalSession{{{"fakecli", value}, {"othercli", "work"}}, {"common"}, {}});
    }
    sessions.set("lirm-0000000a", TerminalSession{{{"fakecli", "personal:read-only"}}, {}, {}});
    // A look-alike name of another account of the platform is no pick of work.
    Account workshop = makeAccount("acc-workshop", "fakecli", "workshop", at("2025-03-05T00:00:00Z"));
    saveAccount(workshop);
    // workshop begins with work, so matching a pick by prefix would wrongly drop this one.
    sessions.set("lirm-0000000b", TerminalSession{{{"fakecli", "workshop"}}, {}, {}});

    const auto lines = AccountUpdate::removeAccount(hub(), "acc-work", Caller::user);

    for (const auto& [id, value] : picksOfWork) {
        const auto session = sessions.get(id);
        // The session itself must survive even though its fakecli pick is gone; the checks after
        // this line dereference it.
        ASSERT_TRUE(session) << id;
        EXPECT_FALSE(session->accounts.contains("fakecli")) << value;
        // The session's other choices stay.
        EXPECT_EQ(session->accounts.at("othercli"), "work") << value;
        EXPECT_EQ(session->varsets, std::vector<std::string>{"common"}) << value;
    }
    EXPECT_EQ(sessions.get("lirm-0000000a")->accounts.at("fakecli"), "personal:read-only");
    EXPECT_EQ(sessions.get("lirm-0000000b")->accounts.at("fakecli"), "workshop");
    // The usage report, taken before, named the sessions it now no longer has.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "terminal lirm-00000002"), lines.end());
}

} // namespace
} // namespace lirm::test
