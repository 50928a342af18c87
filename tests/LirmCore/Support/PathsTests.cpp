/*
 * Checks how LirmPaths turns environment variables, the working folder and the passwd entry into
 * file locations. The fixture gives each test its own home folder; a test sets variables, may
 * enter a folder with ScopedCwd, and then compares the returned paths. Environment and working
 * folder belong to the whole process, so each setting must be in place before the call it steers.
 */
#include "LirmCore/Support/Paths.hpp"

#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::IsolatedHome;
using test::ScopedEnv;

// Runs the test body in a chosen working folder and returns to the old one.
class ScopedCwd {
public:
    // old_ is initialised before the body runs, so it holds the folder from before the change. The
    // new folder must already exist, because current_path throws otherwise.
    explicit ScopedCwd(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

class LirmPathsTest : public ::testing::Test {
protected:
    IsolatedHome home;
    // Members are initialised in the order of declaration, so home must stay above h.
    fs::path h = home.path();
};

struct LirmHomeCase {
    const char* label;
    std::optional<std::string> value; // nullopt: unset
    bool isolated;
    std::string support; // "H" stands for the home folder, "C" for the working folder
};

// Replaces only the first character and glues strings: "H/demo" becomes the home folder plus
// "/demo", and "/srv/b/c" passes unchanged. Joining with operator/ would not do, since an absolute
// right side such as "/demo" replaces the left one.
std::string expand(const std::string& pattern, const fs::path& h, const fs::path& cwd) {
    if (pattern.starts_with("H")) {
        return h.string() + pattern.substr(1);
    }
    if (pattern.starts_with("C")) {
        return cwd.string() + pattern.substr(1);
    }
    return pattern;
}

TEST_F(LirmPathsTest, LirmHomeDecidesTheSupportFolderAndWhatMovesWithIt) {
    const fs::path cwd = h / "work";
    fs::create_directories(cwd);
    ScopedCwd inWork(cwd);
    // Three different folders, so that a path built from the wrong XDG variable shows up. In the
    // isolated rows they stay set and must have no effect.
    home.env().set("XDG_DATA_HOME", (h / "data").string());
    home.env().set("XDG_STATE_HOME", (h / "state").string());
    home.env().set("XDG_CONFIG_HOME", (h / "config").string());

    // Rows with a value also cover its cleaning: "/srv/a/../b//c/." loses a with its "..", the
    // double slash and the final dot, which leaves "/srv/b/c". An empty value counts as unset.
    const LirmHomeCase cases[] = {
        {"unset", std::nullopt, false, "H/data/Lirm"},
        {"empty", "", false, "H/data/Lirm"},
        {"tilde path", "~/demo", true, "H/demo"},
        {"tilde alone", "~", true, "H"},
        {"relative", "rel/sub", true, "C/rel/sub"},
        {"dot relative", "./rel/../other", true, "C/other"},
        {"absolute with trailing slash", "/srv/lirm/", true, "/srv/lirm"},
        {"absolute with dot-dot", "/srv/a/../b//c/.", true, "/srv/b/c"},
        {"another user's tilde is a name", "~nobody/x", true, "C/~nobody/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv env;
        if (c.value) {
            env.set("LIRM_HOME", *c.value);
        } else {
            env.unset("LIRM_HOME");
        }
        const fs::path support = expand(c.support, h, cwd);
        EXPECT_EQ(LirmPaths::isolated(), c.isolated);
        EXPECT_EQ(LirmPaths::support(), support);
        EXPECT_EQ(LirmPaths::socket(), support / "lirm.sock");
        EXPECT_EQ(LirmPaths::tokenFile(), support / "ipc-token");
        EXPECT_EQ(LirmPaths::database(), support / "lirm.sqlite");
        EXPECT_EQ(LirmPaths::accountsRoot(), support / "accounts");
        EXPECT_EQ(LirmPaths::agentRoot(), support / "agent");
        EXPECT_EQ(LirmPaths::agentWorkspace(), support / "agent/workspace");
        if (c.isolated) {
            EXPECT_EQ(LirmPaths::shimDirectory(), support / "bin");
            EXPECT_EQ(LirmPaths::zshrc(), support / "zshrc");
            EXPECT_EQ(LirmPaths::zshenv(), support / "zshenv");
            EXPECT_EQ(LirmPaths::bashrc(), support / "bashrc");
            EXPECT_EQ(LirmPaths::shimDirectoryForPATH(), (support / "bin").string());
            EXPECT_EQ(LirmPaths::logDirectory(), support / "Logs");
            EXPECT_EQ(LirmPaths::defaultsFile(), support / "defaults.json");
        } else {
            EXPECT_EQ(LirmPaths::shimDirectory(), h / ".lirm/bin");
            EXPECT_EQ(LirmPaths::zshrc(), h / ".zshrc");
            EXPECT_EQ(LirmPaths::zshenv(), h / ".zshenv");
            EXPECT_EQ(LirmPaths::bashrc(), h / ".bashrc");
            // Outside isolation the PATH text keeps $HOME for the shell to expand, while an
            // isolated run gets the full path.
            EXPECT_EQ(LirmPaths::shimDirectoryForPATH(), "$HOME/.lirm/bin");
            EXPECT_EQ(LirmPaths::logDirectory(), h / "state/Lirm");
            EXPECT_EQ(LirmPaths::defaultsFile(), h / "config/Lirm/defaults.json");
        }
    }
}

// The same value "state" must give one/state and then two/state, so a result remembered from the
// first call would fail the second. The inner block ends the first guard before the next one
// starts.
TEST_F(LirmPathsTest, RelativeLirmHomeFollowsTheWorkingFolderOfEachCall) {
    fs::create_directories(h / "one");
    fs::create_directories(h / "two");
    home.env().set("LIRM_HOME", "state");
    {
        ScopedCwd in(h / "one");
        EXPECT_EQ(LirmPaths::support(), h / "one/state");
    }
    ScopedCwd in(h / "two");
    EXPECT_EQ(LirmPaths::support(), h / "two/state");
    home.env().set("LIRM_HOME", "/elsewhere");
    EXPECT_EQ(LirmPaths::support(), "/elsewhere");
}

TEST_F(LirmPathsTest, XDGFoldersUseAbsoluteValuesAndOtherwiseTheirDefaults) {
    struct Case {
        const char* label;
        std::optional<std::string> value;
        std::string data, state, config; // relative to home unless absolute
    };
    const Case cases[] = {
        {"unset", std::nullopt, ".local/share/Lirm", ".local/state/Lirm", ".config/Lirm/defaults.json"},
        {"empty", "", ".local/share/Lirm", ".local/state/Lirm", ".config/Lirm/defaults.json"},
        {"relative is ignored", "xdg", ".local/share/Lirm", ".local/state/Lirm",
         ".config/Lirm/defaults.json"},
        {"absolute, not standard", "/x//y/", "/x/y/Lirm", "/x/y/Lirm", "/x/y/Lirm/defaults.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedEnv env;
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
            c.value ? env.set(name, *c.value) : env.unset(name);
        }
        // operator/ drops the left side when the right one is absolute, so the last row compares
        // with "/x/y/Lirm" itself and the others with folders below h.
        EXPECT_EQ(LirmPaths::support(), h / c.data);
        EXPECT_EQ(LirmPaths::logDirectory(), h / c.state);
        EXPECT_EQ(LirmPaths::defaultsFile(), h / c.config);
    }
}

TEST_F(LirmPathsTest, HomeIsTheStandardizedHOMEOrElseThePasswdEntry) {
    const struct passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // getpwuid returns storage that a later call may overwrite, so the folder is copied before
    // LirmPaths runs.
    const fs::path passwdHome = fs::path(entry->pw_dir).lexically_normal();

    // The trailing slash matters here: as paths, "sub/" and "sub" are unequal, so it must have
    // been removed. An unset or relative HOME falls back to the passwd entry.
    home.env().set("HOME", h.string() + "//sub/");
    EXPECT_EQ(LirmPaths::home(), h / "sub");
    home.env().unset("HOME");
    EXPECT_EQ(LirmPaths::home(), passwdHome);
    home.env().set("HOME", "relative/home");
    EXPECT_EQ(LirmPaths::home(), passwdHome);
}

// The match needs a whole folder name at the start of the text. The rest is kept as written, so
// the home folder with a trailing slash becomes "~/".
TEST_F(LirmPathsTest, TildeAbbreviatesOnlyTheHomeFolderAndWhatLiesBelowIt) {
    const std::string H = h.string();
    const std::pair<std::string, std::string> cases[] = {
        {H, "~"},
        {H + "/a/b", "~/a/b"},
        {H + "/", "~/"},
        {H + "x/a", H + "x/a"}, // a sibling whose name extends the home folder's
        {"/other/place", "/other/place"},
        {"relative/" + H, "relative/" + H},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(LirmPaths::tilde(in), out) << in;
    }
}

// Base and path both take part: "x" in "~/proj" expands the base, and "x" in "rel" starts from the
// working folder. Going up stops at the root: "../../../.." in "/a/b" uses up two folders and
// stays at "/". An absolute or tilde path ignores the base.
TEST_F(LirmPathsTest, AbsoluteJoinsExpandsAndStandardizes) {
    const std::string H = h.string();
    const fs::path cwd = h / "cwd";
    fs::create_directories(cwd);
    ScopedCwd in(cwd);
    const struct {
        std::string path, base, expected;
    } cases[] = {
        {"~/x", "/any/base", H + "/x"},
        {"~", "/any/base", H},
        {"sub/../x", "/base", "/base/x"},
        {"/a/./b/", "/ignored", "/a/b"},
        {"a//b/", "/base/", "/base/a/b"},
        {"../../../..", "/a/b", "/"},
        {"/..", "/b", "/"},
        {"", "/base/./x/", "/base/x"},
        {"x", "~/proj", H + "/proj/x"},
        {"x", "~", H + "/x"},
        {"~x/y", "/b", "/b/~x/y"},
        {"x", "rel", cwd.string() + "/rel/x"},
        {"x", "", cwd.string() + "/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LirmPaths::absolute(c.path, c.base), c.expected) << c.path << " in " << c.base;
    }
}

TEST_F(LirmPathsTest, AccountDirectoryNestsInsideItsPlatformFolder) {
    home.env().set("LIRM_HOME", (h / "iso").string());
    const fs::path accounts = h / "iso/accounts";
    EXPECT_EQ(LirmPaths::accountDirectory("gh", "3f2a-id"), accounts / "gh/3f2a-id");
    EXPECT_EQ(LirmPaths::accountDirectory("gh", "a/b"), accounts / "gh/a/b");
    // A leading slash in the id must not restart the path at the root, as a plain operator/ would.
    EXPECT_EQ(LirmPaths::accountDirectory("gh", "/lead"), accounts / "gh/lead");

    // Each would name the platform's folder, the accounts root or a folder outside it.
    const std::pair<std::string, std::string> refused[] = {
        {"gh", ""}, {"", "id"}, {"gh", ".."}, {"..", "id"}, {"gh", "."}, {"gh", "a/../../b"}, {"gh", "x/.."},
    };
    // The check has to judge the resolved path, not just look for "..": "a/../../b" enters a,
    // climbs past gh and lands in accounts/b, while "x/.." ends at gh itself.
    for (const auto& [platform, id] : refused) {
        EXPECT_THROW(LirmPaths::accountDirectory(platform, id), Error) << platform << " " << id;
    }
}

TEST(LirmPathsNames, IdentifiersAreFixedAndDistinct) {
    EXPECT_EQ(LirmPaths::bypassEnv(), "LIRM_BYPASS");
    EXPECT_EQ(LirmPaths::bundleIdentifier(), "dev.lirm.Lirm");
    EXPECT_EQ(LirmPaths::keychainService(), "dev.lirm.Lirm.secrets");
}

} // namespace
} // namespace lirm
