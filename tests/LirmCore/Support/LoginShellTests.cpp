/*
 * Tests how LoginShell learns the user's PATH by starting a login shell and reading marker lines
 * from its output, and how which then searches that PATH. A fake shell script gives full control
 * over the output and counts its starts, which is how the tests tell a cached answer from a new
 * probe. Further tests run the real shells found on the machine, each with a start file in an
 * isolated home folder. The home folder and the environment must be set up before LoginShell is
 * called, since its answers depend on both.
 */
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace lirm;

namespace {

namespace fs = std::filesystem;

// The folders below the home folder that userPATH adds to any answer, in the order it adds them.
std::string extras() {
    const std::string h = LirmPaths::home().string();
    return h + "/.local/bin:" + h + "/.npm-global/bin:" + h + "/.bun/bin:" + h + "/.fly/bin";
}

void writeExecutable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, text);
    ::chmod(file.c_str(), 0755);
}

void makeExecutable(const fs::path& file) {
    // An empty script is enough, because which only looks at the file and does not run it.
    writeExecutable(file, "#!/bin/sh\n");
}

std::size_t lineCount(const fs::path& file) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return count;
}

// A stand-in login shell that notes each start with its arguments and prints a fixture.
class FakeShell : public ::testing::Test {
protected:
    FakeShell() {
        shell = home.path() / "fake-shell";
        // Both files are found through $0, so a copy of the script under another name has its own
        // log and its own output. "$*" joins the arguments into one line, which makes one line per
        // start as long as the probe's command holds no line break.
        writeExecutable(shell, "#!/bin/sh\n"
                               "printf '%s\\n' \"$*\" >> \"$0.calls\"\n"
                               "cat \"$0.output\"\n");
        prints("__LIRM_PATH__=/probed/bin\n__LIRM_NPM__=\n");
    }
    void prints(const std::string& output) { test::writeFile(shell.string() + ".output", output); }
    std::size_t starts() const { return lineCount(shell.string() + ".calls"); }

    // Declared before shell, whose path lies inside this folder.
    test::IsolatedHome home;
    fs::path shell;
};

} // namespace

TEST_F(FakeShell, LastMarkersThenExtrasThenMissingFallbackEntries) {
    // Start files may print lines and decoy markers of their own; the probe prints last.
    const std::string h = LirmPaths::home().string();
    // The later markers win over the decoys. The empty entry between the two colons and the
    // trailing blank and carriage return are dropped, while the repeated /first/bin stays. The npm
    // prefix is trimmed too and gets /bin appended.
    prints("stty: not a tty\n"
           "__LIRM_PATH__=/decoy\n"
           "__LIRM_NPM__=/decoy-npm\n"
           "__LIRM_PATH__=/first/bin:/usr/bin:/first/bin::" +
           h + "/.bun/bin \r\n" + "__LIRM_NPM__= /npm/prefix\n");
    // Entries that the shell already gave are not added again: .bun/bin is missing from the added
    // home folders, and /usr/bin from the fallback entries at the end.
    EXPECT_EQ(LoginShell::userPATH(shell.string(), true),
              "/first/bin:/usr/bin:/first/bin:" + h + "/.bun/bin:" + h + "/.local/bin:" + h +
                  "/.npm-global/bin:" + h +
                  "/.fly/bin:/npm/prefix/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
                  "/bin:/usr/sbin:/sbin");
}

TEST_F(FakeShell, NoUsableMarkerOrNoShellFallsBack) {
    // Without a usable answer the fallback folders come first and the home folders after them, the
    // reverse of the order after a successful probe.
    const std::string fallback = std::string(LoginShell::fallbackPATH) + ":" + extras();
    // The third output has a marker with only blanks as its value, and the fourth has it in the
    // middle of a line. Neither counts.
    for (const char* output :
         {"", "no marker here\n", "__LIRM_PATH__=  \n__LIRM_NPM__=\n", "x __LIRM_PATH__=/a\n"}) {
        prints(output);
        EXPECT_EQ(LoginShell::userPATH(shell.string(), true), fallback) << output;
    }
    EXPECT_EQ(LoginShell::userPATH((home.path() / "no-such-shell").string(), true), fallback);
}

TEST_F(FakeShell, ProbesOnceThenAnswersTheCacheUntilARefresh) {
    // The fixture's npm marker is empty, so nothing stands between the home folders and the
    // fallback.
    const std::string first = "/probed/bin:" + extras() + ":" + std::string(LoginShell::fallbackPATH);
    EXPECT_EQ(LoginShell::userPATH(shell.string(), false), first);
    EXPECT_EQ(starts(), 1u) << "the first call probes even without a refresh";
    EXPECT_EQ(test::readFile(shell.string() + ".calls").substr(0, 9), "-l -i -c ")
        << "a login, interactive shell";

    // The script would now answer differently, so an unchanged result shows that it was not
    // started.
    prints("__LIRM_PATH__=/changed/bin\n");
    EXPECT_EQ(LoginShell::userPATH(shell.string(), false), first);
    EXPECT_EQ(LoginShell::userPATH(), first) << "the plain call answers the same cache";
    EXPECT_EQ(LoginShell::cachedUserPATH(), first) << "the look without a probe too";
    // which is called without a PATH here and must use the cached one.
    EXPECT_EQ(LoginShell::which("missing-tool"), std::nullopt);
    EXPECT_EQ(starts(), 1u) << "no second start without a refresh";

    EXPECT_TRUE(LoginShell::userPATH(shell.string(), true).starts_with("/changed/bin:"));
    EXPECT_EQ(starts(), 2u);
    EXPECT_TRUE(LoginShell::userPATH().starts_with("/changed/bin:"));
    EXPECT_EQ(starts(), 2u);

    // Another shell's answer is not this shell's.
    const fs::path other = home.path() / "other-shell";
    fs::copy_file(shell, other);
    test::writeFile(other.string() + ".output", "__LIRM_PATH__=/other/bin\n");
    EXPECT_TRUE(LoginShell::userPATH(other.string(), false).starts_with("/other/bin:"));
    EXPECT_TRUE(LoginShell::userPATH(shell.string(), false).starts_with("/changed/bin:"));
    // Two starts belong to the first shell and one to the other. The last question about the first
    // shell was answered from the cache, so the cache keeps an answer for each shell.
    EXPECT_EQ(starts(), 3u);
}

TEST_F(FakeShell, BaseEnvironmentUsesTheCachedPATHAndKeepsWhatIsSet) {
    const std::string path = LoginShell::userPATH(shell.string(), true);
    home.env().unset("TERM");
    home.env().set("LANG", "C.UTF-8");
    home.env().set("LIRM_TEST_MARK", "kept");

    // The PATH here is the probed one and not the one of the test process. The other variables
    // come from the process, with defaults for TERM and LANG.
    auto environment = LoginShell::baseEnvironment();
    EXPECT_EQ(environment["PATH"], path);
    EXPECT_EQ(environment["TERM"], "xterm-256color");
    EXPECT_EQ(environment["LANG"], "C.UTF-8");
    EXPECT_EQ(environment["LIRM_TEST_MARK"], "kept");

    home.env().set("TERM", "");
    home.env().unset("LANG");
    environment = LoginShell::baseEnvironment();
    // An empty TERM counts as set and is kept. Only a variable that is missing gets the default.
    EXPECT_EQ(environment["TERM"], "");
    EXPECT_EQ(environment["LANG"], "en_US.UTF-8");
    EXPECT_EQ(starts(), 1u);
}

TEST(LoginShellUser, ThePasswdShellWhenItCanRunElseBinSh) {
    test::TempDir dir;
    const fs::path shell = dir / "myshell";
    makeExecutable(shell);
    const fs::path plain = dir / "plain";
    test::writeFile(plain, "");
    ::chmod(plain.c_str(), 0644);
    // A shell as the passwd entry names it, and the one that must be used for it.
    struct Case {
        std::string passwd;
        std::string used;
    };
    const Case cases[] = {
        {shell.string(), shell.string()},        {"", "/bin/sh"},
        {(dir / "missing").string(), "/bin/sh"}, {plain.string(), "/bin/sh"},
        {dir.path().string(), "/bin/sh"},        {"bin/bash", "/bin/sh"},
    };
    // The folder passes a plain check for execute permission, so it has to be refused for not
    // being a file. "bin/bash" is refused because it is not an absolute path.
    for (const Case& c : cases) {
        EXPECT_EQ(LoginShell::shellOr(c.passwd), c.used) << c.passwd;
    }
    const std::string user = LoginShell::userShell();
    // The real passwd entry differs between machines, so only what holds for any usable shell is
    // checked.
    EXPECT_TRUE(user.starts_with("/")) << user;
    EXPECT_EQ(::access(user.c_str(), X_OK), 0) << user;
}

// The probe's command must work in whichever shell the user logs in with: each real shell here
// reads its own start file of the (isolated) home folder.
TEST(LoginShellRealShells, EveryShellPrintsItsLoginPATH) {
    struct Case {
        const char* shell;
        const char* startFile;
        const char* marker;
    };
    const Case cases[] = {
        {"/bin/sh", ".profile", "/from/sh/bin"},
        {"/bin/dash", ".profile", "/from/dash/bin"},
        {"/bin/bash", ".bash_profile", "/from/bash/bin"},
        {"/bin/zsh", ".zshrc", "/from/zsh/bin"},
        {"/usr/bin/fish", ".config/fish/config.fish", "/from/fish/bin"},
    };
    for (const Case& c : cases) {
        // Shells that are not installed are passed over, so the test covers whatever the machine
        // has.
        if (::access(c.shell, X_OK) != 0) {
            continue;
        }
        test::IsolatedHome home;
        // ZDOTDIR would send zsh to start files outside the isolated home, and ENV names a further
        // start file for interactive POSIX shells.
        home.env().unset("ZDOTDIR");
        home.env().unset("ENV");
        const fs::path npm = home.path() / "npm-prefix";
        // Decides the syntax of the start file. In both forms it puts the marker folder first in
        // PATH and replaces npm with a function that prints a known prefix, so the real npm has no
        // say.
        const bool fish = std::string_view(c.shell).ends_with("/fish");
        // fish has neither export nor POSIX functions; its own forms do the same.
        const std::string startFile = fish ? std::string("set -gx PATH ") + c.marker +
                                                 " $PATH\nfunction npm; echo '" + npm.string() + "'; end\n"
                                           : std::string("export PATH=") + c.marker +
                                                 ":$PATH\nnpm() { echo '" + npm.string() + "'; }\n";
        fs::create_directories((home.path() / c.startFile).parent_path());
        test::writeFile(home.path() / c.startFile, startFile);
        const std::string path = LoginShell::userPATH(c.shell, true);
        EXPECT_TRUE(path.starts_with(std::string(c.marker) + ":")) << c.shell << ": " << path;
        // The colons on both sides make sure that the folder is an entry of its own and not part
        // of a longer path.
        EXPECT_NE(path.find(":" + (npm / "bin").string() + ":"), std::string::npos)
            << c.shell << ": " << path;
    }
}

// Without a shell named, the probe runs the user's own passwd shell (bash, for most users and
// for root), whose start files hold the PATH; a fixed zsh would read none of them.
TEST(LoginShellRealShells, ThePlainProbeRunsTheUsersOwnShell) {
    test::IsolatedHome home;
    home.env().unset("ZDOTDIR");
    home.env().unset("ENV");
    // Each start file adds a different folder, so the first entry of the answer tells which shell
    // ran. A login bash reads .bash_profile and then leaves .profile alone.
    test::writeFile(home.path() / ".bash_profile", "export PATH=/from/bash/bin:$PATH\n");
    test::writeFile(home.path() / ".profile", "export PATH=/from/profile/bin:$PATH\n");
    test::writeFile(home.path() / ".zshrc", "export PATH=/from/zsh/bin:$PATH\n");
    const std::string shell = LoginShell::userShell();
    const std::string name = fs::path(shell).filename().string();
    const std::map<std::string, std::string> expected = {{"bash", "/from/bash/bin:"},
                                                         {"zsh", "/from/zsh/bin:"},
                                                         {"sh", "/from/profile/bin:"},
                                                         {"dash", "/from/profile/bin:"}};
    const auto it = expected.find(name);
    if (it == expected.end()) {
        // Shells outside the table, such as fish, read none of the three files, so there is
        // nothing to compare.
        GTEST_SKIP() << "no start file written for " << shell;
    }
    EXPECT_TRUE(LoginShell::userPATH(true).starts_with(it->second))
        << shell << ": " << LoginShell::userPATH();
}

TEST(LoginShellWhich, FindsTheRealProgramNeverTheShim) {
    test::IsolatedHome home;
    // Has to come before shimDirectory is asked below, because it moves the shim folder into this
    // home.
    home.env().set("LIRM_HOME", (home.path() / "support").string());
    const auto root = home.path();
    const auto shim = LirmPaths::shimDirectory();
    makeExecutable(shim / "tool");
    makeExecutable(root / "real/tool");
    // The first "data" cannot be executed and the first "folder" is a directory, so which must
    // pass over both and go on to the second folder.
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
    // The search path holds the shim folder with a "." inside, an empty entry, and a spelling of
    // real that runs through the folder x, which does not exist and so has to be resolved as text.
    // Its last entry starts with a tilde that stands for the home folder. The answers are still
    // clean absolute paths.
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
        // A program given with its full path is not searched for: it is the answer itself if it
        // can be run, and otherwise there is none, even though "data" and "folder" exist further
        // along the path.
        EXPECT_EQ(LoginShell::which(c.program, path), c.answer) << c.program;
    }
}
