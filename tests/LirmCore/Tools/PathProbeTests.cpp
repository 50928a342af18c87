/*
 * Exercises PathProbe from its text parser up to real shells. Captured output goes straight into
 * parse() and passwd entries into shellOr(). The FakeShell fixture then puts a script in the
 * shell's place, so that starts can be counted and the answer changed between calls. The last test
 * runs the real shells found on the machine against start files in an isolated home. Expected
 * lists are compared as whole strings in most places, because the order of PATH entries decides
 * which program a lookup finds.
 */
#include "LirmCore/Tools/PathProbe.hpp"

#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// After a successful probe those of these folders that the shell did not name follow its own
// entries, in this order; in the fallback answer they come last.
std::string extras(const fs::path& home) {
    return home.string() + "/.local/bin:" + home.string() + "/.npm-global/bin:" + home.string() + "/.bun/bin";
}

void writeExecutable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, text);
    ::chmod(file.c_str(), 0755);
}

// A file that does not exist counts as zero lines, because the stream fails to open and the loop
// never runs. A last line without a newline still counts.
std::size_t lineCount(const fs::path& file) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return count;
}

TEST(PathProbeParse, LastMarkersThenExtrasThenMissingFallbackEntries) {
    const fs::path home = "/home/me";
    // The second pair of markers wins over the decoys. Its PATH loses the trailing blank, the
    // carriage return and the empty entry between two colons, but keeps the shell's own repeated
    // /first/bin.
    const std::string output = "stty: not a tty\n"
                               "__LIRM_PATH__=/decoy\n"
                               "__LIRM_NPM__=/decoy-npm\n"
                               "__LIRM_PATH__=/first/bin:/usr/bin:/first/bin::/home/me/.bun/bin \r\n"
                               "__LIRM_NPM__= /npm/prefix\n";
    // .bun/bin came from the shell, so only the other two home folders are added, then the npm
    // prefix with /bin appended. Of the fallback entries, /usr/bin is left out as already present.
    EXPECT_EQ(PathProbe::parse(output, home),
              "/first/bin:/usr/bin:/first/bin:/home/me/.bun/bin:/home/me/.local/bin:/home/me/.npm-global/bin:"
              "/npm/prefix/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/bin:/usr/sbin:/sbin");
}

TEST(PathProbeParse, NoUsableMarkerFallsBack) {
    const fs::path home = "/home/me";
    const std::string fallback = std::string(LoginShell::fallbackPATH) + ":" + extras(home);
    // In turn: no output, no marker, markers with blank values, and a marker that does not start
    // its line.
    for (const char* output :
         {"", "no marker here\n", "__LIRM_PATH__=  \n__LIRM_NPM__=\n", "x __LIRM_PATH__=/a\n"}) {
        EXPECT_EQ(PathProbe::parse(output, home), fallback) << output;
    }
}

TEST(PathProbeShell, ThePasswdShellWhenItCanRunElseBinSh) {
    test::TempDir dir;
    const fs::path shell = dir / "myshell";
    writeExecutable(shell, "#!/bin/sh\n");
    const fs::path plain = dir / "plain";
    test::writeFile(plain, "");
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::string passwd;
        std::string used;
    };
    // The refused entries are an empty one, a missing file, a file without execute permission, a
    // folder, and a relative path.
    const Case cases[] = {
        {shell.string(), shell.string()},        {"", "/bin/sh"},
        {(dir / "missing").string(), "/bin/sh"}, {plain.string(), "/bin/sh"},
        {dir.path().string(), "/bin/sh"},        {"bin/bash", "/bin/sh"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathProbe::shellOr(c.passwd), c.used) << c.passwd;
    }
    EXPECT_TRUE(PathProbe::userShell().starts_with("/"));
}

// A stand-in shell that notes each start and prints what a login shell would.
class FakeShell : public ::testing::Test {
protected:
    // The script keeps its files beside itself through $0: arguments are appended to
    // fake-shell.calls and the answer is read from fake-shell.path, so setPATH() can change the
    // answer without touching the script. The greeting is noise that the parser has to skip.
    FakeShell() {
        shell = home.path() / "fake-shell";
        writeExecutable(shell, "#!/bin/sh\n"
                               "printf '%s\\n' \"$*\" >> \"$0.calls\"\n"
                               "echo 'Welcome!'\n"
                               "cat \"$0.path\"\n");
        setPATH("/probed/bin");
    }
    void setPATH(const std::string& path) {
        test::writeFile(shell.string() + ".path", "__LIRM_PATH__=" + path + "\n__LIRM_NPM__=\n");
    }
    // Counts lines, not processes: it equals the number of starts only while the probe passes a
    // command without line breaks.
    std::size_t starts() const { return lineCount(shell.string() + ".calls"); }

    test::IsolatedHome home;
    fs::path shell;
};

TEST_F(FakeShell, ProbesOnceThenAnswersTheCacheUntilARefresh) {
    PathProbe probe(shell.string());
    const std::string first =
        "/probed/bin:" + extras(LirmPaths::home()) + ":" + std::string(LoginShell::fallbackPATH);
    EXPECT_EQ(probe.path(), first);
    EXPECT_EQ(starts(), 1u);
    // The first nine characters are the three options with their blanks; the command after them is
    // left open.
    EXPECT_EQ(test::readFile(shell.string() + ".calls").substr(0, 9), "-l -i -c ")
        << "a login, interactive shell";

    setPATH("/changed/bin");
    EXPECT_EQ(probe.path(), first);
    EXPECT_EQ(starts(), 1u) << "no second start without a refresh";

    EXPECT_TRUE(probe.path(true).starts_with("/changed/bin:"));
    EXPECT_EQ(starts(), 2u);
    // The refreshed answer has replaced the cached one, so a plain call returns it without a third
    // start.
    EXPECT_TRUE(probe.path().starts_with("/changed/bin:"));
    EXPECT_EQ(starts(), 2u);
}

TEST_F(FakeShell, AShellThatCannotStartGivesTheFallback) {
    PathProbe probe((home.path() / "no-such-shell").string());
    // Here the fallback list comes before the home folders, the reverse of a successful probe.
    EXPECT_EQ(probe.path(), std::string(LoginShell::fallbackPATH) + ":" + extras(LirmPaths::home()));
}

// The probe's command must work in whichever shell the user logs in with: each real shell here
// reads its own start file of the (isolated) home folder.
TEST(PathProbeRealShells, EveryShellPrintsItsLoginPATH) {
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
    };
    for (const Case& c : cases) {
        // Shells missing from this machine are passed over, so the test passes with whichever are
        // installed.
        if (::access(c.shell, X_OK) != 0) {
            continue;
        }
        test::IsolatedHome home;
        // Either variable could send a shell to another start file: ZDOTDIR moves zsh's, and ENV
        // names one for interactive POSIX shells.
        home.env().unset("ZDOTDIR");
        home.env().unset("ENV");
        const fs::path npm = home.path() / "npm-prefix";
        // A shell function takes the place of npm, so the prefix is known and no real npm is
        // needed.
        test::writeFile(home.path() / c.startFile, std::string("export PATH=") + c.marker +
                                                       ":$PATH\nnpm() { echo '" + npm.string() + "'; }\n");
        PathProbe probe(c.shell);
        const std::string path = probe.path();
        EXPECT_TRUE(path.starts_with(std::string(c.marker) + ":")) << c.shell << ": " << path;
        // The colons on both sides demand a whole entry, with others before and after it.
        EXPECT_NE(path.find(":" + (npm / "bin").string() + ":"), std::string::npos)
            << c.shell << ": " << path;
    }
}

} // namespace
} // namespace lirm
