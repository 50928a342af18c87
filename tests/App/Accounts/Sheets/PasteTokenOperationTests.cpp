// The paste-token run against the real hub: the account, its key and the check on
// success, and on every failure nothing left behind (no account, no key row, no
// login folder), so that pressing Save again makes exactly one account.
#include "App/Accounts/Sheets/PasteTokenOperation.hpp"

#include "App/Accounts/AccountUpdate.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;

// Each test starts with the platform tokcli in the store and no account on it. The helpers look at
// the store, the disk and the model separately, because an undo has to reach all three.
class PasteTokenOperationTest : public RequestHubTest {
protected:
    PasteTokenOperationTest() { addTokenPlatform(); }

    // A platform whose check reports an e-mail identity once a key reached it.
    void addTokenPlatform(std::string check = "test -n \"$TOK_TOKEN\" && echo 'Logged in as Ada.Lovelace@example.com'") {
        // Saving under the same id again replaces the platform, which lets a test swap in its own
        // check. With the default one an empty TOK_TOKEN prints nothing and exits with an error,
        // so a verified account proves that the key arrived.
        store->savePlatform(
            Platform{PlatformManifest("tokcli", "Tok CLI", std::vector<std::string>{"tokcli"}, std::nullopt,
                                      std::nullopt, std::move(check), true, {{"token", "TOK_TOKEN"}}),
                     false, at("2025-03-01T12:00:00Z")});
    }

    // Runs the whole operation and returns its answer; an error comes out as an exception. The
    // shared flag is the abort flag, which stays false here.
    std::optional<Account> add(std::string name, std::string token, std::string kind = "full") {
        return finish(PasteTokenOperation::addAccount(
            hub(), PasteTokenOperation::Request{"tokcli", std::move(name), std::move(kind), std::move(token)},
            std::make_shared<bool>(false)));
    }

    std::vector<Account> tokAccounts() {
        std::vector<Account> found;
        // Read from the store rather than the model, so a row that was saved but not yet loaded is
        // found too.
        for (const Account& account : store->accounts()) {
            if (account.platform == "tokcli") {
                found.push_back(account);
            }
        }
        return found;
    }
    std::vector<Credential> credentialsOf(const std::string& accountId) {
        std::vector<Credential> found;
        for (const Credential& credential : store->credentials()) {
            if (credential.accountId == accountId) {
                found.push_back(credential);
            }
        }
        return found;
    }
    // The login folders made for the platform that are still there.
    std::vector<fs::path> folders() {
        std::vector<fs::path> found;
        const fs::path root = LirmPaths::accountsRoot() / "tokcli";
        // The platform's folder need not exist yet, and directory_iterator throws on a missing
        // path.
        if (fs::is_directory(root)) {
            for (const auto& entry : fs::directory_iterator(root)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    void expectNothingLeft() {
        EXPECT_TRUE(tokAccounts().empty());
        EXPECT_TRUE(folders().empty());
        EXPECT_TRUE(hub().model().accounts("tokcli").empty());
        // After a failure the id of the undone account is unknown, so leftover keys are found by
        // exclusion: any key that does not belong to the two accounts named here came from the
        // run.
        for (const Credential& credential : store->credentials()) {
            EXPECT_TRUE(credential.accountId == "acc-work" || credential.accountId == "acc-personal")
                << credential.accountId;
        }
    }
};

TEST_F(PasteTokenOperationTest, MakesTheAccountStoresTheTrimmedKeyAndNamesItAfterTheCheck) {
    struct Case {
        const char* name;
        std::string typed;
        std::string kind;
        std::string expectedName;
    };
    for (const Case& c : {Case{"no name", "  \t", "full", "ada-lovelace"},
                          Case{"typed name kept", " My Bot ", "read-only", "my-bot"}}) {
        SCOPED_TRACE(c.name);
        const auto account = add(c.typed, "  tok-123\r\n", c.kind);
        // The account is dereferenced from here on, so the test has to stop if there is none.
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(account->name, c.expectedName);
        EXPECT_EQ(account->status, AccountStatus::verified);
        EXPECT_TRUE(fs::is_directory(account->configDir));
        const auto credentials = credentialsOf(account->id);
        ASSERT_EQ(credentials.size(), 1u);
        EXPECT_EQ(credentials.front().kind, c.kind);
        EXPECT_EQ(credentials.front().role, "token");
        // Both ends are trimmed, including the "\r\n" that a paste can bring along.
        EXPECT_EQ(vault->read(credentials.front().vaultKey()), "tok-123");
        EXPECT_EQ(credentials.front().fingerprint, Hashing::fingerprint("tok-123"));
    }
    // The cases share one store, so the second account must not have replaced the first.
    EXPECT_EQ(tokAccounts().size(), 2u);
}

TEST_F(PasteTokenOperationTest, RefusesBeforeMakingAnything) {
    struct Case {
        const char* name;
        std::string token;
        const char* error;
    };
    for (const Case& c : {Case{"line breaks only", "\n\r\n", "The token is empty."},
                          Case{"spaces and a tab", "  \t ", "The token is empty."}}) {
        SCOPED_TRACE(c.name);
        try {
            add("", c.token);
            ADD_FAILURE() << "accepted";
        } catch (const ServiceError& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
        // Stricter than folders(), which also returns nothing for an empty platform folder: here
        // not even that one may exist.
        EXPECT_FALSE(fs::exists(LirmPaths::accountsRoot() / "tokcli"));
        expectNothingLeft();
    }

    hub();
    // The token is valid this time, which leaves the missing platform as the only reason to
    // refuse.
    store->deletePlatform("tokcli");
    hub().model().reload();
    try {
        add("", "tok-123");
        ADD_FAILURE() << "accepted";
    } catch (const ServiceError& error) {
        EXPECT_STREQ(error.what(), "Not found: platform tokcli");
    }
    expectNothingLeft();
}

// Each failure after the folder was made: what the run made is gone, the error is the
// cause's, and a second press, once the cause is gone, makes exactly one account.
TEST_F(PasteTokenOperationTest, AFailureUndoesWhatItMadeSoARetryLeavesOneAccount) {
    struct Case {
        const char* name;
        const char* trigger;
    };
    // The triggers stop the run at successive points: at the account row, at the key row with the
    // account already stored, and at the update after the check with both stored. Each later case
    // has more to undo.
    for (const Case& c : {
             Case{"account row refused", "CREATE TRIGGER broken BEFORE INSERT ON account "
                                         "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"},
             Case{"key row refused", "CREATE TRIGGER broken BEFORE INSERT ON credential "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"},
             // The check ran but could not store what it found.
             Case{"check cannot save", "CREATE TRIGGER broken BEFORE UPDATE ON account "
                                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"},
         }) {
        SCOPED_TRACE(c.name);
        hub();
        RawDatabase(home.path() / "lirm.sqlite").exec(c.trigger);
        // Two failing attempts in a row show that the first left nothing that would change how the
        // second one fails.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                add("", "tok-123");
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& error) {
                // Matched on the database's own text, so an error raised during the undo cannot
                // take the place of the cause.
                EXPECT_NE(std::string(error.what()).find("disk full"), std::string::npos) << error.what();
            }
            expectNothingLeft();
        }
        RawDatabase(home.path() / "lirm.sqlite").exec("DROP TRIGGER broken");
        // The same arguments as in the failed attempts, with only the trigger gone.
        ASSERT_TRUE(add("", "tok-123").has_value());
        EXPECT_EQ(tokAccounts().size(), 1u);
        EXPECT_EQ(folders().size(), 1u);
        // The next case starts with expectNothingLeft() after its failures, so this account has to
        // go first.
        AccountUpdate::removeAccount(hub(), tokAccounts().front().id, Caller::user);
    }
}

TEST_F(PasteTokenOperationTest, AFolderThatCannotBeMadeLeavesNothing) {
    fs::create_directories(LirmPaths::accountsRoot());
    // A regular file with the platform folder's name makes creating any login folder below it
    // fail.
    writeFile(LirmPaths::accountsRoot() / "tokcli", "in the way");
    EXPECT_THROW(add("", "tok-123"), std::exception);
    EXPECT_TRUE(tokAccounts().empty());
    // The undo may remove only what the run made, so the file that was there before stays.
    EXPECT_TRUE(fs::is_regular_file(LirmPaths::accountsRoot() / "tokcli"));
}

// Cancel while the check runs: the run ends with the check, then removes the account,
// its key and its folder, and answers none.
TEST_F(PasteTokenOperationTest, AnAbortDuringTheCheckUndoesTheAccount) {
    const fs::path gate = home.path() / "gate";
    // The check loops until the gate file exists, so the test decides when it ends instead of
    // relying on timing.
    addTokenPlatform("while [ ! -e '" + gate.string() + "' ]; do sleep 0.02; done; echo 'Logged in as ada@example.com'");
    auto abort = std::make_shared<bool>(false);
    auto answers = watch(PasteTokenOperation::addAccount(
        hub(), PasteTokenOperation::Request{"tokcli", "bot", "full", "tok-123"}, abort));
    // The check cannot have ended, as the gate is still closed. The account and its key are
    // therefore stored before the check, and an abort has something to undo.
    ASSERT_EQ(tokAccounts().size(), 1u);
    const std::string id = tokAccounts().front().id;
    EXPECT_EQ(credentialsOf(id).size(), 1u);

    *abort = true;
    // The flag is set before the gate opens, so it is already true when the check ends and the run
    // looks at it.
    writeFile(gate, "");
    ASSERT_TRUE(spinUntil([&] { return !answers.empty(); }, std::chrono::seconds(60)));
    // An abort is an answer without an account, not an error, even though the check itself found a
    // login.
    EXPECT_EQ(answers.only(), std::nullopt);
    expectNothingLeft();
    EXPECT_TRUE(credentialsOf(id).empty());
}

TEST(PasteTokenKeyRole, FirstSecretRoleElseToken) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* role;
        const char* variable;
    };
    // account_id is not a secret role, so an env with nothing else falls back to "token", as an
    // empty one does. With two secret roles api_key comes before token, whatever the order they
    // are written in.
    for (const Case& c : {Case{{}, "token", "token"},
                          Case{{{"account_id", "X_ACCOUNT"}}, "token", "token"},
                          Case{{{"token", "X_TOKEN"}, {"api_key", "X_KEY"}}, "api_key", "X_KEY"}}) {
        PlatformManifest manifest("x", "X", std::vector<std::string>{"x"}, std::nullopt, std::nullopt, std::nullopt,
                                  true, c.env);
        EXPECT_EQ(PasteTokenOperation::keyRole(manifest), c.role);
        EXPECT_EQ(PasteTokenOperation::keyVariable(manifest), c.variable);
    }
}

} // namespace
} // namespace lirm::test
