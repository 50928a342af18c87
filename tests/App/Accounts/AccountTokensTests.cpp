/*
 * Covers tokens that are pasted in place of a login: saving one for an existing account, deleting
 * one, and creating an account from one. A token's value goes to the vault under a key made from
 * its record's id, while the store keeps the record with a fingerprint. The tests therefore
 * compare vault, store and activity log after each step, also when the store refuses the write.
 * Creating an account runs the longest path: a folder, a credential, a verification, then a name
 * and an alias.
 */
#include "App/Accounts/AccountTokens.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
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

class AccountTokensTest : public RequestHubTest {
protected:
    // Keeps the log's order, newest first, so front() is the latest entry and back() the earliest.
    std::vector<AuditEntry> entries(const std::string& action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(100)) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Reads the store and not the hub's model, so it shows what was really written.
    std::vector<Credential> credentialsOf(const std::string& accountId) {
        std::vector<Credential> found;
        for (const Credential& credential : store->credentials()) {
            if (credential.accountId == accountId) {
                found.push_back(credential);
            }
        }
        return found;
    }

    Credential save(const std::string& kind, const std::string& role, const std::string& value) {
        return AccountTokens::saveToken(hub(), "acc-work", kind, role, value, Caller::user);
    }

    // A platform whose check reports an e-mail identity when a token reached it.
    void addTokenPlatform(std::map<std::string, std::string> env,
                          std::string check = "test -n \"$TOK_TOKEN$TOK_KEY\" && echo 'Logged in as "
                                              "Ada.Lovelace@example.com'") {
        // The last map links each credential role to the environment variable that carries it. The
        // default check prints an identity just when TOK_TOKEN or TOK_KEY is non-empty, so a
        // verified account proves that the token was handed to the command.
        store->savePlatform(
            Platform{PlatformManifest("tokcli", "Tok CLI", std::vector<std::string>{"tokcli"}, std::nullopt,
                                      std::nullopt, std::move(check), true, std::move(env)),
                     false, at("2025-03-01T12:00:00Z")});
    }

    // The token has white space around it on purpose; what reaches the vault has to be "tok-123".
    Account addTokenAccount(std::optional<std::string> name, std::optional<std::string> role = std::nullopt) {
        return finish(AccountTokens::addTokenAccount(hub(), "tokcli", std::move(name), "full",
                                                     std::move(role), " tok-123\n", Caller::user));
    }
};

TEST_F(AccountTokensTest, SavesTheTrimmedTokenAndOnlyItsFingerprint) {
    const Credential saved = save("full", "token", "  tok-new\n");
    EXPECT_EQ(vault->read(saved.vaultKey()), "tok-new");
    EXPECT_EQ(saved.fingerprint, Hashing::fingerprint("tok-new"));
    EXPECT_EQ(saved.vaultKey(), "cred:" + saved.id);

    // Same kind and role: the record that was there (the fixture's) takes the new value.
    EXPECT_EQ(saved.id, "cred-work");
    // The creation time stays too, which shows an update in place and not a deletion followed by a
    // new record.
    EXPECT_EQ(saved.createdAt, at("2025-03-03T00:00:00Z"));
    ASSERT_EQ(credentialsOf("acc-work").size(), 1u);
    EXPECT_EQ(credentialsOf("acc-work").front().fingerprint, Hashing::fingerprint("tok-new"));

    // Another role or another kind is another record.
    const Credential key = save("full", "api_key", "key-1");
    const Credential readOnly = save("read-only", "token", "ro-1");
    EXPECT_NE(key.id, saved.id);
    EXPECT_NE(readOnly.id, saved.id);
    EXPECT_EQ(credentialsOf("acc-work").size(), 3u);
    // The model has the new records without a reload from the test.
    EXPECT_EQ(hub().model().credentials(*hub().model().account("acc-work")).size(), 3u);

    const auto recorded = entries("credential.save");
    ASSERT_EQ(recorded.size(), 3u);
    // The earliest save is at the back and the read-only one, saved last, at the front.
    EXPECT_EQ(recorded.back().accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_EQ(recorded.back().credentials, std::vector<std::string>{"fakecli/work:full"});
    EXPECT_EQ(recorded.front().credentials, std::vector<std::string>{"fakecli/work:read-only"});
    // The log names credentials by account and kind; none of its entries may contain a token's
    // value in any field.
    for (const AuditEntry& entry : store->audit(100)) {
        const std::string json = entry.toJSON().dump();
        for (const char* secret : {"tok-new", "key-1", "ro-1"}) {
            EXPECT_EQ(json.find(secret), std::string::npos) << json;
        }
    }
}

TEST_F(AccountTokensTest, RefusesAnEmptyTokenAndAnUnknownAccount) {
    try {
        // White space alone is trimmed to nothing and refused before the vault or the record
        // changes, as the old token and fingerprint below confirm.
        save("full", "token", " \n\t");
        ADD_FAILURE() << "accepted";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
        EXPECT_EQ(std::string(error.what()), "The token is empty.");
    }
    EXPECT_THROW(AccountTokens::saveToken(hub(), "nobody", "full", "token", "x", Caller::user), ServiceError);
    EXPECT_EQ(vault->read("cred:cred-work"), workToken);
    EXPECT_EQ(credentialsOf("acc-work").front().fingerprint, "0123456789abcdef");
    EXPECT_TRUE(entries("credential.save").empty());
}

TEST_F(AccountTokensTest, DeletesOneCredentialAndIgnoresAnUnknownOne) {
    // An unknown id is no error: the call returns and records nothing.
    AccountTokens::deleteCredential(hub(), "no-such-credential", Caller::user);
    EXPECT_TRUE(entries("credential.remove").empty());

    AccountTokens::deleteCredential(hub(), "cred-work", Caller::user);
    // The record and the vault's value go together, and the other account's token stays.
    EXPECT_TRUE(credentialsOf("acc-work").empty());
    EXPECT_EQ(vault->read("cred:cred-work"), std::nullopt);
    EXPECT_EQ(vault->read("cred:cred-personal"), personalToken);
    EXPECT_TRUE(hub().model().credentials(*hub().model().account("acc-work")).empty());
    const auto recorded = entries("credential.remove");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.front().accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_EQ(recorded.front().credentials, std::vector<std::string>{"fakecli/work:full"});

    // A credential whose account is gone is named "?".
    store->deleteAccount("acc-personal");
    hub().model().reload();
    AccountTokens::deleteCredential(hub(), "cred-personal", Caller::user);
    EXPECT_EQ(entries("credential.remove").front().credentials, std::vector<std::string>{"?:full"});
}

// A failed record write or deletion leaves each key as it was: no secret lost, none left
// behind without a record.
TEST_F(AccountTokensTest, AFailingStoreLosesNoKeyAndLeavesNoStrayValue) {
    hub();
    {
        test::RawDatabase raw(home.path() / "lirm.sqlite");
        // The triggers are stored in the database itself, so they also abort the hub's writes to
        // the credential table after this scope ends. Reads still work, which lets a call get as
        // far as the failing write.
        for (const char* when : {"INSERT", "UPDATE", "DELETE"}) {
            raw.exec(std::string("CREATE TRIGGER no_") + when + " BEFORE " + when +
                     " ON credential BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
        }
    }
    // The record cannot be deleted, so its value must still be in the vault; otherwise the account
    // would list a credential without a token.
    EXPECT_ANY_THROW(AccountTokens::deleteCredential(hub(), "cred-work", Caller::user));
    EXPECT_EQ(vault->read("cred:cred-work"), workToken);

    // The account has no read-only credential, so this needs a new record and a new vault key.
    EXPECT_ANY_THROW(AccountTokens::saveToken(hub(), "acc-work", "read-only", "token", "new-key", Caller::user));
    // Shows that the value did reach the vault before the record failed, and guards the back()
    // below against an empty list.
    ASSERT_FALSE(vault->written().empty());
    EXPECT_EQ(vault->read(vault->written().back()), std::nullopt) << "the new key's value went with its record";
    EXPECT_TRUE(entries("credential.remove").empty());
    EXPECT_TRUE(entries("credential.save").empty());
}

TEST_F(AccountTokensTest, APastedTokenWithoutANameIsNamedAfterTheIdentity) {
    addTokenPlatform({{"token", "TOK_TOKEN"}});
    // "ada-lovelace" is taken on this platform already.
    Account taken = makeAccount("acc-ada", "tokcli", "Ada-Lovelace", at("2025-03-05T00:00:00Z"));
    taken.alias = "ta";
    store->saveAccount(taken);

    // Without a name the account starts out as "token", since the identity is known only after the
    // verification. The token is saved under that first name, as the log below shows, and the
    // rename to the identity's name follows.
    const Account account = addTokenAccount(std::nullopt);

    // Ada.Lovelace becomes ada-lovelace, which clashes with "Ada-Lovelace" when case is ignored,
    // hence the suffix.
    EXPECT_EQ(account.name, "ada-lovelace-2");
    EXPECT_EQ(account.status, AccountStatus::verified);
    EXPECT_EQ(account.identity, "Ada.Lovelace@example.com");
    EXPECT_FALSE(account.isDefault);
    EXPECT_TRUE(account.enabled);
    EXPECT_EQ(account.policy.approve, ApproveMode::never);
    EXPECT_EQ(account.policy.ai, AIAccess::yes);
    EXPECT_FALSE(account.policy.prod);
    // ensureAliases gave it one: t+a is taken, so the second candidate.
    EXPECT_EQ(account.alias, "toa");
    // The folder is named by the account's id, so the rename does not have to move it.
    EXPECT_EQ(account.configDir, LirmPaths::accountDirectory("tokcli", account.id).string());
    EXPECT_TRUE(fs::is_directory(account.configDir));

    const auto credentials = credentialsOf(account.id);
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials.front().role, "token");
    EXPECT_EQ(credentials.front().kind, "full");
    EXPECT_EQ(vault->read(credentials.front().vaultKey()), "tok-123");

    EXPECT_EQ(entries("credential.save").front().accounts, std::vector<std::string>{"tokcli/token"});
    EXPECT_EQ(entries("account.verify").size(), 1u);
    // The entry for the rename carries the new name.
    EXPECT_EQ(entries("account.update").front().accounts, std::vector<std::string>{"tokcli/ada-lovelace-2"});
}

TEST_F(AccountTokensTest, AGivenNameStaysAndTheRoleComesFromTheManifest) {
    addTokenPlatform({{"account_id", "TOK_ACCOUNT"}, {"token", "TOK_TOKEN"}, {"api_key", "TOK_KEY"}});
    const Account account = addTokenAccount("My Bot", "token");
    EXPECT_EQ(account.name, "my-bot");
    EXPECT_EQ(account.status, AccountStatus::verified);
    // A given name is merely put into the usual form, "My Bot" to my-bot; the identity does not
    // replace it, so there is no later update.
    EXPECT_TRUE(entries("account.update").empty());

    // Without a role: the first secret role in text order (api_key before token).
    const Account second = finish(
        AccountTokens::addTokenAccount(hub(), "tokcli", "", "full", std::nullopt, "tok-456", Caller::user));
    EXPECT_EQ(credentialsOf(second.id).front().role, "api_key");
    // An empty name counts as none. The first account is called my-bot, so ada-lovelace is still
    // free and needs no suffix.
    EXPECT_EQ(second.name, "ada-lovelace");
}

TEST_F(AccountTokensTest, APlatformWithoutSecretRolesStoresTheTokenAsToken) {
    // account_id is not a secret role, so the manifest offers no place for the token. The check
    // here succeeds without one because no variable would carry it.
    addTokenPlatform({{"account_id", "TOK_ACCOUNT"}}, "echo 'Logged in as bot@example.com'");
    const Account account = addTokenAccount("bot");
    EXPECT_EQ(credentialsOf(account.id).front().role, "token");
}

TEST_F(AccountTokensTest, AnUnknownPlatformCreatesNothing) {
    try {
        finish(
            AccountTokens::addTokenAccount(hub(), "nosuchcli", "x", "full", std::nullopt, "t", Caller::user));
        ADD_FAILURE() << "accepted";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
        EXPECT_EQ(std::string(error.what()), "Not found: platform nosuchcli");
    }
    // Just the fixture's two accounts remain, and no folder was made: the platform is looked up
    // before anything is created.
    EXPECT_EQ(store->accounts().size(), 2u);
    EXPECT_FALSE(fs::exists(LirmPaths::accountsRoot() / "nosuchcli"));
}

} // namespace
} // namespace lirm::test
