/*
 * Exports one installation to a JSON file and imports it into the same or a second one, then
 * checks the models, stores, vault and report. furnish() fills the source hub; exported() writes
 * and decodes the file, a test edits the result, write() puts it back and import() applies it and
 * returns the report text. Both installations share the home folder and the backup file, but
 * freshHub() moves LIRM_HOME to a new support folder, so work on the source comes before that
 * call.
 */
#include "App/Platforms/Backup.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Models/BackupFile.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"
#include "TestSupport/FakeLoginPATH.hpp"
#include "TestSupport/ProtectedNames.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;

// Distinctive text, so that finding it among the exported bytes can only mean that the secret's
// value was written.
constexpr const char* secretValue = "var-secret-7c41e0";
// The whole report when everything in the file is here already: entries that match existing ones
// count as 0 and get no line of their own.
constexpr const char* addedNothing =
    "Added 0 accounts, 0 folders, 0 var sets, 0 tools. New accounts need Log in again; secret values must "
    "be added again.";

class BackupTest : public RequestHubTest {
protected:
    BackupTest() {
        // The alias look-ups ask the login shell for its PATH: a stand-in answers at once.
        const fs::path shell = home.path() / "fake-login-shell";
        // The text after the marker is the PATH to use. It names a folder the fixture never
        // creates, so an alias such as "fw" is not refused because of a command this machine
        // happens to have.
        writeFile(shell,
                  "#!/bin/sh\nprintf '%s\\n' \"__LIRM_PATH__=" + (home.path() / "no-bin").string() + "\"\n");
        fs::permissions(shell, fs::perms(0755));
        LoginShell::userPATH(shell.string(), true);
    }

    fs::path backupFile() const { return home.path() / "lirm-backup.json"; }

    // The source installation: aliases, a secret variable, a folder binding and a global binding.
    void furnish() {
        Account work = *hub().model().account("acc-work");
        work.alias = "fw";
        saveAccount(work);
        // Gives the export a secret it has to leave out: the set keeps the name API_KEY, and the
        // tests look for the value in the file and in the new vault.
        FolderOperations::setSecretVar(hub(), "common", "API_KEY", secretValue, Caller::user);
        // The global binding names personal and the project's names work, so mixing up the two on
        // the way out or in would show.
        FolderOperations::saveBinding(hub(),
                                      FolderConfig(true, {{"fakecli", "personal"}}, {}, {}, std::nullopt),
                                      std::string(FolderOperations::global), Caller::user);
        FolderOperations::saveBinding(
            hub(), FolderConfig(false, {{"fakecli", "work"}}, {"common"}, {{"STAGE", "dev"}}, std::nullopt),
            project().string(), Caller::user);
    }

    // A second installation: its own support folder, an empty database and vault.
    AppServices& freshHub() {
        // Set before the services are built, so that what the import creates, such as account
        // folders, lands under support2 and not in the source's folder.
        home.env().set("LIRM_HOME", (home.path() / "support2").string());
        AppServices::Options options;
        // Kept in a member as well, so a test can read the audit entries of the second
        // installation directly.
        options.store = freshStore =
            std::make_shared<Store>(Store::init((home.path() / "fresh.sqlite").string()));
        options.vault = freshVault;
        options.defaults = &freshDefaults;
        // From here on the helpers are the source hub's own; what separates the two installations
        // is the store, the vault, the defaults and the support folder.
        options.ownerAuth = ownerAuth;
        options.clock = clock;
        options.connectivity = connectivity;
        options.sleepDetector = sleepDetector;
        options.notifier = notifier;
        options.loginClock = loginClock;
        options.log = [](std::string_view, std::string_view) {};
        fresh = std::make_unique<AppServices>(std::move(options));
        // A new AppServices has an empty model until it is told to load from its store.
        fresh->model().reload();
        // The reference lives as long as the member fresh: a second call to freshHub() destroys
        // the hub that the first one returned.
        return *fresh;
    }

    // Takes the store as a parameter because the source and the second installation keep separate
    // audit logs.
    static std::vector<AuditEntry> entries(Store& store, const std::string& action) {
        std::vector<AuditEntry> found;
        for (AuditEntry& entry : store.audit(100)) {
            if (entry.action == action) {
                found.push_back(std::move(entry));
            }
        }
        return found;
    }

    // Imported accounts get new ids, so the tests look them up by name. The result is a copy that
    // stays valid when the model reloads; with no match it is empty, so callers check it before
    // use.
    static std::optional<Account> named(const AppServices& hub, const std::string& name) {
        for (const Account& account : hub.model().accounts()) {
            if (account.name == name) {
                return account;
            }
        }
        return std::nullopt;
    }

    // The exported document, for tests that edit it into a hostile one.
    LirmBackup exported() {
        // Going through the real file means that a test edits what the export wrote, not a
        // document built by hand. It reads from the source hub even when a fresh one exists.
        Backup::exportBackup(hub(), backupFile());
        return JSONCoding::decode<LirmBackup>(readFile(backupFile()));
    }

    void write(const LirmBackup& backup) { writeFile(backupFile(), JSONCoding::encodeString(backup, true)); }

    // Waits for the import to end and hands back its report. A failed import throws out of this
    // helper, which the test of unreadable files relies on.
    std::string import(AppServices& target) { return finish(Backup::importBackup(target, backupFile())); }

    std::shared_ptr<Store> freshStore;
    std::shared_ptr<MemoryVault> freshVault = std::make_shared<MemoryVault>();
    // Member initializers run after the base class is built, so home is ready to use here.
    UserDefaults freshDefaults{home.path() / "fresh-defaults.json"};
    // Declared last so that it is destroyed first: the hub holds a plain pointer to freshDefaults,
    // which has to outlive it.
    std::unique_ptr<AppServices> fresh;
};

TEST_F(BackupTest, ExportWritesAPrivateFileWithoutSecretsAndNotesIt) {
    furnish();
    // An older file with a wider mode is in the way, so the export has to replace the content and
    // also tighten 0644 to 0600. On a new path only the mode at creation would be tested.
    writeFile(backupFile(), "older content\n");
    fs::permissions(backupFile(), fs::perms(0644));

    Backup::exportBackup(hub(), backupFile());

    struct stat info {};
    ASSERT_EQ(::stat(backupFile().c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permission bits: read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string bytes = readFile(backupFile());
    // Two kinds of secret: the tokens of both accounts and the value of a secret variable. The
    // search runs over the raw bytes, so it would also find one in a field that the decoder
    // ignores.
    for (const char* secret : {workToken, personalToken, secretValue}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
    }
    // No credential record either, not even its fingerprint.
    EXPECT_EQ(bytes.find("cred-work"), std::string::npos);
    EXPECT_EQ(bytes.find("0123456789abcdef"), std::string::npos);

    const LirmBackup backup = JSONCoding::decode<LirmBackup>(bytes);
    EXPECT_EQ(backup.version, 1);
    EXPECT_EQ(backup.platforms.size(), 1u);
    EXPECT_EQ(backup.accounts.size(), 2u);
    EXPECT_EQ(backup.globalBinding.accounts.at("fakecli"), "personal");
    ASSERT_EQ(backup.folderBindings.count(project().string()), 1u);
    ASSERT_EQ(backup.varsets.size(), 1u);
    // The variable is listed although its value is not in the file: the name tells the user what
    // to add again after an import.
    EXPECT_TRUE(backup.varsets[0].variable("API_KEY"));

    const auto noted = entries(*store, "backup.export");
    ASSERT_EQ(noted.size(), 1u);
    // The home folder is shortened to ~ in the note.
    EXPECT_EQ(noted[0].detail, "~/lirm-backup.json");
    EXPECT_EQ(noted[0].caller, Caller::user);
    EXPECT_EQ(noted[0].decision, "ok");
}

TEST_F(BackupTest, ExportThatCannotWriteThrowsAndNotesNothing) {
    // The parent folder does not exist and is not created for the user. The audit entry depends on
    // a finished write, so a failed export leaves no trace of a backup.
    EXPECT_THROW(Backup::exportBackup(hub(), home.path() / "missing-folder/backup.json"), SecureFSError);
    EXPECT_TRUE(entries(*store, "backup.export").empty());
}

TEST_F(BackupTest, ImportIntoAnEmptyInstallationAddsEverythingAsNewAccounts) {
    furnish();
    Backup::exportBackup(hub(), backupFile());
    AppServices& target = freshHub();

    EXPECT_EQ(
        import(target),
        "Added 2 accounts, 1 folders, 1 var sets, 1 tools. New accounts need Log in again; secret values "
        "must be added again.");

    const AppModel& model = target.model();
    ASSERT_TRUE(model.platform("fakecli"));
    const auto work = named(target, "work");
    const auto personal = named(target, "personal");
    ASSERT_TRUE(work && personal);
    for (const Account& account : {*work, *personal}) {
        // Checked against both source ids, since a swap between the two accounts would be as wrong
        // as keeping the id. The id also names the account's folder, which is why a new account
        // starts with an empty one and has to log in again.
        EXPECT_NE(account.id, "acc-work");
        EXPECT_NE(account.id, "acc-personal");
        EXPECT_EQ(account.status, AccountStatus::unverified);
        EXPECT_FALSE(account.verifiedAt);
        EXPECT_EQ(account.configDir, (home.path() / "support2/accounts/fakecli" / account.id).string());
        EXPECT_TRUE(fs::is_directory(account.configDir));
        EXPECT_TRUE(fs::is_empty(account.configDir));
    }
    EXPECT_EQ(work->alias, "fw");
    // The default mark comes over when the target has no default for that platform yet.
    EXPECT_TRUE(personal->isDefault);
    EXPECT_FALSE(work->isDefault);
    // The source hub is still alive beside the target, so the policy is compared with the original
    // and not with a literal.
    EXPECT_EQ(work->policy, hub().model().account("acc-work")->policy);

    EXPECT_EQ(model.globalBinding().accounts.at("fakecli"), "personal");
    const auto binding = FolderBindings::shared().get(project().string());
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->vars.at("STAGE"), "dev");
    // furnish() saved two bindings, but the global one is not a folder: the report counts 1 and
    // the list holds the project alone.
    EXPECT_EQ(model.folders(), std::vector<std::string>{project().string()});
    ASSERT_EQ(model.varsets().size(), 1u);
    // The id is free in an empty installation and is kept. When another set already holds it, the
    // imported set gets a new one, as the test with hostile entries shows.
    EXPECT_EQ(model.varsets()[0].id, "set-common");
    EXPECT_EQ(model.varsets()[0].variable("REGION")->value, "eu-west");
    // The secret variable comes without its value: nothing reached the new vault.
    EXPECT_TRUE(model.varsets()[0].variable("API_KEY"));
    EXPECT_FALSE(freshVault->read(model.varsets()[0].vaultKey("API_KEY")));
    EXPECT_TRUE(model.credentials().empty());

    const auto noted = entries(*freshStore, "backup.import");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].detail, "~/lirm-backup.json");
    EXPECT_EQ(noted[0].decision, "ok");
}

TEST_F(BackupTest, ImportIntoTheSameInstallationAddsNothing) {
    furnish();
    Backup::exportBackup(hub(), backupFile());
    // Comparing the ids, and not just their number, would also catch an account that was replaced
    // by a new one.
    auto ids = [this] {
        std::vector<std::string> found;
        for (const Account& account : hub().model().accounts()) {
            found.push_back(account.id);
        }
        return found;
    };
    const auto before = ids();

    EXPECT_EQ(import(hub()), addedNothing);
    EXPECT_EQ(ids(), before);
    EXPECT_EQ(hub().model().varsets().size(), 1u);
    // The import is noted even though it added nothing.
    EXPECT_EQ(entries(*store, "backup.import").size(), 1u);
}

TEST_F(BackupTest, HostileEntriesAreSkippedWithALineEach) {
    furnish();
    LirmBackup backup = exported();
    const Date when = backup.exported;
    // A copy, not a reference: backup.accounts is replaced below while the lambda still builds
    // from this account.
    const Account model = backup.accounts[0];
    // Changes only the fields under test, so the rest of each entry stays valid. The entries made
    // here all share the id of the template, which does no harm as imported accounts get new ids.
    auto account = [&](std::string platform, std::string name, std::optional<std::string> alias,
                       bool isDefault) {
        Account made = model;
        made.platform = std::move(platform);
        made.name = std::move(name);
        made.alias = std::move(alias);
        made.isDefault = isDefault;
        return made;
    };
    // As a folder name this id would climb out of the accounts folder; the directory listing
    // further down checks that nothing but fakecli stands there.
    backup.platforms.push_back(Platform{PlatformManifest("../..", "Escape"), false, when});
    // Known here under another word: no second platform, and its accounts join the one here.
    backup.platforms.push_back(Platform{PlatformManifest("FakeCLI", "Other Fake"), false, when});
    // Third and fourth come in, which makes the report's 2. "stray" falls with its skipped tool
    // and "Work" is the existing work in another case, both without a line; "a/b" gets one. Third
    // loses its alias and its default mark, and fourth loses "FW", because work already has "fw".
    backup.accounts = {
        account("../..", "stray", std::nullopt, false),  account("fakecli", "a/b", std::nullopt, false),
        account("fakecli", "third", "a/b", true),        account("FakeCLI", "fourth", "FW", false),
        account("fakecli", "Work", std::nullopt, false),
    };
    backup.globalBinding = FolderConfig(true, {{"fakecli", "third"}}, {}, {}, std::nullopt);
    // Only the last entry is added, without LD_PRELOAD but with STAGE, hence "1 folders". The
    // relative path gets a line in the report; "gone" is neither counted nor reported.
    backup.folderBindings = {
        {"src/project", FolderConfig::empty()},
        {(home.path() / "gone").string(), FolderConfig::empty()},
        {elsewhere().string(),
         FolderConfig(true, {}, {}, {{"LD_PRELOAD", "/tmp/evil.so"}, {"STAGE", "prod"}}, std::nullopt)},
    };
    // Renamed since the export: its id is taken by another name here.
    backup.varsets = {VarSet{"set-common", "shared", {}, {Var("PATH", VarKind::config, "/tmp/evil")}, when},
                      VarSet{"set-x", "bad name", {}, {}, when}};
    write(backup);

    const std::string report = import(hub());

    // Compared as a whole, so an extra line, a missing one or a changed order fails. After the
    // counts come tools, accounts, folders and var sets. The folder lines follow path order, not
    // the order above: the "/" of an absolute path sorts before the "s" of "src/project".
    EXPECT_EQ(report,
              "Added 2 accounts, 1 folders, 1 var sets, 0 tools. New accounts need Log in again; secret "
              "values must be added again.\n"
              "Skipped the tool \"../..\": its id is not a valid identifier.\n"
              "Skipped the account \"fakecli/a/b\": Account names cannot be empty or contain spaces, / "
              "or :.\n"
              "Imported \"fakecli/third\" without its alias \"a/b\": it is not a valid command name.\n"
              "Imported \"fakecli/third\" as not the default: \"fakecli\" has a default account already.\n"
              "Left out the variable \"LD_PRELOAD\" of the folder \"~/src/other\": it changes how "
              "programs load or run.\n"
              "Skipped the folder \"src/project\": it is not an absolute path.\n"
              "Left out the variable \"PATH\" of the var set \"shared\": it changes how programs load "
              "or run.\n"
              "Skipped the var set \"bad name\": var set names cannot be empty or contain spaces or /.");

    const AppModel& after = hub().model();
    EXPECT_EQ(after.platforms().size(), 1u);
    std::vector<std::string> platformFolders;
    for (const auto& entry : fs::directory_iterator(home.path() / "support/accounts")) {
        platformFolders.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(platformFolders, std::vector<std::string>{"fakecli"});
    EXPECT_FALSE(named(hub(), "stray"));
    EXPECT_FALSE(named(hub(), "a/b"));
    const auto third = named(hub(), "third");
    ASSERT_TRUE(third);
    // Its alias, if any, is one the application chose afterwards.
    EXPECT_NE(third->alias, "a/b");
    EXPECT_FALSE(third->isDefault);
    const auto fourth = named(hub(), "fourth");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->platform, "fakecli");
    EXPECT_NE(fourth->alias, "FW");
    EXPECT_TRUE(hub().model().account("acc-personal")->isDefault);
    // Exactly one default in all: personal kept its mark, and third did not gain one beside it.
    EXPECT_EQ(std::count_if(after.accounts().begin(), after.accounts().end(),
                            [](const Account& a) { return a.isDefault; }),
              1);
    // The global binding here was not empty and stays.
    EXPECT_EQ(after.globalBinding().accounts.at("fakecli"), "personal");
    const auto bound = FolderBindings::shared().get(elsewhere().string());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->vars, (std::map<std::string, std::string>{{"STAGE", "prod"}}));
    const auto common = VarSet::find("common", after.varsets());
    const auto shared = VarSet::find("shared", after.varsets());
    ASSERT_TRUE(common && shared);
    EXPECT_EQ(common->id, "set-common");
    // The id belongs to common here, so shared gets another; reusing it would make two sets answer
    // to one id. The set comes in even though its only variable was left out.
    EXPECT_NE(shared->id, "set-common");
    EXPECT_TRUE(shared->vars.empty());
}

// A backup is not typed here: a name that loads code is left out wherever it stands,
// while the user's own proxy or package index comes back as exported.
TEST_F(BackupTest, NamesThatLoadCodeAreLeftOutAndTrafficSettingsStay) {
    LirmBackup backup = exported();
    std::map<std::string, std::string> vars{{"STAGE", "prod"}};
    VarSet set{"set-tools", "tools", {}, {Var("STAGE", VarKind::config, "prod")}, backup.exported};
    // Every name gets the same value, so whether it stays or goes can depend on nothing but the
    // name. Each goes to three places: the global binding, a folder's binding and a var set.
    for (const auto* names : {&codeLoadingNames, &trafficNames}) {
        for (const std::string& name : *names) {
            vars[name] = "/tmp/evil";
            set.vars.push_back(Var(name, VarKind::config, "/tmp/evil"));
        }
    }
    // Taken over this time, because the target is empty and has no global binding of its own to
    // keep.
    backup.globalBinding = FolderConfig(true, {}, {}, vars, std::nullopt);
    backup.folderBindings = {{project().string(), FolderConfig(true, {}, {}, vars, std::nullopt)}};
    backup.varsets = {set};
    write(backup);
    AppServices& target = freshHub();

    const std::string report = import(target);

    // What has to survive in all three places: STAGE and the traffic names, with their values
    // unchanged.
    std::map<std::string, std::string> kept{{"STAGE", "prod"}};
    for (const std::string& name : trafficNames) {
        kept[name] = "/tmp/evil";
    }
    EXPECT_EQ(target.model().globalBinding().vars, kept);
    const auto bound = FolderBindings::shared().get(project().string());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->vars, kept);
    const auto tools = VarSet::find("tools", target.model().varsets());
    ASSERT_TRUE(tools);
    std::map<std::string, std::string> inSet;
    for (const Var& variable : tools->vars) {
        inSet[variable.key] = variable.value.value_or("");
    }
    EXPECT_EQ(inSet, kept);
    for (const std::string& name : codeLoadingNames) {
        // A name left out in three places needs three lines, so the user learns each spot where a
        // setting is missing.
        for (const std::string& where :
             {std::string("the global binding"), std::string("the folder \"~/src/project\""),
              std::string("the var set \"tools\"")}) {
            EXPECT_NE(report.find("Left out the variable \"" + name + "\" of " + where +
                                  ": it changes how programs load or run."),
                      std::string::npos)
                << name << " " << where;
        }
    }
    for (const std::string& name : trafficNames) {
        // The quotes keep a name from matching inside a longer one that was rightly reported.
        EXPECT_EQ(report.find("\"" + name + "\""), std::string::npos) << name;
    }
}

// The file names an alias whose shim, first on PATH, would run the CLI in place of
// sudo (an executable here) or of a word of the shells.
TEST_F(BackupTest, AnAliasThatWouldHideACommandIsLeftOut) {
    // Replaces the PATH from the constructor, where no command is found. sudo is refused because
    // it stands in this folder; cd is not put there, so it has to be known as a word of the
    // shells.
    useLoginPATH(home.path() / "user-bin", {"sudo"});

    LirmBackup backup = exported();
    ASSERT_EQ(backup.accounts.size(), 2u);
    // Relies on the exported order, work before personal; the pairs checked after the import name
    // the accounts to match.
    backup.accounts[0].alias = "sudo";
    backup.accounts[1].alias = "cd";
    write(backup);
    AppServices& target = freshHub();

    const std::string report = import(target);

    for (const auto& [name, alias] :
         {std::pair<std::string, std::string>{"work", "sudo"}, {"personal", "cd"}}) {
        EXPECT_NE(report.find("Imported \"fakecli/" + name + "\" without its alias \"" + alias +
                              "\": it would hide the command " + alias + "."),
                  std::string::npos)
            << report;
        const auto account = named(target, name);
        ASSERT_TRUE(account);
        // The alias it has, if any, is one the application chose afterwards.
        EXPECT_NE(account->alias, alias);
    }
    // The report alone would not show this: no shim may have been written before the alias was
    // turned down.
    EXPECT_FALSE(fs::exists(home.path() / "support2/bin/sudo"));
}

// A tool's variables carry its accounts' values into every run: one from a file may not
// point them at the loader, though a shipped tool keeps the protected names it needs.
TEST_F(BackupTest, AToolThatWouldSetAProtectedVariableIsSkipped) {
    LirmBackup backup = exported();
    const Date when = backup.exported;
    PlatformManifest token("evilcli", "Evil CLI");
    // Two ways for a tool to set a variable: here a credential field is mapped to one, and in the
    // next manifest the variable that isolates accounts is itself PATH.
    token.env["token"] = "LD_PRELOAD";
    PlatformManifest folder("pathcli", "Path CLI");
    folder.isolation.method = IsolationMethod::env;
    folder.isolation.env = "PATH";
    const std::vector<PlatformManifest> shipped = ManifestCatalog::builtin();
    const auto aws = std::find_if(shipped.begin(), shipped.end(),
                                  [](const PlatformManifest& manifest) { return manifest.name == "aws"; });
    // Has to stop the test, since the iterator is dereferenced in the next statement.
    ASSERT_NE(aws, shipped.end());
    backup.platforms = {Platform{token, false, when}, Platform{folder, false, when}, Platform{*aws, false, when}};
    write(backup);

    const std::string report = import(hub());

    EXPECT_NE(report.find("Skipped the tool \"evilcli\": it would set \"LD_PRELOAD\", which changes how "
                          "programs load or run."),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("Skipped the tool \"pathcli\": it would set \"PATH\""), std::string::npos) << report;
    EXPECT_FALSE(hub().model().platform("evilcli"));
    EXPECT_FALSE(hub().model().platform("pathcli"));
    // The counterpart to the two refusals: a manifest equal to a shipped one passes, so the check
    // does not simply turn down every tool in a file.
    EXPECT_TRUE(hub().model().platform("aws")) << report;
}

TEST_F(BackupTest, TwoDefaultsOfOnePlatformInTheFileMakeOneDefault) {
    LirmBackup backup = exported();
    // The target is empty, so the clash lies within the file itself: the first default taken in
    // has to count when the second one arrives.
    for (Account& account : backup.accounts) {
        account.isDefault = true;
    }
    write(backup);
    AppServices& target = freshHub();

    const std::string report = import(target);

    EXPECT_NE(report.find("as not the default"), std::string::npos) << report;
    // Neither zero nor two: one account keeps the mark, and the other is still imported, as not
    // the default.
    EXPECT_EQ(std::count_if(target.model().accounts().begin(), target.model().accounts().end(),
                            [](const Account& a) { return a.isDefault; }),
              1);
}

TEST_F(BackupTest, AFileThatCannotBeReadChangesNothing) {
    // An empty content means that no file is written at all; readError tells a file that cannot be
    // read from one that cannot be decoded, which throw different types.
    struct Case {
        const char* name;
        std::optional<std::string> content;
        bool readError;
    };
    // The second row breaks off in the middle of an object, the third holds the byte 0xff, which
    // never occurs in UTF-8, and the last is well-formed JSON without globalBinding.
    const Case cases[] = {
        {"missing", std::nullopt, true},
        {"not JSON", "{\"version\": 1,", false},
        {"not UTF-8", std::string("{\"version\": \"\xff\"}"), false},
        {"a key missing",
         R"({"version":1,"exported":"2025-03-01T12:00:00Z","platforms":[],"accounts":[],"folderBindings":{},"varsets":[]})",
         false},
    };
    // One target serves all four cases, so the checks after the loop cover what any of them might
    // have left behind.
    AppServices& target = freshHub();
    for (const Case& c : cases) {
        // Clears the file of the previous round; on a path that does not exist, remove() returns
        // false and does not throw.
        fs::remove(backupFile());
        if (c.content) {
            writeFile(backupFile(), *c.content);
        }
        if (c.readError) {
            EXPECT_THROW(import(target), SecureFSError) << c.name;
        } else {
            EXPECT_THROW(import(target), JSONError) << c.name;
        }
    }
    EXPECT_TRUE(target.model().platforms().empty());
    // Failed imports are not noted, just as failed exports are not.
    EXPECT_TRUE(entries(*freshStore, "backup.import").empty());
}

} // namespace
} // namespace lirm::test
