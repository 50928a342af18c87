/*
 * Writes git identities for bound folders into a temporary home and asks real git what it then
 * reads, so the include rules are tested by the program that has to obey them. A test binds
 * folders, creates repositories below them, calls writeGitIdentities and looks at git's answers,
 * the user's .gitconfig, its backup, the per-account files and the audit entries. bind() only
 * prepares the store and the model; nothing reaches git until the identities are written. Only the
 * last test goes through FolderOperations, where a binding change triggers the rewrite by itself.
 */
#include "App/Git/GitIdentityOperations.hpp"

#include "App/Requests/FolderOperations.hpp"

#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Git/GitConfig.hpp"
#include "LirmCore/Git/GitConfigError.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Shell.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// These differ from each other and from the addresses in the user's own file, so the e-mail git
// prints tells which source won.
const std::string workEmail = "1+ann-work@users.noreply.github.com";
const std::string homeEmail = "ann@home.example";

class GitIdentityOperationsTest : public test::RequestHubTest {
protected:
    GitIdentityOperationsTest() {
        // Only the temporary home's file may count, never the machine's.
        home.env().set("GIT_CONFIG_NOSYSTEM", "1");
        home.env().unset("GIT_CONFIG_GLOBAL");
        home.env().unset("GIT_DIR");
        store->savePlatform(Platform{PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"}),
                                     false, test::at("2025-03-01T12:00:00Z")});
        Account work = test::makeAccount("acc-gh-work", "github", "work", test::at("2025-03-01T00:00:00Z"));
        work.fields = {{"git_name", "Ann Work"}, {"git_email", workEmail}};
        Account personal =
            test::makeAccount("acc-gh-home", "github", "home", test::at("2025-03-02T00:00:00Z"));
        // Has no git_name on purpose: the nested folder test needs an account that sets the e-mail
        // only, to see where the name then comes from.
        personal.fields = {{"git_email", homeEmail}};
        // Has neither name nor e-mail, so it gets a file only when something else, such as a
        // credential helper, has to be written.
        Account bare = test::makeAccount("acc-gh-bare", "github", "bare", test::at("2025-03-03T00:00:00Z"));
        saveAccount(work);
        saveAccount(personal);
        saveAccount(bare);
    }

    fs::path folder(const std::string& name) const { return home.path() / "src" / name; }
    fs::path userFile() const { return home.path() / ".gitconfig"; }
    fs::path backup() const { return home.path() / ".gitconfig.lirm-backup"; }
    fs::path gitFolder() const { return home.path() / "support/git"; }

    // Binding the same path again replaces its earlier accounts. The file is written before the
    // folder is added and the model reloaded, so the reload finds both.
    void bind(const fs::path& path, std::map<std::string, std::string> accounts) {
        AppServices& services = hub();
        fs::create_directories(path);
        FolderConfigLoader::write(FolderConfig(true, std::move(accounts), {}, {}, std::nullopt),
                                  path.string());
        store->addFolder(path.string());
        services.model().reload();
    }

    // A repository inside the folder, made by real git.
    fs::path repository(const fs::path& path) {
        // The repository lies one level below the bound folder, so an include that matched only
        // the folder itself would fail the tests.
        const fs::path repo = path / "repo";
        fs::create_directories(repo);
        EXPECT_TRUE(
            Shell::run("/usr/bin/git", {"init", "-q", repo.string()}, std::nullopt, std::nullopt, 30).ok());
        return repo;
    }

    // What real git in that repository reads for the key; "-" when it is not set.
    static std::string gitConfig(const fs::path& repo, const std::string& key) {
        const ShellResult result = Shell::run("/usr/bin/git", {"-C", repo.string(), "config", "--get", key},
                                              std::nullopt, std::nullopt, 30);
        // `git config --get` ends with 1 and prints nothing for a key that is not set. Other
        // failures are reported, so a broken configuration file cannot pass for an unset key.
        if (result.exitCode == 1 && result.output.empty()) {
            return "-";
        }
        EXPECT_TRUE(result.ok()) << result.output;
        std::string value = result.output;
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        return value;
    }

    // Keeps the order of the audit log, where the newest entry comes first; tests that write twice
    // rely on front() being the latest.
    std::vector<AuditEntry> gitEntries() {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : hub().model().audit()) {
            if (entry.action == "git.identities") {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Counts the text anywhere, not only at line starts. The search moves on by one character, so
    // overlapping matches would count as well.
    static std::size_t count(const std::string& text, std::string_view line) {
        std::size_t n = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
            ++n;
        }
        return n;
    }

    // stat follows links, and the mask removes the file type so that the result compares with a
    // plain mode such as 0700.
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(GitIdentityOperationsTest, RealGitUsesTheBoundAccountAndTheNestedFolderWins) {
    const std::string own = "[user]\n\tname = Me\n\temail = me@example.com\n";
    writeFile(userFile(), own);
    // The inner folder is bound before the outer one. Git lets the later value win, so blocks
    // written in binding order would give the inner repository the outer e-mail.
    bind(folder("outer/inner"), {{"github", "home"}});
    // The fakecli entry is there to be ignored, although its account has the same name. The value
    // ":work" still leads to the account "work", as the outer repository shows.
    bind(folder("outer"), {{"fakecli", "work"}, {"github", ":work"}});
    const fs::path outerRepo = repository(folder("outer"));
    const fs::path innerRepo = repository(folder("outer/inner"));
    const fs::path otherRepo = repository(elsewhere());

    GitIdentityOperations::writeGitIdentities(hub());

    EXPECT_EQ(gitConfig(outerRepo, "user.email"), workEmail);
    EXPECT_EQ(gitConfig(outerRepo, "user.name"), "Ann Work");
    EXPECT_EQ(gitConfig(innerRepo, "user.email"), homeEmail);
    // The outer folder's include applies too; the nested one overrides what it sets.
    EXPECT_EQ(gitConfig(innerRepo, "user.name"), "Ann Work");
    EXPECT_EQ(gitConfig(otherRepo, "user.email"), "me@example.com");

    // The user's own text stays untouched in front, followed by one blank line and then the block.
    EXPECT_TRUE(readFile(userFile()).starts_with(own + "\n" + std::string(GitConfig::beginMarker)));
    EXPECT_EQ(readFile(backup()), own);
    // Folder and files hold personal data and helper commands, so only the owner may read them.
    EXPECT_EQ(modeOf(gitFolder()), 0700u);
    EXPECT_EQ(modeOf(gitFolder() / "acc-gh-work.gitconfig"), 0600u);
    ASSERT_EQ(gitEntries().size(), 1u);
    // Both bound folders count; the repository elsewhere has no binding and does not.
    EXPECT_EQ(gitEntries()[0].detail, "2 folder(s) in ~/.gitconfig");
    EXPECT_EQ(gitEntries()[0].caller, Caller::user);
    EXPECT_EQ(gitEntries()[0].decision, "ok");

    // Nothing changed: nothing written, nothing logged.
    const auto written = fs::last_write_time(userFile());
    GitIdentityOperations::writeGitIdentities(hub());
    EXPECT_EQ(fs::last_write_time(userFile()), written);
    EXPECT_EQ(gitEntries().size(), 1u);
}

TEST_F(GitIdentityOperationsTest, GlobCharactersInAFolderMatchOnlyThatFolder) {
    // Git reads gitdir conditions as glob patterns, so these characters have to be escaped when
    // the folder is written. The last name is d\e, with a single backslash.
    for (const std::string& name : std::vector<std::string>{"a*", "b?", "c[12]", "d\\e"}) {
        bind(folder(name), {{"github", "work"}});
    }
    // The neighbours are what unescaped patterns would catch: "a*" would match "ab", "c[12]" would
    // match "c1", and "d\e" would match "de". They are not bound, so git must find no e-mail
    // there.
    const struct {
        std::string folder;
        std::string email;
    } cases[] = {
        {"a*", workEmail},    {"ab", "-"}, {"a*x", "-"},        {"b?", workEmail}, {"bx", "-"},
        {"c[12]", workEmail}, {"c1", "-"}, {"d\\e", workEmail}, {"de", "-"},
    };
    std::vector<std::pair<fs::path, std::string>> repos;
    for (const auto& c : cases) {
        repos.emplace_back(repository(folder(c.folder)), c.email);
    }
    GitIdentityOperations::writeGitIdentities(hub());
    for (const auto& [repo, email] : repos) {
        EXPECT_EQ(gitConfig(repo, "user.email"), email) << repo;
    }
}

TEST_F(GitIdentityOperationsTest, RefusalsLeaveEveryFileAsItWas) {
    // The [user] section behind the begin line belongs to the user. With no end line nobody can
    // tell where the block stops, and cutting to the end of the file would lose that section.
    const std::string unclosed = "[alias]\n\tst = status\n" + std::string(GitConfig::beginMarker) +
                                 "\n[includeIf \"gitdir:/x/\"]\n\tpath = \"/x\"\n[user]\n\tname = Mine\n";
    const struct {
        const char* name;
        std::string userText;
        std::string badName;
        std::string error;
    } cases[] = {
        {"a byte that is not UTF-8", "[user]\n\tname = Ren\xe9\n", "Ann",
         "~/.gitconfig is not UTF-8 text, so Lirm leaves it alone."},
        {"a block without its end line", unclosed, "Ann",
         "~/.gitconfig: the line \"" + std::string(GitConfig::beginMarker) + "\" has no line"},
        {"a carriage return in a value", "[user]\n", "Ann\r\n[core]\n\tpager = evil",
         "Git identity of github/work: "
         "The git name holds a control "
         "character"},
    };
    // One binding serves all cases. Each case replaces the user's file and the git name, and since
    // a refusal may leave nothing behind, the next one starts clean.
    bind(folder("project"), {{"github", "work"}});
    for (const auto& c : cases) {
        writeFile(userFile(), c.userText);
        Account work = *hub().model().account("acc-gh-work");
        // A line break in the name would end its line in the git file, and the rest would be read
        // as a [core] section of its own.
        work.fields["git_name"] = c.badName;
        saveAccount(work);
        try {
            GitIdentityOperations::writeGitIdentities(hub());
            ADD_FAILURE() << c.name << ": no error";
        } catch (const Error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.error)) << c.name << ": " << error.what();
        }
        // The checks run after each error: not even the folder or the backup may appear, so
        // everything has to be validated before the first write.
        EXPECT_EQ(readFile(userFile()), c.userText) << c.name;
        EXPECT_FALSE(fs::exists(gitFolder())) << c.name;
        EXPECT_FALSE(fs::exists(backup())) << c.name;
        EXPECT_TRUE(gitEntries().empty()) << c.name;
    }
}

TEST_F(GitIdentityOperationsTest, AnAccountThatCannotBeWrittenCostsOnlyItsOwnIdentity) {
    bind(folder("one"), {{"github", "work"}});
    bind(folder("two"), {{"github", "home"}});
    const fs::path one = repository(folder("one"));
    const fs::path two = repository(folder("two"));
    // This first run has to succeed, so that an identity file for "home" exists and can go stale
    // below.
    GitIdentityOperations::writeGitIdentities(hub());
    ASSERT_EQ(gitConfig(two, "user.email"), homeEmail);

    // White space other than a space may stand inside a name; git's files take no tab.
    Account renamed = *hub().model().account("acc-gh-home");
    renamed.name = "b\t1";
    saveAccount(renamed);
    // Bindings refer to accounts by name, so after the rename the folder needs the new name to
    // reach the same account.
    bind(folder("two"), {{"github", "b\t1"}});
    bind(folder("three"), {{"github", "work"}});
    const fs::path three = repository(folder("three"));
    // This variant puts the error into the banner instead of throwing, so the code below still
    // runs.
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub());

    const std::string banner = hub().model().banner().value_or("");
    EXPECT_TRUE(banner.starts_with("Git identity of github/b\t1: ")) << banner;
    // "three" was bound after the first run, so its e-mail proves that the second run wrote the
    // other identities despite the error.
    EXPECT_EQ(gitConfig(one, "user.email"), workEmail);
    EXPECT_EQ(gitConfig(three, "user.email"), workEmail);
    // Its old identity does not stay behind as if it were current.
    EXPECT_EQ(gitConfig(two, "user.email"), "-");
    // The file is named after the account's id, which the rename did not change, so it would stay
    // in use if it were not removed.
    EXPECT_FALSE(fs::exists(gitFolder() / "acc-gh-home.gitconfig"));
}

TEST_F(GitIdentityOperationsTest, EveryOldBlockGoesAndOneNewBlockEndsTheFile) {
    const std::string old = GitConfig::block({{"/old", "/old.gitconfig"}});
    // Two blocks with the user's sections around them, and extra blank lines at the end, as
    // repeated or hand-made edits might leave them.
    writeFile(userFile(), "[a]\n\n" + old + "[b]\n" + old + "\n\n");
    bind(folder("project"), {{"github", "work"}});

    GitIdentityOperations::writeGitIdentities(hub());

    const std::string text = readFile(userFile());
    EXPECT_EQ(count(text, GitConfig::beginMarker), 1u);
    EXPECT_EQ(text.find("/old"), std::string::npos);
    // Both blocks are cut out, which leaves "[a]", a blank line and "[b]". The blank lines at the
    // end shrink to the single one before the new block.
    EXPECT_TRUE(text.starts_with("[a]\n\n[b]\n\n" + std::string(GitConfig::beginMarker) + "\n")) << text;
    EXPECT_TRUE(text.ends_with(std::string(GitConfig::endMarker) + "\n"));
}

TEST_F(GitIdentityOperationsTest, ALinkedFileIsWrittenAtItsTargetWithItsMode) {
    const fs::path target = home.path() / "dotfiles/gitconfig";
    writeFile(target, "[core]\n\teditor = vi\n");
    fs::permissions(target, fs::perms(0640));
    // The link is relative, so it has to be resolved from the folder it lies in, not from the
    // working directory.
    fs::create_symlink("dotfiles/gitconfig", userFile());
    bind(folder("project"), {{"github", "work"}});
    const fs::path repo = repository(folder("project"));

    GitIdentityOperations::writeGitIdentities(hub());

    // Replacing the file at the link's own path would turn the link into a plain file and leave
    // the dotfiles copy outdated.
    EXPECT_TRUE(fs::is_symlink(userFile()));
    // A rewritten file could easily end up with default permissions; the target has to keep its
    // 0640.
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(gitConfig(repo, "user.email"), workEmail);
    EXPECT_EQ(gitConfig(repo, "core.editor"), "vi");
    // The backup goes beside the link in the home folder and holds the target's text from before
    // the change.
    EXPECT_EQ(readFile(backup()), "[core]\n\teditor = vi\n");
    ASSERT_EQ(gitEntries().size(), 1u);
    // The log names the file that was really written, not the link.
    EXPECT_EQ(gitEntries()[0].detail, "1 folder(s) in ~/dotfiles/gitconfig");
}

TEST_F(GitIdentityOperationsTest, AccountsWithoutIdentityAndForgottenBindingsLeaveNoFiles) {
    // There is no newline at the end, so one has to be added before a block can follow. It stays
    // even after the block is gone, as the later check shows.
    writeFile(userFile(), "[user]\n\tname = Me");
    bind(folder("one"), {{"github", "work"}});
    bind(folder("two"), {{"github", "work"}});
    bind(folder("bare"), {{"github", "bare"}});
    fs::create_directories(gitFolder());
    // Looks like a file of an earlier run for an account that now has no identity. It must go,
    // while notes.txt, which does not follow that naming, must stay.
    writeFile(gitFolder() / "acc-gh-bare.gitconfig", "left from earlier\n");
    writeFile(gitFolder() / "notes.txt", "not ours to remove\n");

    GitIdentityOperations::writeGitIdentities(hub());
    EXPECT_TRUE(fs::exists(gitFolder() / "acc-gh-work.gitconfig"));
    EXPECT_FALSE(fs::exists(gitFolder() / "acc-gh-bare.gitconfig"));
    // Two folders share one account: one identity file, included once for each folder. The folder
    // bound to "bare" adds no include and is not in the count of 2.
    EXPECT_EQ(count(readFile(userFile()), "acc-gh-work.gitconfig"), 2u);
    EXPECT_EQ(gitEntries().front().detail, "2 folder(s) in ~/.gitconfig");

    // The folders stay known to the store; only their bindings become empty. The next run
    // therefore has nothing to include and must take back what it wrote.
    for (const char* name : {"one", "two", "bare"}) {
        FolderConfigLoader::write(FolderConfig::empty(), folder(name).string());
    }
    GitIdentityOperations::writeGitIdentities(hub());
    EXPECT_EQ(readFile(userFile()), "[user]\n\tname = Me\n");
    EXPECT_FALSE(fs::exists(gitFolder() / "acc-gh-work.gitconfig"));
    EXPECT_TRUE(fs::exists(gitFolder() / "notes.txt"));
    EXPECT_EQ(gitEntries().front().detail, "0 folder(s) in ~/.gitconfig");
    // The backup still holds the text before the first change.
    EXPECT_EQ(readFile(backup()), "[user]\n\tname = Me");
}

TEST_F(GitIdentityOperationsTest, TheCredentialHelperClearsOtherHelpersForGitHub) {
    // "bare" has no name or e-mail, so the helper alone has to be reason enough for an identity
    // file.
    bind(folder("project"), {{"github", "bare"}});
    const fs::path repo = repository(folder("project"));
    // The second argument supplies the helper for an account, which keeps gh and the keyring out
    // of this test.
    GitIdentityOperations::writeGitIdentities(
        hub(),
        [](const Account& account) -> std::optional<std::string> { return "!lirm-helper " + account.id; });
    const ShellResult helpers = Shell::run(
        "/usr/bin/git", {"-C", repo.string(), "config", "--get-all", "credential.https://github.com.helper"},
        std::nullopt, std::nullopt, 30);
    // The empty first value makes git forget the helpers collected so far, so only the one after
    // it is asked for GitHub.
    EXPECT_EQ(helpers.output, "\n!lirm-helper acc-gh-bare\n");
}

TEST_F(GitIdentityOperationsTest, BindingsTakeTheFirstGitHubAccountOfEachFolder) {
    // Without its platform in the model only the id "github" counts; with one, its binaries.
    Account orphan =
        test::makeAccount("acc-orphan", "github-enterprise", "x", test::at("2025-03-04T00:00:00Z"));
    saveAccount(orphan);
    bind(folder("bb"), {{"fakecli", "work"}, {"github", "work"}});
    // The part after the colon does not belong to the account's name: "home:full" finds the
    // account "home".
    bind(folder("aa"), {{"fakecli", "work"}, {"github", "home:full"}});
    bind(folder("c"), {{"github-enterprise", "x"}});
    // No GitHub account has this name. Such a folder is left out without an error.
    bind(folder("d"), {{"github", "nobody"}});
    // Known before "aa" (byte order), yet longer.
    bind(folder("a/long"), {{"github", "work"}});

    std::vector<std::pair<std::string, std::string>> found;
    // Paths are made relative to src so that the expected values do not depend on the temporary
    // folder's name.
    for (const auto& binding : GitIdentityOperations::gitBindings(hub())) {
        found.emplace_back(fs::path(binding.folder).lexically_relative(home.path() / "src").string(),
                           binding.account.id);
    }
    // Shortest path first; folders of equal length in the model's order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"aa", "acc-gh-home"}, {"bb", "acc-gh-work"}, {"a/long", "acc-gh-work"}};
    EXPECT_EQ(found, expected);
}

// Binding changes from the window and the agents rewrite the identities themselves; a
// file that cannot be rewritten shows in the banner and the binding still counts.
TEST_F(GitIdentityOperationsTest, FolderBindingChangesRewriteTheIdentities) {
    AppServices& services = hub();
    const fs::path work = folder("work");
    fs::create_directories(work);
    // Made before any binding, so the repository itself stays the same and only the includes
    // change what git answers.
    const fs::path repo = repository(work);

    // No call to writeGitIdentities follows: saving has to update git's files by itself, and so
    // does forgetting below.
    FolderOperations::saveBinding(services, FolderConfig(true, {{"github", "work"}}, {}, {}, std::nullopt),
                                  work.string(), Caller::user);
    EXPECT_EQ(gitConfig(repo, "user.email"), workEmail);

    FolderOperations::forgetFolder(services, work.string());
    EXPECT_EQ(gitConfig(repo, "user.email"), "-");

    // The byte 0xff makes the user's file invalid UTF-8, so the rewrite is refused. That must not
    // surface as an exception from saveBinding.
    writeFile(userFile(), "[user]\n\tname = A\xff\n");
    FolderOperations::saveBinding(services, FolderConfig(true, {{"github", "home"}}, {}, {}, std::nullopt),
                                  work.string(), Caller::user);
    EXPECT_TRUE(services.model().banner().has_value());
    EXPECT_EQ(readFile(userFile()), "[user]\n\tname = A\xff\n");
    const std::vector<std::string>& folders = services.model().folders();
    // The folder was forgotten above, so finding it again shows that the second binding was stored
    // although git's file could not be written.
    EXPECT_NE(std::find(folders.begin(), folders.end(), work.string()), folders.end());
}

} // namespace
} // namespace lirm
