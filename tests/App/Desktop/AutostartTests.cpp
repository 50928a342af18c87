// Open at login through the XDG autostart entry, against real files in a home of
// the test's own.
#include "App/Desktop/Autostart.hpp"
#include "App/Log/UserDefaults.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// An install prefix with the application where the install step puts it.
fs::path makePrefix(const fs::path& prefix) {
    // The program sits in bin with its data in share/lirm under the same prefix, which is the
    // layout the login item accepts as installed. The program file can be empty, as it is never
    // run.
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share/lirm/Manifests");
    test::writeFile(prefix / "bin/lirm-app", "");
    return prefix / "bin/lirm-app";
}

// Each test gets a fresh home, so the entry and the stored wish start out absent. The members'
// order matters: the defaults file lies inside the home, which must be built first and removed
// last.
class AutostartTest : public ::testing::Test {
protected:
    AutostartTest() : defaults(home.path() / "defaults.json") {}

    // Passes the wish to the code under test and records each log call as "LEVEL message", so a
    // test can also assert that nothing was logged.
    void set(bool on, const fs::path& executable) {
        LoginItem::setFor(on, executable, defaults, [this](std::string_view level, std::string_view message) {
            lines.push_back(std::string(level) + " " + std::string(message));
        });
    }

    test::IsolatedHome home;
    UserDefaults defaults;
    std::vector<std::string> lines;
};

TEST_F(AutostartTest, TheEntryFollowsTheWishForAnInstalledApplication) {
    const fs::path app = makePrefix(home.path() / "prefix");
    const fs::path entry = home.path() / ".config/autostart/dev.lirm.Lirm.desktop";
    EXPECT_EQ(LoginItem::entryFile(), entry);
    // Nothing has been stored yet, so a user who never chose counts as wanting the login item.
    EXPECT_TRUE(LoginItem::wanted(defaults)); // the default

    set(true, app);
    ASSERT_TRUE(fs::exists(entry));
    const std::string text = test::readFile(entry);
    // The match runs from line break to line break, so the Exec line must hold exactly the quoted
    // program and the flag.
    EXPECT_NE(text.find("\nExec=\"" + app.string() + "\" --background\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    EXPECT_EQ(fs::status(entry).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    // Already in line: nothing changes and nothing is said.
    set(true, app);
    // One line after two calls: the second found the entry already as wanted.
    EXPECT_EQ(lines, std::vector<std::string>{"INFO login item: on"});

    set(false, app);
    EXPECT_FALSE(fs::exists(entry));
    // Turning it off removes the entry and also stores the wish, which would otherwise fall back
    // to the default of on.
    EXPECT_FALSE(LoginItem::wanted(defaults));
    set(false, app);
    EXPECT_EQ(lines, (std::vector<std::string>{"INFO login item: on", "INFO login item: off"}));

    // An entry of an older install (another prefix) is brought up to date.
    set(true, makePrefix(home.path() / "old"));
    set(true, app);
    // The entry first named the program under "old"; the second call must replace that path even
    // though an entry already exists.
    EXPECT_NE(test::readFile(entry).find("Exec=\"" + app.string() + "\""), std::string::npos);
}

TEST_F(AutostartTest, NoEntryForABuildTreeOrAnIsolatedApplication) {
    const fs::path installed = makePrefix(home.path() / "prefix");
    const fs::path build = home.path() / "build";
    fs::create_directories(build / "bin");
    // A CMake cache at the top marks the folder as a build tree.
    test::writeFile(build / "CMakeCache.txt", "");
    fs::create_directories(build / "share/lirm");
    struct Case {
        std::string name;
        fs::path executable;
        bool isolated;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"build tree", build / "bin/lirm-app", false, "~/build/bin/lirm-app is not an installed application"},
        {"no data beside it", home.path() / "bare/bin/lirm-app", false,
         "~/bare/bin/lirm-app is not an installed application"},
        {"not in a bin folder", home.path() / "prefix/lirm-app", false,
         "~/prefix/lirm-app is not an installed application"},
        {"LIRM_HOME set", installed, true, "LIRM_HOME is set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        // Made anew in each round, so LIRM_HOME is set for its own case only and is gone again by
        // the check after the loop.
        test::ScopedEnv env;
        if (c.isolated) {
            env.set("LIRM_HOME", (home.path() / "support").string());
        }
        // The reason shows the home folder as "~", and the log line below repeats it word for
        // word.
        EXPECT_EQ(LoginItem::whyNotFor(c.executable), c.why);
        set(true, c.executable);
        EXPECT_FALSE(fs::exists(LoginItem::entryFile()));
        // A refusal leaves the wish on; only the entry is withheld.
        EXPECT_TRUE(LoginItem::wanted(defaults));
        EXPECT_EQ(lines,
                  std::vector<std::string>{"INFO login item: left as it is: " + c.why + " (status 0)"});
    }
    // The same program that was refused under LIRM_HOME is accepted without it, so the variable
    // alone was the reason.
    EXPECT_EQ(LoginItem::whyNotFor(installed), std::nullopt);
}

TEST_F(AutostartTest, AnEntryLirmDidNotWriteIsLeftAlone) {
    const fs::path app = makePrefix(home.path() / "prefix");
    const fs::path entry = LoginItem::entryFile();
    // It starts the same program with the same flag, yet must still be recognised as somebody
    // else's entry.
    const std::string own = "[Desktop Entry]\nType=Application\nExec=lirm-app --background\n";
    test::writeFile(entry, own);
    // Neither direction may touch the file: on must not overwrite it and off must not delete it.
    for (bool on : {true, false}) {
        lines.clear();
        set(on, app);
        EXPECT_EQ(test::readFile(entry), own);
        EXPECT_EQ(lines,
                  std::vector<std::string>{
                      "WARN login item: ~/.config/autostart/dev.lirm.Lirm.desktop was not written by Lirm "
                      "(status 1)"});
    }
}

TEST(Autostart, TheProgramPathIsQuotedForTheExecLine) {
    // The C++ literals double each backslash once more. A dollar sign becomes \$ for the quotes
    // and \\$ for the string value; a single backslash becomes two and then four.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/lirm/bin/lirm-app", "Exec=\"/opt/lirm/bin/lirm-app\" --background\n"},
        {"/home/a b/bin/lirm-app", "Exec=\"/home/a b/bin/lirm-app\" --background\n"},
        // Inside the quotes ", `, $ and \ take a backslash; the string value then
        // doubles every backslash, and a field code's percent sign is doubled.
        {"/x/$HOME`id`/bin/lirm-app", "Exec=\"/x/\\\\$HOME\\\\`id\\\\`/bin/lirm-app\" --background\n"},
        {"/x/\"q\"\\/bin/lirm-app", "Exec=\"/x/\\\\\"q\\\\\"\\\\\\\\/bin/lirm-app\" --background\n"},
        {"/x/100%/bin/lirm-app", "Exec=\"/x/100%%/bin/lirm-app\" --background\n"},
    };
    for (const auto& [path, line] : cases) {
        SCOPED_TRACE(path);
        std::optional<std::string> text = LoginItem::entryText(path);
        ASSERT_TRUE(text);
        // The leading line break ties the match to the start of a line, and the expected text ends
        // with one, so nothing may follow the flag.
        EXPECT_NE(text->find("\n" + line), std::string::npos) << *text;
    }
    // A line break would start a line of its own choosing in the entry.
    EXPECT_EQ(LoginItem::entryText("/x\nExec=evil/bin/lirm-app"), std::nullopt);
}

} // namespace
} // namespace lirm
