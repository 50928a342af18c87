// The git identity sheet's model against the real hub: which check refuses a save and in
// what order, what is stored, the "Used in" callout, Fill from GitHub through a gh
// stand-in, Generate with ssh-keygen and Test through an ssh stand-in.
#include "App/Git/GitIdentitySheetModel.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Models/Isolation.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <filesystem>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

class GitIdentitySheetModelTest : public test::RequestHubTest {
protected:
    GitIdentitySheetModelTest() {
        fs::create_directories(fakeGh().parent_path());
        fs::copy_file(fs::path(LIRM_TEST_FIXTURES) / "fakegh/gh", fakeGh());
        // The copied script's full path comes ahead of the plain program name, and it is the same
        // path the fill test hands to the detector.
        PlatformManifest manifest("github", "GitHub", std::vector<std::string>{fakeGh().string(), "gh"});
        manifest.env = {{"token", "GH_TOKEN"}};
        manifest.isolation = Isolation{IsolationMethod::env, "GH_CONFIG_DIR", std::nullopt, std::nullopt};
        store->savePlatform(Platform{manifest, false, test::at("2025-03-01T12:00:00Z")});

        Account work = test::makeAccount("acc-gh-work", "github", "work", test::at("2025-03-01T00:00:00Z"));
        work.configDir = (home.path() / "accounts/gh-work").string();
        // "team" is a field the sheet does not edit, so it must survive a save. The name is left
        // out so that a later count of "git_name" shows whether anything was stored.
        work.fields = {{"git_email", "ann@work.example"}, {"team", "core"}};
        saveAccount(work);
        store->saveCredential(credential("cred-gh-work", "acc-gh-work"));
        // The vault entry is named "cred:" plus the credential's id. Its value matches the
        // expected-token file written below into the account's config folder, so change the two
        // together.
        vault->write("cred:cred-gh-work", "gh-token-7c21e0");
        test::writeFile(home.path() / "accounts/gh-work/user.json",
                        R"({"login":"ann-work","id":1234,"name":"Ann Work"})");
        test::writeFile(home.path() / "accounts/gh-work/expected-token", "gh-token-7c21e0");

        fs::create_directories(sshFolder());
        test::writeFile(sshFolder() / "id_work", "private\n");
        // The padding and blank line around the public key are deliberate: the copy test expects
        // them to be stripped. The private file is no real key, which is enough where the sheet
        // looks at the path alone.
        test::writeFile(sshFolder() / "id_work.pub", "  ssh-ed25519 AAAAC3Nza ann@work\n\n");
    }

    fs::path fakeGh() const { return home.path() / "tools/gh"; }
    fs::path sshFolder() const { return home.path() / ".ssh"; }

    // Builds the model on the first call and returns the same one afterwards. A test that needs
    // bound folders therefore calls bind() before its first sheet(). The URL opener is replaced by
    // one that records into opened, so no browser starts.
    GitIdentitySheetModel& sheet() {
        if (!sheet_) {
            sheet_ = std::make_unique<GitIdentitySheetModel>();
            sheet_->setServices(&hub());
            sheet_->setAccountId(QStringLiteral("acc-gh-work"));
            sheet_->setUrlOpener([this](const QString& url) { opened.push_back(url.toStdString()); });
        }
        return *sheet_;
    }

    // Returns a copy of the hub's stored values, not the text in the sheet, so call it again after
    // each save.
    std::map<std::string, std::string> fields() { return hub().model().account("acc-gh-work")->fields; }

    // Binds a folder under the home to the account: the config file names it by platform and label
    // ("github", "work"), then the folder is registered. The reload comes last so that the model
    // picks up both.
    void bind(const std::string& name) {
        AppServices& services = hub();
        const fs::path folder = home.path() / name;
        fs::create_directories(folder);
        FolderConfigLoader::write(FolderConfig(true, {{"github", "work"}}, {}, {}, std::nullopt), folder.string());
        store->addFolder(folder.string());
        services.model().reload();
    }

    // Sets all three values without saving; an empty string stands for a cleared field.
    void fill(const char* name, const char* email, const std::string& key) {
        sheet().setName(QString::fromUtf8(name));
        sheet().setEmail(QString::fromUtf8(email));
        sheet().setSshKey(QString::fromStdString(key));
    }

    std::unique_ptr<GitIdentitySheetModel> sheet_;
    std::vector<std::string> opened;
};

TEST_F(GitIdentitySheetModelTest, TheSheetStartsFromTheSavedFields) {
    EXPECT_EQ(sheet().title(), "Git identity for github/work");
    EXPECT_EQ(sheet().name(), "");
    EXPECT_EQ(sheet().email(), "ann@work.example");
    EXPECT_EQ(sheet().sshKey(), "");
    EXPECT_FALSE(sheet().showsPublicKey());
    EXPECT_FALSE(sheet().used());
    // The callout uses two names: the account reference github/work and the platform's display
    // name GitHub.
    EXPECT_EQ(sheet().usedText(),
              "No project folder uses this account yet. Open a project in the sidebar and pick github/work for GitHub.");
    EXPECT_EQ(sheet().note(), "");
}

// Each field from the top is checked in turn; the first refusal decides and nothing is
// stored. A key must be a regular file, and no value may hold a control character.
TEST_F(GitIdentitySheetModelTest, ASaveChecksTheFieldsInOrderBeforeStoringAnything) {
    // Needed by the "a folder" case below: the path exists, so the refusal has to come from its
    // not being a regular file.
    fs::create_directories(sshFolder() / "folder");
    struct Case {
        const char* name;
        const char* nameText;
        const char* email;
        std::string key;
        std::string note;
    };
    // Several rows break two rules at once to pin the order. "e-mail before key" has a bad address
    // and a missing key, and the address is reported; "line break in the name" also has a bad
    // address, and the name is reported. "ann@x" passes, so a domain without a dot is accepted.
    const Case cases[] = {
        {"no @", "Ann", "me at work", "", "That email does not look right."},
        {"e-mail before key", "Ann", "me at work", "~/.ssh/none", "That email does not look right."},
        {"missing key", "Ann", "ann@x", "~/.ssh/none", "No key file at ~/.ssh/none."},
        {"a folder", "Ann", "ann@x", "~/.ssh/folder", "The SSH key at ~/.ssh/folder is not a readable file."},
        {"line break in the name", "Ann\nEvil", "me at work", "", "The name cannot hold line breaks or other control characters."},
        {"escape in the e-mail", "Ann", "ann@x\x1b[2J", "", "The email cannot hold line breaks or other control characters."},
        {"line break in the key", "Ann", "ann@x", "~/.ssh/id_work\n[core]",
         "The SSH key path cannot hold line breaks or other control characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.nameText, c.email, c.key);
        EXPECT_FALSE(sheet().save());
        EXPECT_EQ(sheet().note().toStdString(), c.note);
        EXPECT_FALSE(sheet().noteOK());
        EXPECT_EQ(fields().count("git_name"), 0u);
    }
    // Refused saves leave no audit entry either.
    EXPECT_TRUE(hub().model().audit().empty());
}

TEST_F(GitIdentitySheetModelTest, ASaveStoresTrimmedValuesAndRemovesEmptyOnes) {
    // The name loses its outer blank and tab but keeps the inner space. The e-mail is empty once
    // trimmed, so the git_email stored by the fixture is removed instead of being kept as an empty
    // string.
    fill(" Ann Work\t", "  ", "  ~/.ssh/id_work ");
    ASSERT_TRUE(sheet().save()) << sheet().note().toStdString();
    EXPECT_EQ(fields(), (std::map<std::string, std::string>{
                            {"git_name", "Ann Work"}, {"ssh_key", "~/.ssh/id_work"}, {"team", "core"}}));
    EXPECT_EQ(sheet().name(), " Ann Work\t") << "the field keeps what was typed";
    EXPECT_EQ(hub().model().audit().front().action, "account.update");
    EXPECT_EQ(hub().model().audit().front().caller, Caller::user);
    EXPECT_TRUE(sheet().showsPublicKey());

    // The reverse case: a blank name and an empty key remove the entries the first save made, and
    // the public key row goes with the key.
    fill("   ", "ann@x", "");
    ASSERT_TRUE(sheet().save());
    EXPECT_EQ(fields(), (std::map<std::string, std::string>{{"git_email", "ann@x"}, {"team", "core"}}));
    EXPECT_FALSE(sheet().showsPublicKey());
}

TEST_F(GitIdentitySheetModelTest, ThePublicKeyRowFollowsTheSavedKey) {
    fill("Ann", "ann@x", "~/.ssh/id_work");
    ASSERT_TRUE(sheet().save());
    sheet().setSshKey(QStringLiteral("~/.ssh/other"));
    EXPECT_TRUE(sheet().showsPublicKey()) << "an unsaved path does not change which key is copied";
    sheet().copyPublicKey();
    // The fixture's file has leading spaces and two trailing newlines; none of them reach the
    // clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "ssh-ed25519 AAAAC3Nza ann@work");
    EXPECT_EQ(sheet().note(), "Public key copied. Paste it on GitHub.");
    EXPECT_TRUE(sheet().noteOK());

    sheet().addOnGitHub();
    EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/settings/ssh/new"});
    EXPECT_EQ(sheet().note(), "Public key copied. Paste it on the page that opened (log in as work).");
    // The first argument, when given, wins over the label "work", so the note can name the GitHub
    // login instead of the local label.
    EXPECT_EQ(GitIdentitySheetModel::addOnGitHubNote(std::string("ann-work"), "work"),
              "Public key copied. Paste it on the page that opened (log in as ann-work).");
}

TEST_F(GitIdentitySheetModelTest, AChosenFileBecomesATildePathOfThePrivateKey) {
    const std::string home = LirmPaths::home().string();
    struct Case {
        std::string chosen;
        std::string key;
    };
    // Two rules are traced here: a ".pub" ending is dropped, and a path under the home gets a
    // tilde. "/opt/keys/deploy.pub" loses its ending but stays absolute; "/opt/pub" stays whole
    // because it has no dot before "pub".
    for (const Case& c : {Case{home + "/.ssh/id_work.pub", "~/.ssh/id_work"}, Case{home + "/.ssh/id_work", "~/.ssh/id_work"},
                          Case{"/opt/keys/deploy.pub", "/opt/keys/deploy"}, Case{"/opt/pub", "/opt/pub"}}) {
        EXPECT_EQ(GitIdentitySheetModel::chosenKeyPath(c.chosen), c.key) << c.chosen;
    }
    sheet().useChosenKey(QString::fromStdString(home + "/.ssh/id_work.pub"));
    EXPECT_EQ(sheet().sshKey(), "~/.ssh/id_work");
    EXPECT_EQ(fields().count("ssh_key"), 0u) << "choosing stores nothing";
}

TEST_F(GitIdentitySheetModelTest, TheCalloutListsTheBoundFoldersShorterFirst) {
    // The longer path is bound first and also sorts first by alphabet, so the expected order can
    // come from length alone: "~/src/api" has 9 characters, "~/src/acme/web-app" has 18.
    bind("src/acme/web-app");
    bind("src/api");
    EXPECT_TRUE(sheet().used());
    EXPECT_EQ(sheet().usedText(), "Used in: ~/src/api, ~/src/acme/web-app");
}

TEST_F(GitIdentitySheetModelTest, FillFromGitHubChangesOnlyTheFields) {
    // Detection has to finish before the fill, which runs the program found here.
    test::finish(hub().detector().refresh({fakeGh().string()}));
    sheet().fillFromGitHub();
    // Busy is already set when the call returns. Without that, the wait below could end before the
    // work had begun.
    EXPECT_TRUE(sheet().busy());
    ASSERT_TRUE(test::spinUntil([&] { return !sheet().busy(); }, std::chrono::seconds(30)));
    EXPECT_EQ(sheet().note(), "Filled from GitHub user ann-work.");
    EXPECT_TRUE(sheet().noteOK());
    EXPECT_EQ(sheet().name(), "Ann Work");
    EXPECT_EQ(sheet().email(), "1234+ann-work@users.noreply.github.com");
    EXPECT_EQ(fields().count("git_name"), 0u) << "nothing saved";

    fs::remove(home.path() / "accounts/gh-work/user.json");
    sheet().fillFromGitHub();
    ASSERT_TRUE(test::spinUntil([&] { return !sheet().busy(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(sheet().noteOK());
    // rfind with position 0 is a prefix test, so whatever follows the first sentence is left open.
    EXPECT_EQ(sheet().note().toStdString().rfind("Could not read the GitHub user.", 0), 0u);
}

TEST_F(GitIdentitySheetModelTest, GenerateSavesFirstAndStopsOnARefusal) {
    fill("Ann", "me at work", "");
    sheet().generate();
    // A refused save ends generate() at once, so there is nothing to wait for and no key file
    // appears.
    EXPECT_FALSE(sheet().busy());
    EXPECT_EQ(sheet().note(), "That email does not look right.");
    EXPECT_FALSE(fs::exists(sshFolder() / "lirm_github_work"));

    fill("Ann", "ann@x", "");
    sheet().generate();
    // Read before the event loop spins, which shows that the save happens inside the generate()
    // call itself.
    EXPECT_EQ(fields().at("git_name"), "Ann") << "saved before the key is made";
    ASSERT_TRUE(test::spinUntil([&] { return !sheet().busy(); }, std::chrono::seconds(30)));
    EXPECT_EQ(sheet().note(), "Made ~/.ssh/lirm_github_work. Click Add on GitHub to finish.");
    EXPECT_EQ(sheet().sshKey(), "~/.ssh/lirm_github_work");
    EXPECT_TRUE(fs::is_regular_file(sshFolder() / "lirm_github_work"));
    // The field shows the tilde form, but the account stores the full path. A comparison between
    // the two has to allow for that.
    EXPECT_EQ(fields().at("ssh_key"), (sshFolder() / "lirm_github_work").string());
    EXPECT_TRUE(sheet().showsPublicKey());
}

TEST_F(GitIdentitySheetModelTest, TestReportsTheGreetingOrTheFailure) {
    const fs::path fakeSsh = home.path() / "tools/ssh";
    // GitHub greets on standard error and closes with status 1 even when the key is accepted, and
    // the script copies that. Success must therefore be read from the greeting and not from the
    // exit status.
    test::writeFile(fakeSsh, "#!/bin/sh\necho \"Hi ann-work! You've successfully authenticated.\" >&2\nexit 1\n");
    fs::permissions(fakeSsh, fs::perms(0755));
    // Has to come before test(), or the check would run another ssh than the script.
    sheet().setPrograms("/usr/bin/ssh-keygen", fakeSsh.string());

    fill("Ann", "ann@x", "~/.ssh/id_work");
    sheet().test();
    ASSERT_TRUE(test::spinUntil([&] { return !sheet().busy(); }, std::chrono::seconds(30)));
    EXPECT_EQ(sheet().note(), "Hi ann-work: this key works.");
    EXPECT_TRUE(sheet().noteOK());
    // save() was not called here, so test() stored the typed key itself.
    EXPECT_EQ(fields().at("ssh_key"), "~/.ssh/id_work");

    test::writeFile(fakeSsh, "#!/bin/sh\necho 'Permission denied (publickey).' >&2\nexit 255\n");
    sheet().test();
    ASSERT_TRUE(test::spinUntil([&] { return !sheet().busy(); }, std::chrono::seconds(30)));
    // With no greeting, the line ssh printed becomes the note as it stands.
    EXPECT_EQ(sheet().note(), "Permission denied (publickey).");
    EXPECT_FALSE(sheet().noteOK());
}

} // namespace
} // namespace lirm
