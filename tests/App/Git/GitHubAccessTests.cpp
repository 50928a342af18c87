/*
 * Runs the GitHub side of the git identities against real git and ssh-keygen, with fake gh and ssh
 * programs that are steered by small files in the temporary home. The fixture sets up one platform
 * and one account with a stored token; tests change the account, save it again and call the
 * operation under test. Results are read back the way a user would meet them: from git's own
 * output, from key files and their modes, or from the error text. Whether detectGh() has run
 * decides if the hub knows the fake gh, so its place in a test matters. The keyring test skips
 * itself when the session has no keyring it can write to.
 */
#include "App/Git/GitIdentityOperations.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Models/Isolation.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Goes both into the vault and into the file the fake gh compares with. The two must agree, or
// each profile request is answered as a refused login.
const std::string ghToken = "gh-token-7c21e0";

// A GitHub platform whose gh is the stand-in (at a path with a space), isolated through
// GH_CONFIG_DIR, with the account "work" whose login folder holds a profile.
class GitHubAccessTest : public test::RequestHubTest {
protected:
    GitHubAccessTest() {
        // The system-wide git configuration could bring in helpers or identities of the machine
        // and change what git prints here.
        home.env().set("GIT_CONFIG_NOSYSTEM", "1");
        // Without a helper git would ask on the terminal and the test would hang. With prompts
        // off, `git credential fill` fails instead, which the check outside the bound folder
        // counts on.
        home.env().set("GIT_TERMINAL_PROMPT", "0");
        // GIT_CONFIG_GLOBAL would make git read another file than the temporary home's .gitconfig,
        // and GIT_DIR would override the repository chosen with -C.
        home.env().unset("GIT_CONFIG_GLOBAL");
        home.env().unset("GIT_DIR");
        // copy_file does not create parent folders, so this has to come first.
        fs::create_directories(fakeGh().parent_path());
        fs::copy_file(fs::path(LIRM_TEST_FIXTURES) / "fakegh/gh", fakeGh());

        // The full path of the fake comes before the plain name, which could also find a gh
        // installed on the machine.
        PlatformManifest manifest("github", "GitHub", std::vector<std::string>{fakeGh().string(), "gh"});
        manifest.env = {{"token", "GH_TOKEN"}};
        manifest.isolation = Isolation{IsolationMethod::env, "GH_CONFIG_DIR", std::nullopt, std::nullopt};
        store->savePlatform(Platform{manifest, false, test::at("2025-03-01T12:00:00Z")});

        Account work = test::makeAccount("acc-gh-work", "github", "work", test::at("2025-03-01T00:00:00Z"));
        work.configDir = ghFolder().string();
        work.fields = {{"git_email", "ann@work.example"}};
        saveAccount(work);
        // The store holds only the record; the secret lies in the vault under "cred:" followed by
        // the credential's id. Both are needed before a token can be found.
        store->saveCredential(credential("cred-gh-work", "acc-gh-work"));
        vault->write("cred:cred-gh-work", ghToken);
        // The user the fake gh reports. Tests delete or rewrite this file to imitate a login that
        // is gone or an answer that lacks a field.
        writeFile(ghFolder() / "user.json", R"({"login":"ann-work","id":1234,"name":"Ann Work"})");
        writeFile(ghFolder() / "expected-token", ghToken);
    }

    fs::path fakeGh() const { return home.path() / "tools dir/gh"; }
    // Quotes and a space, as a login folder may hold.
    fs::path ghFolder() const { return home.path() / "accounts/ann's \"gh\""; }
    fs::path sshFolder() const { return home.path() / ".ssh"; }

    // Returns a copy, so changes count only after saveAccount. The id must exist, since the result
    // is dereferenced unchecked.
    Account account(const std::string& id) { return *hub().model().account(id); }

    // What a refresh at the start would have found.
    void detectGh() { test::finish(hub().detector().refresh({fakeGh().string()})); }

    fs::path boundRepository(const std::string& name, const std::string& accountName) {
        // The hub first: bindings are written through its folder-binding cache.
        AppServices& services = hub();
        // The binding belongs to the folder above the repository, so git has to match the
        // repository as something inside the bound folder. The returned path is the repository,
        // not the folder.
        const fs::path folder = home.path() / "src" / name;
        fs::create_directories(folder / "repo");
        FolderConfigLoader::write(FolderConfig(true, {{"github", accountName}}, {}, {}, std::nullopt),
                                  folder.string());
        // The binding file alone is not enough: the store must know the folder, and the model must
        // be reloaded to see it.
        store->addFolder(folder.string());
        services.model().reload();
        EXPECT_TRUE(Shell::run("/usr/bin/git", {"init", "-q", (folder / "repo").string()}, std::nullopt,
                               std::nullopt, 30)
                        .ok());
        return folder / "repo";
    }

    // `git credential fill` for GitHub in the repository, as git asks before a push.
    static ShellResult credentialFill(const fs::path& repo) {
        // The path travels as "$1" instead of being pasted into the script, so spaces and quotes
        // in it stay intact. The empty line at the end of the input tells git that the request is
        // complete.
        return Shell::run("/bin/sh",
                          {"-c",
                           "printf 'protocol=https\\nhost=github.com\\n\\n' | /usr/bin/git -C \"$1\" "
                           "credential fill",
                           "sh", repo.string()},
                          std::nullopt, std::nullopt, 30);
    }

    // st_mode also carries the file type. The mask leaves the permission bits, so a regular file
    // with mode 0100600 compares equal to 0600.
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(GitHubAccessTest, TheProfileComesFromTheAccountsOwnLoginAndToken) {
    detectGh();
    const GitHubProfile profile =
        test::finish(GitIdentityOperations::gitHubProfile(hub(), account("acc-gh-work")));
    // The e-mail is not in the answer: it is put together from the id 1234, a plus sign and the
    // login, in GitHub's no-reply form.
    EXPECT_EQ(profile, (GitHubProfile{"Ann Work", "1234+ann-work@users.noreply.github.com", "ann-work"}));
    // Only read: nothing written, nothing logged.
    EXPECT_EQ(account("acc-gh-work").fields.count("git_name"), 0u);
    EXPECT_TRUE(hub().model().audit().empty());
}

TEST_F(GitHubAccessTest, AProfileThatCannotBeReadSaysWhy) {
    detectGh();
    const std::string wrongToken = "wrong-token-d41f";
    const std::string prefix = "Could not read the GitHub user. Log in first (Check login). ";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string error;
    } cases[] = {
        {"no login", [&] { fs::remove(ghFolder() / "user.json"); }, prefix},
        {"an answer without id",
         [&] {
             // Only the last 200 characters of a long answer reach the message: 198 of the 300 x's
             // and the closing quote and brace.
             writeFile(ghFolder() / "user.json",
                       std::string(R"({"login":"ann-work","x":")") + std::string(300, 'x') + "\"}");
         },
         prefix + std::string(198, 'x') + "\"}"},
        // Standard output only, and the token that reached gh masked.
        {"a refused token", [&] { vault->write("cred:cred-gh-work", wrongToken); },
         prefix + R"({"message":"Bad credentials: ***","status":"401"})" + "\n"},
        {"a folder that cannot isolate the login",
         [&] {
             // An empty path is not absolute, so the isolation is refused with its own message,
             // without the prefix of a failed read.
             Account work = account("acc-gh-work");
             work.configDir = "";
             saveAccount(work);
         },
         "The isolation path \"\" for GH_CONFIG_DIR must be absolute and may not contain \"..\"."},
        {"a platform the model lacks",
         [&] {
             // The account still has the empty folder from the case before, so this message also
             // shows that the platform is looked up before the isolation is built.
             Account work = account("acc-gh-work");
             work.platform = "gone";
             saveAccount(work);
         },
         "Not found: platform"},
    };
    // The cases build on each other: nothing is reset between them, so each one has to fail
    // earlier than, or override, what the previous ones left behind. Moving a row can change the
    // error it gets.
    for (const auto& c : cases) {
        c.arrange();
        try {
            test::finish(GitIdentityOperations::gitHubProfile(hub(), account("acc-gh-work")));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), c.error) << c.name;
            EXPECT_EQ(std::string(error.what()).find(wrongToken), std::string::npos) << c.name;
        }
    }
}

TEST_F(GitHubAccessTest, WithoutGhTheProfileCannotBeRead) {
    // A real gh on the login shell's PATH would be found by the fallback search, and the expected
    // error could not occur.
    if (LoginShell::which("gh")) {
        GTEST_SKIP() << "gh is installed on this computer";
    }
    // The detector never looked: the PATH of the login shell is searched instead.
    Account work = account("acc-gh-work");
    // Saved over the fixture's platform, this leaves only the plain name "gh" and drops the full
    // path of the fake.
    store->savePlatform(Platform{PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"}), false,
                                 test::at("2025-03-01T12:00:00Z")});
    hub().model().reload();
    try {
        test::finish(GitIdentityOperations::gitHubProfile(hub(), work));
        ADD_FAILURE() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
        EXPECT_STREQ(error.what(), "gh is not installed.");
    }
}

TEST_F(GitHubAccessTest, GeneratedKeysTakeTheNextFreeNameAndBecomeTheIdentity) {
    const fs::path repo = boundRepository("work", "work");
    fs::create_directories(sshFolder());
    // Starts wider than ssh keys should have it, so the 0700 below shows that generating a key
    // tightens a folder that already exists.
    fs::permissions(sshFolder(), fs::perms(0755));

    const std::string first =
        test::finish(GitIdentityOperations::generateSSHKey(hub(), account("acc-gh-work")));
    EXPECT_EQ(first, (sshFolder() / "lirm_github_work").string());
    EXPECT_EQ(modeOf(sshFolder()), 0700u);
    EXPECT_EQ(modeOf(first), 0600u);
    EXPECT_EQ(account("acc-gh-work").fields.at("ssh_key"), first);
    // The comment is the git e-mail; the public key is what the user pastes on GitHub.
    const std::optional<std::string> pub = GitIdentityOperations::publicKey(account("acc-gh-work"));
    ASSERT_TRUE(pub);
    EXPECT_TRUE(pub->starts_with("ssh-ed25519 ")) << *pub;
    EXPECT_TRUE(pub->ends_with(" ann@work.example")) << *pub;
    // The identity file now pushes with that key alone.
    const ShellResult command = Shell::run("/usr/bin/git", {"-C", repo.string(), "config", "core.sshCommand"},
                                           std::nullopt, std::nullopt, 30);
    // The test never calls writeGitIdentities, so the key can only have reached git's
    // configuration through generateSSHKey itself. IdentitiesOnly keeps ssh from offering other
    // keys of the agent, with which GitHub might recognize a different account.
    EXPECT_EQ(command.output, "ssh -i " + first + " -o IdentitiesOnly=yes\n");

    Account work = account("acc-gh-work");
    // Without an e-mail the key's comment falls back to platform and account, "github/work".
    work.fields.erase("git_email");
    saveAccount(work);
    const std::string second =
        test::finish(GitIdentityOperations::generateSSHKey(hub(), account("acc-gh-work")));
    // The first key's file is in the way, so the name gets "_2". An existing key is not
    // overwritten: its public half still carries the old comment.
    EXPECT_EQ(second, (sshFolder() / "lirm_github_work_2").string());
    EXPECT_TRUE(GitIdentityOperations::publicKey(account("acc-gh-work"))->ends_with(" github/work"));
    EXPECT_EQ(readFile(first + ".pub").find("github/work"), std::string::npos);
}

TEST_F(GitHubAccessTest, AFailedKeygenKeepsTheAccount) {
    try {
        // The last argument replaces the ssh-keygen program. This path does not exist, so the
        // failure happens at the start of the process.
        test::finish(GitIdentityOperations::generateSSHKey(hub(), account("acc-gh-work"),
                                                           (home.path() / "no-ssh-keygen").string()));
        ADD_FAILURE() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
        EXPECT_TRUE(std::string(error.what()).starts_with("ssh-keygen failed: Cannot start "))
            << error.what();
    }
    // The field may be set only once the key exists; otherwise git would be told to push with a
    // file that is not there.
    EXPECT_EQ(account("acc-gh-work").fields.count("ssh_key"), 0u);
}

TEST_F(GitHubAccessTest, PublicKeysAreReadOnlyWhenThere) {
    // The operation adds ".pub" to the account's ssh_key and trims the white space around the
    // text.
    writeFile(sshFolder() / "k.pub", "\n ssh-ed25519 AAAA ann \n");
    // The byte 0xff cannot occur in UTF-8, so this file counts as having no key rather than as an
    // error.
    writeFile(sshFolder() / "bad.pub", "ssh-ed25519 \xff\n");
    const struct {
        std::optional<std::string> field;
        std::optional<std::string> key;
    } cases[] = {
        {"~/.ssh/k", "ssh-ed25519 AAAA ann"},
        {(sshFolder() / "k").string(), "ssh-ed25519 AAAA ann"},
        {"~/.ssh/missing", std::nullopt},
        {"~/.ssh/bad", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        Account work = account("acc-gh-work");
        if (c.field) {
            work.fields["ssh_key"] = *c.field;
        }
        EXPECT_EQ(GitIdentityOperations::publicKey(work), c.key) << c.field.value_or("(none)");
    }
}

TEST_F(GitHubAccessTest, TheSSHTestGoesByGitHubsGreeting) {
    const std::string ssh = (fs::path(LIRM_TEST_FIXTURES) / "fakessh/ssh").string();
    const fs::path key = sshFolder() / "lirm_github_work";
    fs::create_directories(sshFolder());
    // GitHub's greeting comes with a failing exit status because it offers no shell, so the text
    // has to decide, not the status. Without any output only the exit code is left to report.
    const struct {
        const char* name;
        std::optional<std::string> answer;
        SSHTestResult result;
    } cases[] = {
        {"a greeting",
         "Hi ann-work! You've successfully authenticated, but GitHub does not provide shell access.\n",
         {true, "Hi ann-work: this key works."}},
        {"a refusal",
         "git@github.com: Permission denied (publickey).\n",
         {false, "git@github.com: Permission denied (publickey)."}},
        {"no connection", std::nullopt, {false, "ssh failed (exit 255)."}},
    };
    Account work = account("acc-gh-work");
    work.fields["ssh_key"] = "~/.ssh/lirm_github_work";
    for (const auto& c : cases) {
        // Takes away the answer of the case before, or "no connection" would see the refusal
        // again. Removing a file that does not exist is no error.
        fs::remove(key.string() + ".answer");
        if (c.answer) {
            writeFile(key.string() + ".answer", *c.answer);
        }
        EXPECT_EQ(test::finish(GitIdentityOperations::testSSH(work, ssh)), c.result) << c.name;
    }
    // The key goes with "~" expanded, and alone.
    const std::string args = readFile(key.string() + ".args");
    // The fake ssh writes one argument per line. BatchMode stops ssh from asking questions nobody
    // could answer, and accept-new takes an unknown host key but still refuses a changed one.
    EXPECT_EQ(args,
              "-T\n-i\n" + key.string() +
                  "\n-o\nIdentitiesOnly=yes\n-o\nBatchMode=yes\n-o\nStrictHostKeyChecking=accept-new\n-o\n"
                  "ConnectTimeout=10\ngit@github.com\n");

    work.fields.erase("ssh_key");
    EXPECT_EQ(test::finish(GitIdentityOperations::testSSH(work, ssh)),
              (SSHTestResult{false, "No SSH key set."}));
}

// Git asks the helper of the bound account for HTTPS, and the helper reads the token from
// the keyring of this session. Key and folder hold quotes and spaces: each must reach its
// program as one word through git's configuration and git's shell.
TEST_F(GitHubAccessTest, GitGetsTheTokenFromTheKeyring) {
    // The keyring is reached over the session bus, so without its address neither the writing
    // below nor the helper's lookup could work.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') {
        GTEST_SKIP() << "needs a keyring session (scripts/with-keyring)";
    }
    Account tokens = test::makeAccount("acc-gh-tokens", "github", "tokens", test::at("2025-03-05T00:00:00Z"));
    tokens.configDir = (home.path() / "accounts/tokens").string();
    saveAccount(tokens);
    // An account may have several credentials. This one holds a different token, so picking the
    // wrong kind shows in the password git prints.
    Credential readOnly = credential("cred-ro", "acc-gh-tokens");
    readOnly.kind = "read-only";
    store->saveCredential(readOnly);
    // The id becomes part of the keyring key. Unless it is fully quoted, a shell would split it at
    // the spaces, drop the quotes and expand $HOME, and the lookup would miss.
    store->saveCredential(credential("it's \"the\" key $HOME", "acc-gh-tokens"));
    const std::string token = "ghp_keyring-token-3b9f";
    // The fixture's vault is not enough here: git starts the helper as a separate program, which
    // can find only what is in the real keyring.
    KeychainVault keyring{std::string(LirmPaths::keychainService())};
    try {
        keyring.write("cred:it's \"the\" key $HOME", token);
        keyring.write("cred:cred-ro", "read-only-token");
    } catch (const std::exception& error) {
        GTEST_SKIP() << "the keyring cannot be written: " << error.what();
    }
    const fs::path repo = boundRepository("tokens", "tokens");
    const fs::path other = home.path() / "src/other/repo";
    fs::create_directories(other);
    ASSERT_TRUE(
        Shell::run("/usr/bin/git", {"init", "-q", other.string()}, std::nullopt, std::nullopt, 30).ok());

    GitIdentityOperations::writeGitIdentities(hub());

    // The full token, not the read-only one.
    const ShellResult fill = credentialFill(repo);
    EXPECT_EQ(fill.output,
              "protocol=https\nhost=github.com\nusername=x-access-token\npassword=" + token + "\n");
    // Outside the bound folder git has no helper, and no prompt may ask.
    EXPECT_NE(credentialFill(other).exitCode, 0);
    // Keyring entries outlive the temporary home, so the test removes its own.
    keyring.remove("cred:it's \"the\" key $HOME");
    keyring.remove("cred:cred-ro");
}

// An account logged in with gh itself answers through gh and its own folder, once the
// detector has found gh; until then its stored token serves.
TEST_F(GitHubAccessTest, AGhLoginAnswersThroughGh) {
    // hosts.yml in the account's folder is what marks a login made with gh. The two files after it
    // are what the fake gh answers with.
    writeFile(ghFolder() / "hosts.yml", "github.com:\n    user: ann-work\n");
    writeFile(ghFolder() / "login", "ann-work");
    writeFile(ghFolder() / "token", "gho_from-gh-login");
    const fs::path repo = boundRepository("work", "work");

    // Git also calls helpers with store and erase, so the function leaves quietly for anything but
    // get. The printf ends without a newline because the token that secret-tool prints must follow
    // on the same line.
    EXPECT_EQ(GitIdentityOperations::credentialHelper(hub(), account("acc-gh-work")),
              "!f() { test \"$1\" = get || exit 0; echo username=x-access-token; printf 'password='; "
              "/usr/bin/secret-tool lookup service dev.lirm.Lirm.secrets account cred:cred-gh-work; }; f");

    detectGh();
    GitIdentityOperations::writeGitIdentities(hub());
    const ShellResult fill = credentialFill(repo);
    // The user name tells the two helpers apart: the stored token goes with "x-access-token", the
    // gh login with its own name.
    EXPECT_EQ(fill.output,
              "protocol=https\nhost=github.com\nusername=ann-work\npassword=gho_from-gh-login\n");
}

TEST_F(GitHubAccessTest, NoLoginAndNoTokenGiveNoHelper) {
    Account bare = test::makeAccount("acc-gh-bare", "github", "bare", test::at("2025-03-06T00:00:00Z"));
    // A relative folder must not find a hosts.yml beside the application.
    bare.configDir = "accounts";
    saveAccount(bare);
    // With gh found, the result can only come from the account having neither a login nor a token.
    detectGh();
    EXPECT_EQ(GitIdentityOperations::credentialHelper(hub(), account("acc-gh-bare")), std::nullopt);
}

} // namespace
} // namespace lirm
