/*
 * Exercises EnvImporter::apply against real files, a real SQLite store and in-memory vaults. A
 * typical test writes an env file, runs a plan naming keys and what to do with them, then compares
 * the report, the rewritten file, the backup, the store and the vault with what is expected. The
 * fixture owns the store and default vault and routes folder bindings into that store, so its
 * setup must run before an import and its teardown before the store goes away. The failure tests
 * take a snapshot of the store first and expect the same text afterwards, and they check the file
 * and vault separately. Two vault doubles cause trouble in mid-run: one refuses a chosen write,
 * the other runs a step at the first write and slows the rest.
 */
#include "LirmCore/Env/EnvImporter.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <latch>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace lirm;
namespace fs = std::filesystem;

namespace {

// Fake values, but treated like real ones: never compared in a way that prints them.
constexpr const char* token = "tok_Ab3dEf6hIj9kLm2nOp5q";
constexpr const char* otherToken = "tok_Zy8xWv5uTs2rQp9oNm6l";
constexpr const char* secretValue = "s3cr3t value";

// The line end follows every part, the last one included, so {"A=1", "B=2"} with CRLF gives
// "A=1\r\nB=2\r\n". An empty part gives a blank line.
std::string lines(const std::vector<std::string>& parts, const std::string& eol) {
    std::string out;
    for (const std::string& part : parts) {
        out += part + eol;
    }
    return out;
}

// stat follows links, so a link reports its target's mode. The mask drops the file type bits and
// keeps the permissions, so results compare directly with 0600. If stat fails, the test is marked
// failed but goes on with 0, because info starts zeroed.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// The three trailing optionals stay empty, so an item made here names no variable set and does not
// say whether its value is secret. varItem fills in both.
ImportItem item(std::string key, ImportAction action, std::optional<std::string> account = std::nullopt) {
    return ImportItem{std::move(key), action, std::move(account), std::nullopt, std::nullopt, std::nullopt};
}

ImportItem varItem(std::string key, std::string set, bool secret) {
    ImportItem i = item(std::move(key), ImportAction::varset);
    i.varset = std::move(set);
    i.secret = secret;
    return i;
}

// A vault that keeps its items where the test can list them and refuses the write
// numbered failAt (1-based), as a locked keyring would.
class FlakyVault final : public Vault {
public:
    // Zero refuses nothing, because the count is already 1 when the first write is compared with
    // it.
    int failAt = 0;
    // Counts attempts, refused ones included, so zero proves that an import stopped before it
    // touched the vault.
    int writes = 0;
    // The transparent comparator lets find take a string_view without building a string for the
    // lookup.
    std::map<std::string, std::string, std::less<>> items;

    std::optional<std::string> read(std::string_view key) const override {
        auto found = items.find(key);
        return found == items.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    void write(std::string_view key, std::string_view value) override {
        // The count goes up before the comparison and the throw comes before the map changes. With
        // failAt 2, the first write is kept, the second leaves no trace, and a third would succeed
        // again, so clean-up after the failure is not blocked.
        if (++writes == failAt) {
            throw VaultError::keychain(0, "The keyring is locked.");
        }
        items[std::string(key)] = std::string(value);
    }
    // Removing a key that is not there does nothing, so an undo may ask for it without an error.
    void remove(std::string_view key) override {
        auto found = items.find(key);
        if (found != items.end()) {
            items.erase(found);
        }
    }
};

class EnvImporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project);
        // The callback captures this fixture and passes each saved binding to its store. That is
        // how a binding set through the shared object shows up in store.folderBindings().
        FolderBindings::shared().configure(
            {}, [this](const std::string& path, const std::optional<FolderConfig>& config) {
                store.saveFolderBinding(path, config);
            });
    }
    // Replaces the callback while the store still exists; otherwise the shared object would keep a
    // pointer to a destroyed fixture.
    void TearDown() override { FolderBindings::shared().configure({}, nullptr); }

    // Builds a new importer for each run, so two runs in one test have only the file, the store,
    // the vault and the shared bindings in common, as two separate launches would.
    EnvImportReport run(const EnvImportPlan& plan, Vault& into) {
        return EnvImporter(store, into, manifests).apply(plan);
    }
    EnvImportReport run(const EnvImportPlan& plan) { return run(plan, vault); }

    // The plan always points at envFile. A test that needs another path changes the file member
    // afterwards.
    EnvImportPlan plan(std::vector<ImportItem> items, RewriteMode mode = RewriteMode::references) {
        return EnvImportPlan{envFile.string(), std::move(items), mode, true};
    }

    // Everything an import may change in the store, as text.
    std::string storeState() {
        // Dumping to one string lets a test compare the whole state before and after with a single
        // check. Vault items, account folders and the env file are not part of it and need checks
        // of their own.
        Json state = Json::object();
        state["accounts"] = JSONCoding::listJSON(store.accounts());
        state["credentials"] = JSONCoding::listJSON(store.credentials());
        state["varsets"] = JSONCoding::listJSON(store.varsets());
        state["folders"] = store.folders();
        Json bindings = Json::object();
        for (const auto& [path, config] : store.folderBindings()) {
            bindings[path] = config.toJSON();
        }
        state["bindings"] = bindings;
        return state.dump();
    }

    // Saves a verified account whose policy asks for approval always, unlike the accounts an
    // import makes, which start unverified with approval never. The account is returned because
    // credentials refer to it by its generated id. The config folder is only named here, not
    // created.
    Account seedAccount(const std::string& name) {
        Account account{Hashing::uuid(),
                        "vercel",
                        name,
                        std::nullopt,
                        {},
                        std::nullopt,
                        {},
                        true,
                        false,
                        (home.path() / name).string(),
                        Policy{ApproveMode::always, AIAccess::no, true, {}, std::nullopt},
                        AccountStatus::verified,
                        JSONCoding::parseDate("2025-01-01T00:00:00Z"),
                        std::nullopt};
        store.saveAccount(account);
        return account;
    }

    // Must stay the first member: the store and the paths below are initialised from it in
    // declaration order, and destruction in reverse closes the store before the home goes.
    test::IsolatedHome home;
    // StoreFailureUndoesVaultAndRecords opens this same file by name to add a trigger, so the two
    // names must match.
    Store store = Store::init((home.path() / "lirm.sqlite").string());
    MemoryVault vault;
    // The pairs link a role or field name to its environment key: VERCEL_TOKEN is stored under the
    // role token, and VERCEL_ORG_ID becomes the field org_id.
    std::vector<PlatformManifest> manifests = {
        PlatformManifest("vercel", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                         {{"token", "VERCEL_TOKEN"}, {"org_id", "VERCEL_ORG_ID"}}),
    };
    fs::path project = home.path() / "proj";
    fs::path envFile = project / ".env";
    fs::path backup = project / ".env.lirm-backup";
};

// The parameter is the line end. The same import must work with both kinds and keep the one it
// found.
class EnvImporterLineEnds : public EnvImporterTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(EnvImporterLineEnds, ImportsStoresRewritesBacksUpAndBinds) {
    const std::string eol = GetParam();
    // One line for each shape the rewrite has to handle: a comment, a bare value, an export with a
    // trailing comment, a quoted value with a space, a line that is already a reference, a blank
    // line and a key the plan does not mention.
    const std::string original = lines(
        {
            "# shop settings",
            std::string("VERCEL_TOKEN=") + token,
            "export VERCEL_ORG_ID=team_1 # the org",
            "API_URL=https://api.example.test",
            std::string("SECRET_KEY=\"") + secretValue + "\"",
            "REF=lirm://var/shop/REF",
            "",
            "UNTOUCHED=1",
        },
        eol);
    test::writeFile(envFile, original);
    // Starts readable by the group, so that the 0600 expected after the import shows a real change
    // of mode.
    fs::permissions(envFile, static_cast<fs::perms>(0640));

    const EnvImportReport report = run(plan({
        item("VERCEL_TOKEN", ImportAction::credential, "vercel/new"),
        item("VERCEL_ORG_ID", ImportAction::field, "vercel/new"),
        varItem("API_URL", "shop", false),
        varItem("SECRET_KEY", "shop", true),
        item("REF", ImportAction::skip),
        item("MISSING", ImportAction::credential, "vercel/new"),
    }));

    EXPECT_EQ(report.imported,
              (std::vector<std::string>{"VERCEL_TOKEN", "VERCEL_ORG_ID", "API_URL", "SECRET_KEY"}));
    // REF is skipped by choice and MISSING because the file has no such key. A key that is not
    // found is reported, not treated as an error.
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"REF", "MISSING"}));
    EXPECT_TRUE(report.reused.empty());
    // Both "vercel/new" items go to the one account made for the first.
    EXPECT_EQ(report.createdAccounts, std::vector<std::string>{"vercel/main"});
    EXPECT_EQ(report.varset, "shop");
    EXPECT_TRUE(report.rewritten);
    EXPECT_EQ(report.folderBinding, project.string());
    EXPECT_EQ(report.warnings, std::vector<std::string>{
                                   "Backup saved to ~/proj/.env.lirm-backup. Delete it once you are happy."});

    EXPECT_EQ(test::readFile(envFile), lines(
                                           {
                                               "# shop settings",
                                               "VERCEL_TOKEN=lirm://vercel/main:full",
                                               "export VERCEL_ORG_ID='${vercel/main.org_id}'",
                                               "API_URL=lirm://var/shop/API_URL",
                                               "SECRET_KEY=lirm://var/shop/SECRET_KEY",
                                               "REF=lirm://var/shop/REF",
                                               "",
                                               "UNTOUCHED=1",
                                           },
                                           eol));
    // It still holds values, so it is private whatever it was before.
    EXPECT_EQ(modeOf(envFile), 0600u);
    EXPECT_TRUE(test::readFile(backup) == original);
    EXPECT_EQ(modeOf(backup), 0600u);

    const std::vector<Account> accounts = store.accounts();
    ASSERT_EQ(accounts.size(), 1u);
    const Account& made = accounts[0];
    EXPECT_EQ(made.ref(), "vercel/main");
    EXPECT_EQ(made.fields, (std::map<std::string, std::string>{{"org_id", "team_1"}}));
    // Also pins the defaults of an account made by an import: no approval asked, not yet verified,
    // and a private config folder under its id.
    EXPECT_EQ(made.policy.approve, ApproveMode::never);
    EXPECT_EQ(made.status, AccountStatus::unverified);
    EXPECT_EQ(made.configDir, LirmPaths::accountDirectory("vercel", made.id).string());
    EXPECT_EQ(modeOf(made.configDir), 0700u);

    const std::vector<Credential> credentials = store.credentials();
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials[0].accountId, made.id);
    EXPECT_EQ(credentials[0].kind, "full");
    EXPECT_EQ(credentials[0].role, "token");
    // The record carries only a fingerprint of the token. The token itself is read back from the
    // vault under the key the credential derives.
    EXPECT_EQ(credentials[0].fingerprint, Hashing::fingerprint(token));
    EXPECT_EQ(credentials[0].note, "imported from ~/proj/.env");
    EXPECT_TRUE(vault.read(credentials[0].vaultKey()) == std::optional<std::string>(token));

    const std::vector<VarSet> sets = store.varsets();
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].name, "shop");
    // A config variable keeps its value in the store, while a secret one is listed there by name
    // and kind only, with its value in the vault.
    EXPECT_EQ(sets[0].vars, (std::vector<Var>{Var("API_URL", VarKind::config, "https://api.example.test"),
                                              Var("SECRET_KEY", VarKind::secret)}));
    EXPECT_TRUE(vault.read(sets[0].vaultKey("SECRET_KEY")) == std::optional<std::string>(secretValue));

    const FolderConfig binding = store.folderBindings().at(project.string());
    // The binding maps a platform to the bare account name, so "vercel/main" is stored as vercel →
    // main.
    EXPECT_EQ(binding.accounts, (std::map<std::string, std::string>{{"vercel", "main"}}));
    EXPECT_EQ(binding.varsets, std::vector<std::string>{"shop"});
    EXPECT_EQ(store.folders(), std::vector<std::string>{project.string()});

    // Searches accounts, credentials, sets, folders and bindings in one go, so a secret copied
    // into any of them, for example into a note or a field, fails the test.
    const std::string state = storeState();
    EXPECT_TRUE(state.find(token) == std::string::npos && state.find(secretValue) == std::string::npos)
        << "a secret value reached the store";
}

// GoogleTest allows only letters, digits and underscores in these suffixes, so the line ends need
// readable names.
INSTANTIATE_TEST_SUITE_P(LineEnds, EnvImporterLineEnds, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) { return info.param == "\n" ? "LF" : "CRLF"; });

TEST_F(EnvImporterTest, SecondImportReusesAndKeepsTheFirstBackup) {
    const std::string first = std::string("VERCEL_TOKEN=") + token + "\n";
    test::writeFile(envFile, first);
    // Leaves three things for the second run to meet: the account vercel/main, its stored token
    // and a backup of the first file.
    run(plan({item("VERCEL_TOKEN", ImportAction::credential, "vercel/new")}));

    // The user puts the token back in clear under another key, beside a new one.
    test::writeFile(envFile, std::string("OLD=") + token + "\nVERCEL_TOKEN=" + otherToken + "\n");
    const EnvImportReport second = run(plan({
        item("OLD", ImportAction::credential, "vercel/new"),
        item("VERCEL_TOKEN", ImportAction::credential, "vercel/main"),
    }));

    // "vercel/new" meets an existing account: a second one is made, yet the value is known.
    EXPECT_EQ(second.createdAccounts, std::vector<std::string>{"vercel/account"});
    EXPECT_EQ(second.reused, std::vector<std::string>{"OLD → existing credential of vercel/main"});
    EXPECT_EQ(second.imported, std::vector<std::string>{"VERCEL_TOKEN"});
    // The backup warning belongs to the run that makes the backup. One exists already, so nothing
    // is saved or announced, and the file below still holds the first text, not the two-line one.
    EXPECT_TRUE(second.warnings.empty());
    EXPECT_TRUE(test::readFile(backup) == first);
    EXPECT_EQ(test::readFile(envFile), "OLD=lirm://vercel/main:full\nVERCEL_TOKEN=lirm://vercel/main:full\n");
    // The folder was bound to main by the first run, and making vercel/account in the second does
    // not move it.
    EXPECT_EQ(store.folderBindings().at(project.string()).accounts,
              (std::map<std::string, std::string>{{"vercel", "main"}}));
}

TEST_F(EnvImporterTest, OverwritesTheAccountsCredentialOfTheSameKindAndRole) {
    const Account work = seedAccount("work");
    const Credential old{"c-old",
                         work.id,
                         "full",
                         "token",
                         Hashing::fingerprint(otherToken),
                         "pasted",
                         JSONCoding::parseDate("2025-02-02T00:00:00Z"),
                         std::nullopt};
    store.saveCredential(old);
    // Record and vault are seeded as a pair, with the record's fingerprint matching the value
    // stored under its key.
    vault.write(old.vaultKey(), otherToken);
    test::writeFile(envFile, std::string("VERCEL_TOKEN=") + token + "\nCUSTOM_FLAG=on\n");

    const EnvImportReport report = run(plan({
        item("VERCEL_TOKEN", ImportAction::credential, "vercel/work"),
        item("CUSTOM_FLAG", ImportAction::field, "vercel/work"),
    }));

    EXPECT_TRUE(report.createdAccounts.empty());
    const std::vector<Credential> credentials = store.credentials();
    ASSERT_EQ(credentials.size(), 1u);
    // The credential is updated in place: id, note "pasted" and date stay, and only the
    // fingerprint changes. As the id stays, so does the vault key "cred:c-old", which now holds
    // the new token.
    Credential expected = old;
    expected.fingerprint = Hashing::fingerprint(token);
    EXPECT_EQ(credentials[0], expected);
    EXPECT_TRUE(vault.read("cred:c-old") == std::optional<std::string>(token));
    // A key no manifest names becomes a field named after it in lower case.
    EXPECT_EQ(store.accounts()[0].fields, (std::map<std::string, std::string>{{"custom_flag", "on"}}));
    EXPECT_EQ(test::readFile(envFile),
              "VERCEL_TOKEN=lirm://vercel/work:full\nCUSTOM_FLAG='${vercel/work.custom_flag}'\n");
}

// A quote left open, or a Windows path's last backslash, must not carry the lines after
// it into one value that the rewrite then replaces with a single line.
TEST_F(EnvImporterTest, ABadQuoteCostsNoLineOfTheFile) {
    const std::string original = std::string("NOTE=\"never closed\nVERCEL_TOKEN=") + token +
                                 "\nDIR=\"C:\\dir\\\"\nAPI_URL=https://api.example.test\nTAIL=1\n";
    test::writeFile(envFile, original);

    // These variable items name no set and no secrecy. Their values end up as config variables in
    // a set called "imported".
    const EnvImportReport report = run(plan({
        item("NOTE", ImportAction::varset),
        item("VERCEL_TOKEN", ImportAction::credential, "vercel/new"),
        item("DIR", ImportAction::varset),
        item("API_URL", ImportAction::varset),
    }));

    EXPECT_EQ(report.imported, (std::vector<std::string>{"VERCEL_TOKEN", "DIR", "API_URL"}));
    // NOTE has no value that can be read with certainty, so it is skipped and its line stays
    // exactly as written.
    EXPECT_EQ(report.skipped, std::vector<std::string>{"NOTE"});
    // The set lists API_URL before DIR although DIR was imported first, so do not expect plan
    // order here.
    EXPECT_EQ(store.varsets().at(0).vars,
              (std::vector<Var>{Var("API_URL", VarKind::config, "https://api.example.test"),
                                Var("DIR", VarKind::config, "C:\\dir\\")}));
    EXPECT_EQ(test::readFile(envFile), "NOTE=\"never closed\n"
                                       "VERCEL_TOKEN=lirm://vercel/main:full\n"
                                       "DIR=lirm://var/imported/DIR\n"
                                       "API_URL=lirm://var/imported/API_URL\n"
                                       "TAIL=1\n");
}

TEST_F(EnvImporterTest, ARewriteThatWouldLetAnOpenQuoteSwallowLinesImportsNothing) {
    // GREETING's quote never closes, so API_KEY's line reads on its own; rewritten without
    // its quotes, that line would let GREETING's quote run on to the one of KEY below.
    const std::string original = "GREETING=\"Hello\nAPI_KEY=\"sk-live-123\"\nPORT=80\nKEY=\"\nTAIL=1\n";
    test::writeFile(envFile, original);
    const std::string before = storeState();
    FlakyVault keyring;

    // Both modes take away the quotes on API_KEY's line, one by replacing the value and the other
    // by deleting the line, so both must refuse. The rounds can share one file because a refused
    // run changes nothing.
    for (RewriteMode mode : {RewriteMode::references, RewriteMode::remove}) {
        try {
            run(plan({varItem("PORT", "s", false), varItem("API_KEY", "s", true)}, mode), keyring);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            // The message names API_KEY, whose line carries the quotes, and not PORT, which comes
            // first in the plan.
            EXPECT_EQ(std::string(error.what()),
                      LirmPaths::tilde(envFile.string()) +
                          ": an unclosed quote above API_KEY would change how later lines read; nothing was "
                          "imported. Close the quote and run the import again.");
        }
        EXPECT_EQ(test::readFile(envFile), original);
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_EQ(storeState(), before);
        // Not even an attempted write is allowed: the check on the rewritten text has to come
        // before the first value is stored, not be repaired by an undo.
        EXPECT_EQ(keyring.writes, 0);
    }

    // Kept as it is, the file still reads the same: the values are imported.
    const EnvImportReport kept = run(plan({varItem("API_KEY", "s", true)}, RewriteMode::keep));
    EXPECT_EQ(kept.imported, std::vector<std::string>{"API_KEY"});
    EXPECT_EQ(test::readFile(envFile), original);
}

TEST_F(EnvImporterTest, ExistingFolderBindingKeepsItsAccountAndGainsTheSet) {
    seedAccount("work");
    // Goes through the shared bindings, not straight to the store, so that both know of it before
    // the import starts.
    FolderBindings::shared().set(project.string(),
                                 FolderConfig(true, {{"vercel", "work"}}, {"base"}, {}, {}));
    test::writeFile(envFile, std::string("VERCEL_TOKEN=") + token + "\nPORT=8080\n");

    run(plan(
        {item("VERCEL_TOKEN", ImportAction::credential, "vercel/staging"), varItem("PORT", "web", false)},
        RewriteMode::keep));

    // A platform that is already bound keeps its account even though the token was imported for
    // vercel/staging. Sets are added after the existing ones.
    const FolderConfig binding = store.folderBindings().at(project.string());
    EXPECT_EQ(binding.accounts, (std::map<std::string, std::string>{{"vercel", "work"}}));
    EXPECT_EQ(binding.varsets, (std::vector<std::string>{"base", "web"}));
    // keep: neither backed up nor written.
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(test::readFile(envFile) == std::string("VERCEL_TOKEN=") + token + "\nPORT=8080\n");
}

TEST_F(EnvImporterTest, RemoveModeDeletesHandledLinesOnly) {
    // The quoted value runs over a line break, so VERCEL_TOKEN covers two lines. Both must go, or
    // a stray quote would be left behind. B is in the plan but skipped, so its line stays like the
    // comment.
    test::writeFile(envFile, std::string("A=1\nVERCEL_TOKEN=\"") + token + "\n\"\nB=2\n# end\n");
    const EnvImportReport report =
        run(plan({varItem("A", "s", false), item("VERCEL_TOKEN", ImportAction::credential, "vercel/new"),
                  item("B", ImportAction::skip)},
                 RewriteMode::remove));
    EXPECT_TRUE(report.rewritten);
    EXPECT_EQ(test::readFile(envFile), "B=2\n# end\n");
}

TEST_F(EnvImporterTest, DuplicateKeys) {
    // The same value twice is one value: imported, and both lines point at it.
    test::writeFile(envFile, "PORT=80\nX=1\nPORT=80\n");
    // The plan lists the key twice, once for each line, as the file does.
    EnvImportReport same = run(plan({varItem("PORT", "s", false), varItem("PORT", "s", false)}));
    EXPECT_EQ(same.skipped, std::vector<std::string>{});
    EXPECT_EQ(test::readFile(envFile), "PORT=lirm://var/s/PORT\nX=1\nPORT=lirm://var/s/PORT\n");

    // Different values are not merged into one: the key is skipped, with a warning, and
    // only the other keys are rewritten.
    fs::remove(backup);
    test::writeFile(envFile, std::string("SECRET=") + token + "\nPORT=80\nSECRET=" + otherToken + "\n");
    EnvImportReport differing =
        run(plan({varItem("SECRET", "t", true), varItem("PORT", "t", false), varItem("SECRET", "t", true)}));
    EXPECT_EQ(differing.imported, std::vector<std::string>{"PORT"});
    EXPECT_EQ(differing.skipped, (std::vector<std::string>{"SECRET", "SECRET"}));
    // One warning covers SECRET although it is listed twice. The other comes from the backup,
    // which this run makes anew because the earlier one was removed above.
    ASSERT_EQ(differing.warnings.size(), 2u);
    EXPECT_EQ(differing.warnings[0], "SECRET is set more than once with different values, so it was not "
                                     "imported and its lines were left as they are.");
    EXPECT_TRUE(test::readFile(envFile) ==
                std::string("SECRET=") + token + "\nPORT=lirm://var/t/PORT\nSECRET=" + otherToken + "\n");
    const std::optional<VarSet> set = VarSet::find("t", store.varsets());
    ASSERT_TRUE(set);
    // Neither of the two values may win silently, so the set that received PORT must not know
    // SECRET at all.
    EXPECT_FALSE(set->variable("SECRET"));
}

TEST_F(EnvImporterTest, NothingToEditWritesNothing) {
    test::writeFile(envFile, "A=1\n");
    // One key is absent and the other is skipped, so no line is handled. Even in references mode
    // that means no rewrite, no backup and no binding.
    const EnvImportReport report =
        run(plan({item("GONE", ImportAction::varset), item("A", ImportAction::skip)}));
    EXPECT_EQ(report.skipped, (std::vector<std::string>{"GONE", "A"}));
    EXPECT_FALSE(report.rewritten);
    EXPECT_FALSE(report.folderBinding);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_TRUE(store.folderBindings().empty());
}

TEST_F(EnvImporterTest, SymlinkedEnvFileIsRewrittenThroughTheLink) {
    const fs::path shared = home.path() / "shared.env";
    test::writeFile(shared, "PORT=80\n");
    fs::permissions(shared, static_cast<fs::perms>(0644));
    fs::create_symlink(shared, envFile);

    run(plan({varItem("PORT", "s", false)}));

    // Replacing the link with a new regular file would cut it off from shared.env. The target gets
    // the new text and the private mode, while the backup is placed beside the link, in the
    // project.
    EXPECT_TRUE(fs::is_symlink(envFile));
    EXPECT_EQ(test::readFile(shared), "PORT=lirm://var/s/PORT\n");
    EXPECT_EQ(modeOf(shared), 0600u);
    EXPECT_EQ(test::readFile(backup), "PORT=80\n");
}

// Every failure leaves the env file byte for byte and undoes what the run had stored.
TEST_F(EnvImporterTest, FailuresBeforeAnyWriteChangeNothing) {
    seedAccount("work");
    const std::string text = std::string("VERCEL_TOKEN=") + token + "\nPORT=80\n";
    test::writeFile(envFile, text);
    // Taken after seeding, so the account "work" has to survive the failed runs too.
    const std::string before = storeState();

    struct Case {
        std::string reference;
        std::string message;
    };
    // Three ways a reference can fail: an unknown platform, a name without a slash that matches no
    // account, and a new account name with a space in it.
    for (const Case& c : std::vector<Case>{
             {"nope/work", "Not found: platform nope"},
             {"bogus", "Not found: account bogus"},
             {"vercel/two words", "Account names cannot contain spaces, / or :."},
         }) {
        try {
            // The variable item comes first: it must not stay imported either.
            run(plan(
                {varItem("PORT", "s", false), item("VERCEL_TOKEN", ImportAction::credential, c.reference)}));
            ADD_FAILURE() << c.reference << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(storeState(), before) << c.reference;
    }
    EXPECT_TRUE(test::readFile(envFile) == text);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(EnvImporterTest, UnreadableFileFails) {
    // The bytes FF and FE never occur in valid UTF-8, so the file cannot be taken as text.
    test::writeFile(envFile, "A=\xff\xfe\n");
    const struct {
        fs::path path;
        std::string message;
    } cases[] = {
        {envFile, "Cannot read " + envFile.string() + ": not UTF-8 text"},
        {project / "missing.env",
         "Cannot read " + (project / "missing.env").string() + ": No such file or directory"},
        {project, "Cannot read " + project.string() + ": not a regular file"},
    };
    for (const auto& c : cases) {
        // plan() only knows envFile, so the path of the case is put in afterwards.
        EnvImportPlan p = plan({varItem("A", "s", false)});
        p.file = c.path.string();
        try {
            run(p);
            ADD_FAILURE() << c.path << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    EXPECT_TRUE(store.varsets().empty());
}

TEST_F(EnvImporterTest, VaultFailureLeavesFileStoreAndVaultAsTheyWere) {
    seedAccount("work");
    const std::string text = std::string("VERCEL_TOKEN=") + token + "\nSECRET_KEY=\"" + secretValue + "\"\n";
    test::writeFile(envFile, text);
    const std::string before = storeState();
    FlakyVault flaky;
    // The token is the first write and succeeds; SECRET_KEY is the second and is refused. The run
    // therefore fails with one item already stored, which it has to take out again.
    flaky.failAt = 2;

    try {
        run(plan({item("VERCEL_TOKEN", ImportAction::credential, "vercel/new"),
                  varItem("SECRET_KEY", "s", true)}),
            flaky);
        ADD_FAILURE() << "no error";
    } catch (const VaultError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message, "Keyring error: The keyring is locked.");
    }

    EXPECT_TRUE(test::readFile(envFile) == text);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(storeState(), before);
    EXPECT_TRUE(flaky.items.empty()) << "the token written first was left in the vault";
    const fs::path folders = LirmPaths::accountsRoot() / "vercel";
    // The platform folder may remain as long as it is empty; only the folder of the undone account
    // must be gone.
    EXPECT_TRUE(!fs::exists(folders) || fs::is_empty(folders)) << "the new account's folder stayed";
}

TEST_F(EnvImporterTest, StoreFailureUndoesVaultAndRecords) {
    const Account work = seedAccount("work");
    const Credential old{"c-old",
                         work.id,
                         "full",
                         "token",
                         Hashing::fingerprint(otherToken),
                         std::nullopt,
                         JSONCoding::parseDate("2025-02-02T00:00:00Z"),
                         std::nullopt};
    store.saveCredential(old);
    FlakyVault flaky;
    // Put straight into the map, so that seeding does not count as a write.
    flaky.items["cred:c-old"] = otherToken;
    const std::string text =
        std::string("VERCEL_TOKEN=") + token + "\nNEW_TOKEN=" + secretValue + "\nPORT=80\n";
    test::writeFile(envFile, text);
    const std::string before = storeState();

    // A database that refuses new variable sets, as a full disk would.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home.path() / "lirm.sqlite").c_str(), &db), SQLITE_OK);
    // A trigger is part of the database file, so one added over this second connection also
    // applies to the store's own. ABORT makes the insert fail with the given text.
    ASSERT_EQ(sqlite3_exec(
                  db,
                  "CREATE TRIGGER refuse BEFORE INSERT ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    try {
        // The plan mixes an overwritten credential, a new account with a new credential, and the
        // set that the trigger refuses, so the undo has to restore one value and delete another.
        run(plan({
                item("VERCEL_TOKEN", ImportAction::credential, "vercel/work"),
                item("NEW_TOKEN", ImportAction::credential, "vercel/new"),
                varItem("PORT", "s", false),
            }),
            flaky);
        ADD_FAILURE() << "no error";
    } catch (const DatabaseError& error) {
        // Looks for the text anywhere in the message, since the error may add words of its own
        // around SQLite's.
        EXPECT_NE(std::string(error.what()).find("disk full"), std::string::npos) << error.what();
    }

    EXPECT_TRUE(test::readFile(envFile) == text);
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_EQ(storeState(), before);
    // The overwritten token is back, the new one gone.
    EXPECT_TRUE(flaky.items == (std::map<std::string, std::string, std::less<>>{{"cred:c-old", otherToken}}));
}

TEST_F(EnvImporterTest, LinkAtTheBackupPathIsRefusedAndUndone) {
    const std::string text = std::string("VERCEL_TOKEN=") + token + "\n";
    test::writeFile(envFile, text);
    // The folder exists but the file does not, so a backup written through the link would create
    // it and be noticed.
    const fs::path elsewhere = home.path() / "public" / "leak.txt";
    fs::create_directories(elsewhere.parent_path());
    fs::create_symlink(elsewhere, backup);
    const std::string before = storeState();
    FlakyVault flaky;

    try {
        run(plan({item("VERCEL_TOKEN", ImportAction::credential, "vercel/new")}), flaky);
        ADD_FAILURE() << "no error";
    } catch (const SecureFSError& error) {
        // "File exists" is the system's text for an exclusive create that meets an existing name.
        // A link counts as one even when its target is missing, so nothing is written through it.
        EXPECT_EQ(std::string(error.what()), "Cannot open " + backup.string() + ": File exists");
    }
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_TRUE(test::readFile(envFile) == text);
    EXPECT_EQ(storeState(), before);
    EXPECT_TRUE(flaky.items.empty());
}

// A vault that runs a step at its first write, in the middle of an import, as a user
// saving the env file or a second import starting would; writes also take a while, so
// that overlapping imports really overlap.
class HookedVault final : public Vault {
public:
    std::function<void()> atFirstWrite;
    std::chrono::milliseconds delay{0};

    std::optional<std::string> read(std::string_view key) const override {
        std::lock_guard lock(mutex);
        return inner.read(key);
    }
    void write(std::string_view key, std::string_view value) override {
        // The exchange empties the member before the step runs, so the step happens once and may
        // itself write to this vault without starting again. It also runs before the lock is
        // taken, because this mutex cannot be locked twice by one thread.
        if (std::function<void()> step = std::exchange(atFirstWrite, nullptr)) {
            step();
        }
        // Sleeps without the lock, so the delay does not hold up other calls to the vault.
        std::this_thread::sleep_for(delay);
        std::lock_guard lock(mutex);
        inner.write(key, value);
    }
    void remove(std::string_view key) override {
        std::lock_guard lock(mutex);
        inner.remove(key);
    }
    bool empty() const {
        std::lock_guard lock(mutex);
        return inner.items.empty();
    }

private:
    // Mutable because read and empty are const but still have to lock. The inner vault has no
    // locking of its own.
    mutable std::mutex mutex;
    FlakyVault inner;
};

TEST_F(EnvImporterTest, EditDuringTheImportIsKeptAndTheRunUndone) {
    const std::string text = std::string("VERCEL_TOKEN=") + token + "\nSECRET_KEY=\"" + secretValue + "\"\n";
    test::writeFile(envFile, text);
    const std::string before = storeState();
    const std::string edited = text + "ADDED_BY_USER=1\n";
    HookedVault hooked;
    // By the first vault write the importer has already read the file, so this edit falls between
    // its reading and its rewriting, the moment at which a user's change could be lost.
    hooked.atFirstWrite = [&] { test::writeFile(envFile, edited); };

    try {
        run(plan({item("VERCEL_TOKEN", ImportAction::credential, "vercel/new"),
                  varItem("SECRET_KEY", "s", true)}),
            hooked);
        ADD_FAILURE() << "the edit was overwritten";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "~/proj/.env changed while importing; nothing was imported. Run the import again.");
    }

    // The user's version must stay, added line included. Putting the old text back as part of the
    // undo would also be wrong.
    EXPECT_TRUE(test::readFile(envFile) == edited);
    EXPECT_FALSE(fs::exists(backup)) << "the backup made by the undone run stayed";
    EXPECT_EQ(storeState(), before);
    EXPECT_TRUE(hooked.empty()) << "a vault item of the undone run stayed";
    const fs::path folders = LirmPaths::accountsRoot() / "vercel";
    EXPECT_TRUE(!fs::exists(folders) || fs::is_empty(folders)) << "the new account's folder stayed";
}

TEST_F(EnvImporterTest, OverlappingImportsIntoOneStoreMakeOneAccount) {
    const std::string text = std::string("VERCEL_TOKEN=") + token + "\nPORT=80\n";
    test::writeFile(envFile, text);
    HookedVault slow;
    slow.delay = std::chrono::milliseconds(50);
    const EnvImportPlan both =
        plan({item("VERCEL_TOKEN", ImportAction::credential, "vercel/new"), varItem("PORT", "s", false)});

    // Holds each thread until both have arrived, so that the imports start together and not one
    // after the other.
    std::latch start(2);
    std::vector<EnvImportReport> reports(2);
    std::vector<std::string> failures(2);
    std::vector<std::thread> imports;
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread then
        // writes only its own slot in the two vectors, so they need no lock.
        imports.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                // Each thread has its own importer, so whatever keeps the runs apart must work
                // across instances.
                reports[i] = EnvImporter(store, slow, manifests).apply(both);
            } catch (const std::exception& error) {
                // An exception that left the thread function would end the whole test program, so
                // its text is kept and checked after the join.
                failures[i] = error.what();
            }
        });
    }
    for (std::thread& t : imports) {
        t.join();
    }

    EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
    const std::vector<Account> accounts = store.accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].ref(), "vercel/main");
    ASSERT_EQ(store.credentials().size(), 1u);
    EXPECT_TRUE(slow.read(store.credentials()[0].vaultKey()) == std::optional<std::string>(token));
    // The later import found the references the earlier one wrote and stored none of them.
    const bool firstWon = reports[0].rewritten;
    const EnvImportReport& later = reports[firstWon ? 1 : 0];
    EXPECT_TRUE(reports[firstWon ? 0 : 1].rewritten);
    EXPECT_TRUE(later.imported.empty());
    EXPECT_EQ(later.skipped, (std::vector<std::string>{"VERCEL_TOKEN", "PORT"}));
    EXPECT_TRUE(later.createdAccounts.empty());
    EXPECT_FALSE(later.rewritten);
    EXPECT_EQ(test::readFile(envFile), "VERCEL_TOKEN=lirm://vercel/main:full\nPORT=lirm://var/s/PORT\n");
    // The backup still has the original text; a backup taken by the later run would hold only
    // references.
    EXPECT_TRUE(test::readFile(backup) == text);
    EXPECT_EQ(VarSet::find("s", store.varsets())->variable("PORT")->value, "80");
}

} // namespace
