/*
 * Exercises the folders that hold accounts' logins on a real temporary file system: making one
 * under the accounts folder by platform and id, checking a path the user chose, and removing one.
 * The checks run for the fixture's acc-work through two helpers, one returning the accepted path
 * and the other the refusal's message. Making and choosing both keep to mode 0700. Choosing
 * compares folders by their real location, so that two accounts do not share a login, and removal
 * is limited to a folder that belongs to one account.
 */
#include "App/Accounts/AccountFolders.hpp"

#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;

// Masking with 07777 drops the file type but keeps the set-id and sticky bits, so a comparison
// with 0700 also fails when one of those is set. A failed stat is recorded as a test failure and
// does not stop the test.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class AccountFoldersTest : public RequestHubTest {
protected:
    // Just a name and an isolation method; these two decide where the folder goes and which
    // subfolders it gets.
    static PlatformManifest manifest(const char* name, IsolationMethod method) {
        PlatformManifest manifest(name);
        manifest.isolation.method = method;
        return manifest;
    }

    // Read from the model on each call, as a copy. The optional is dereferenced unchecked, so
    // acc-work has to exist.
    Account work() { return *hub().model().account("acc-work"); }

    // The account goes along with the path because its own folder must not count as taken.
    std::string validated(const std::string& path) {
        return AccountFolders::validatedConfigDir(hub(), path, work());
    }

    // Turns the outcome into text, so that a table of paths can be compared with the exact
    // messages. An accepted path gives "(accepted)", which matches none of them; an exception of
    // another type passes through and fails the test.
    std::string refusal(const std::string& path) {
        try {
            validated(path);
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), ServiceError::Kind::invalid) << path;
            return error.what();
        }
        return "(accepted)";
    }
};

TEST_F(AccountFoldersTest, MakesThePrivateFolderWithTheIsolationSubfolders) {
    hub();
    const fs::path accounts = fs::path(home.path()) / "support/accounts";
    const fs::path folder = AccountFolders::makeAccountFolder(manifest("xcli", IsolationMethod::xdg), "id-1");
    EXPECT_EQ(folder, accounts / "xcli/id-1");
    for (const fs::path& made :
         {accounts, accounts / "xcli", folder, folder / "config", folder / "data", folder / "state"}) {
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_EQ(modeOf(made), 0700u) << made;
    }

    // With isolation by HOME the CLI fills the folder itself, so none of the config, data and
    // state subfolders is made.
    const fs::path plain = AccountFolders::makeAccountFolder(manifest("hcli", IsolationMethod::home), "id-2");
    EXPECT_TRUE(fs::is_empty(plain));

    // A folder that already exists is made private again.
    fs::permissions(folder, fs::perms(0755));
    // The second call for the same platform and id must accept the existing folder and tighten
    // 0755 back to 0700.
    AccountFolders::makeAccountFolder(manifest("xcli", IsolationMethod::xdg), "id-1");
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(AccountFoldersTest, RefusesAFolderOutsideThePlatformsFolder) {
    hub();
    // Joined to support/accounts/xcli, ".." is the accounts folder, "../../escaped" is
    // support/escaped, and "" and "." are the platform's own folder. An account there would share
    // or own the folders of others, so each id has to throw.
    for (const std::string id : {"..", "../../escaped", "", "."}) {
        EXPECT_THROW(AccountFolders::makeAccountFolder(manifest("xcli", IsolationMethod::xdg), id), Error)
            << id;
    }
    // The platform name is a path component too: ".." with "id" would land in support/id, beside
    // the accounts folder.
    EXPECT_THROW(AccountFolders::makeAccountFolder(manifest("..", IsolationMethod::xdg), "id"), Error);
    EXPECT_FALSE(fs::exists(home.path() / "escaped"));
    EXPECT_FALSE(fs::exists(home.path() / "support/escaped"));
}

TEST_F(AccountFoldersTest, ValidatesTheChosenLoginFolder) {
    fs::create_directories(home.path() / "work/gh");
    writeFile(home.path() / "plain-file", "x");
    // Surrounding white space is trimmed and "~" expanded; the next lines resolve a relative path
    // against the home folder and fold ".", ".." and a trailing slash. The result is one absolute
    // spelling for the same folder.
    EXPECT_EQ(validated("  ~/work/gh \n"), (home.path() / "work/gh").string());
    EXPECT_EQ(validated("work/gh"), (home.path() / "work/gh").string());
    EXPECT_EQ(validated("~/work/./gh/"), (home.path() / "work/gh").string());
    EXPECT_EQ(validated(home.path().string() + "/accounts/../work/gh"), (home.path() / "work/gh").string());

    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"", "The login folder cannot be empty."},
        {" \t\n", "The login folder cannot be empty."},
        {"~/missing", "~/missing is not a folder."},
        {"~/plain-file", "~/plain-file is not a folder."},
        // personal's folder, whatever way it is written.
        {"~/accounts/personal", "fakecli/personal already uses ~/accounts/personal."},
        {"~/accounts/personal/", "fakecli/personal already uses ~/accounts/personal."},
    };
    // Made before the loop, so that the last two rows are refused for the clash and not for a
    // missing folder.
    fs::create_directories(home.path() / "accounts/personal");
    for (const auto& [path, message] : refusals) {
        EXPECT_EQ(refusal(path), message) << path;
    }
    // The account's own current folder is no clash with itself.
    fs::create_directories(home.path() / "accounts/work");
    EXPECT_EQ(validated("~/accounts/work"), (home.path() / "accounts/work").string());
}

TEST_F(AccountFoldersTest, NoLoginFolderOverlapsAnotherAccountsByItsRealPath) {
    // B's own folder, in the application's keeping: removing an account whose folder lay
    // inside it would take B's login with it.
    const fs::path theirs = LirmPaths::accountDirectory("fakecli", "acc-b");
    // The subfolder lets the table try a path inside B's folder as well as the folder itself and
    // those above it.
    fs::create_directories(theirs / "sub");
    Account b = makeAccount("acc-b", "fakecli", "b", at("2025-03-03T00:00:00Z"));
    b.configDir = theirs.string();
    saveAccount(b);
    // The link's text shares nothing with B's path, so the clash shows up only once the link is
    // resolved.
    fs::create_directory_symlink(theirs, home.path() / "blink");
    fs::create_directories(home.path() / "accounts/personal/nested");
    const std::string taken = "fakecli/b already uses " + LirmPaths::tilde(theirs.string()) + ".";

    // Overlap counts in both directions: a folder inside B's, and a folder that contains it up to
    // and including the accounts folder.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {theirs.string() + "/sub", taken},
        {"~/blink", taken},
        {"~/blink/sub", taken},
        {theirs.parent_path().string(), taken},
        {LirmPaths::accountsRoot().string(), taken},
        {"~/accounts/personal/nested", "fakecli/personal already uses ~/accounts/personal."},
    };
    for (const auto& [path, message] : refusals) {
        EXPECT_EQ(refusal(path), message) << path;
    }
    // Folders that merely hold the accounts folder stay a choice, as the home folder of a
    // login isolated by HOME; so do folders beside B's.
    EXPECT_EQ(validated("~"), home.path().string());
    // A sibling of B's folder shares its parent but does not overlap it. It has to be created
    // here, because a missing folder is made just for the account's own path.
    fs::create_directories(LirmPaths::accountsRoot() / "fakecli/acc-c");
    EXPECT_EQ(validated((LirmPaths::accountsRoot() / "fakecli/acc-c").string()),
              (LirmPaths::accountsRoot() / "fakecli/acc-c").string());
}

TEST_F(AccountFoldersTest, ChoosingTheOwnFolderAgainRecreatesIt) {
    const fs::path own = LirmPaths::accountDirectory("fakecli", "acc-work");
    ASSERT_FALSE(fs::exists(own));
    // The path is missing, yet it is the one derived from this account's platform and id, so it is
    // created with mode 0700 where another path would be refused.
    EXPECT_EQ(validated(own.string()), own.string());
    EXPECT_TRUE(fs::is_directory(own));
    EXPECT_EQ(modeOf(own), 0700u);

    // Another platform's folder for this id is no own folder: it is not made.
    const fs::path foreign = LirmPaths::accountDirectory("other", "acc-work");
    EXPECT_EQ(refusal(foreign.string()), LirmPaths::tilde(foreign.string()) + " is not a folder.");
}

TEST_F(AccountFoldersTest, RemovesOnlyAnAccountsOwnFolder) {
    hub();
    const fs::path accounts = LirmPaths::accountsRoot();
    const fs::path own = AccountFolders::makeAccountFolder(manifest("xcli", IsolationMethod::xdg), "gone");
    writeFile(own / "config/hosts.yml", "token: x\n");
    // A sibling named after the folder with "-readonly" added belongs to the same account and has
    // to go with it.
    fs::create_directories(own.string() + "-readonly/config");
    const fs::path neighbour =
        AccountFolders::makeAccountFolder(manifest("xcli", IsolationMethod::xdg), "stays");
    fs::create_directories(home.path() / "mine");

    EXPECT_TRUE(AccountFolders::removeLoginFolder(own.string()));
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(fs::exists(own.string() + "-readonly"));
    EXPECT_TRUE(fs::exists(neighbour));

    // A login folder the user pointed at a platform's folder, the accounts folder or a
    // folder of their own is never removed: others' logins or the user's files live there.
    for (const fs::path& kept : {accounts / "xcli", accounts / "xcli/", accounts, home.path() / "mine"}) {
        // The trailing slash in one of these paths leaves an empty last component, which must not
        // pass for an account id.
        EXPECT_FALSE(AccountFolders::removeLoginFolder(kept.string())) << kept;
    }
    // Starts with the look of an account's folder, but stays/../.. climbs from xcli/stays to the
    // accounts folder itself.
    EXPECT_FALSE(AccountFolders::removeLoginFolder((accounts / "xcli/stays/../..").string()));
    EXPECT_TRUE(fs::exists(neighbour));
    EXPECT_TRUE(fs::exists(home.path() / "mine"));
}

} // namespace
} // namespace lirm::test
