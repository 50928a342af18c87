#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace lirm;

namespace {

// A login zsh reads the start files of the (isolated) home folder.
class LoginShellProbe : public ::testing::Test {
protected:
    LoginShellProbe() { home.env().unset("ZDOTDIR"); }

    void startFile(const std::string& text) { test::writeFile(home.path() / ".zshrc", text); }

    std::string extras() const {
        const std::string h = LirmPaths::home().string();
        return h + "/.local/bin:" + h + "/.npm-global/bin:" + h + "/.bun/bin";
    }

    test::IsolatedHome home;
};

void makeExecutable(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    test::writeFile(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), 0755);
}

} // namespace

TEST_F(LoginShellProbe, LastMarkerWinsThenExtrasThenMissingFallbackEntries) {
    // The start file prints a decoy marker of its own and defines npm; the probe runs after it.
    startFile("print -r -- '__LIRM_PATH__=/decoy'\n"
              "print -r -- '__LIRM_NPM__=/decoy-npm'\n"
              "export PATH='/first/bin:/usr/bin:/first/bin::/second/bin'\n"
              "npm() { print -r -- '/fake/npm-prefix/' }\n");
    const std::string expected =
        "/first/bin:/usr/bin:/first/bin:/second/bin:" + extras() +
        ":/fake/npm-prefix/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/bin:"
        "/usr/sbin:/sbin";
    EXPECT_EQ(LoginShell::userPATH(true), expected);

    // Cached: a changed start file shows only after a refresh.
    startFile("export PATH=/changed/bin\n");
    EXPECT_EQ(LoginShell::userPATH(), expected);
    EXPECT_TRUE(LoginShell::userPATH(true).starts_with("/changed/bin:" + extras() + ":/opt/homebrew/bin"));
}

TEST_F(LoginShellProbe, ProbeWithoutMarkerFallsBack) {
    startFile("print -r -- 'no marker here'\nexit 0\n");
    EXPECT_EQ(LoginShell::userPATH(true), std::string(LoginShell::fallbackPATH) + ":" + extras());
}

TEST_F(LoginShellProbe, BaseEnvironmentUsesTheCachedPATHAndKeepsWhatIsSet) {
    startFile("export PATH=/probed/bin\n");
    const std::string path = LoginShell::userPATH(true);
    home.env().unset("TERM");
    home.env().set("LANG", "C.UTF-8");
    home.env().set("LIRM_TEST_MARK", "kept");

    auto environment = LoginShell::baseEnvironment();
    EXPECT_EQ(environment["PATH"], path);
    EXPECT_EQ(environment["TERM"], "xterm-256color");
    EXPECT_EQ(environment["LANG"], "C.UTF-8");
    EXPECT_EQ(environment["LIRM_TEST_MARK"], "kept");

    home.env().set("TERM", "");
    home.env().unset("LANG");
    environment = LoginShell::baseEnvironment();
    EXPECT_EQ(environment["TERM"], "");
    EXPECT_EQ(environment["LANG"], "en_US.UTF-8");
}

TEST(LoginShellWhich, FindsTheRealProgramNeverTheShim) {
    test::IsolatedHome home;
    home.env().set("LIRM_HOME", (home.path() / "support").string());
    const auto root = home.path();
    const auto shim = LirmPaths::shimDirectory();
    makeExecutable(shim / "tool");
    makeExecutable(root / "real/tool");
    test::writeFile(root / "real/data", "not a program");
    std::filesystem::create_directories(root / "real/folder");
    makeExecutable(root / "second/data");
    makeExecutable(root / "second/folder");
    makeExecutable(root / "bin/tilded");

    // The shim folder spelled unusually still counts as the shim folder.
    const std::string path = (root / "support/./bin/").string() + "::" + root.string() +
                             "//real/./x/..:" + (root / "second").string() + ":~/bin";
    struct Case {
        std::string program;
        std::optional<std::string> answer;
    };
    for (const auto& c : std::vector<Case>{
             {"tool", (root / "real/tool").string()},
             {"data", (root / "second/data").string()},
             {"folder", (root / "second/folder").string()},
             {"tilded", (LirmPaths::home() / "bin/tilded").string()},
             {"missing", std::nullopt},
             {(root / "real/tool").string(), (root / "real/tool").string()},
             {(root / "real/data").string(), std::nullopt},
             {(root / "real/folder").string(), std::nullopt},
             {(root / "real/missing").string(), std::nullopt},
         }) {
        EXPECT_EQ(LoginShell::which(c.program, path), c.answer) << c.program;
    }
}
