/*
 * Covers the questions ShellProbes asks of the user's shell, in two layers. The first tests call
 * the helpers that read a marked line, search a PATH list and judge an npm prefix, without
 * starting a shell. The ShellProbesTest fixture then runs whole probes in zsh against a prepared
 * home, where the scenery object supplies fake programs and start files; whatever a test needs
 * there has to be set up before the probe runs.
 */
#include "LirmCore/Tools/ShellProbes.hpp"

#include "LirmCore/Tools/InstallProbeScenery.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

TEST(ShellProbeOutput, TheLastMarkedLineWins) {
    struct Case {
        const char* output;
        std::optional<std::string> rest;
    };
    // The marker counts only at the start of a line, and the line break is not part of the result.
    // An empty rest is still an answer, distinct from no marker at all.
    const Case cases[] = {
        {"", std::nullopt},
        {"no marker\n", std::nullopt},
        {"__P__=/a:/b\n", "/a:/b"},
        {"__P__=/a", "/a"},
        {"__P__=/decoy\nstty: not a tty\n\n__P__=/real\n", "/real"},
        {"x __P__=/inside\n", std::nullopt},
        {"__P__=\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShellProbes::lastMarked(c.output, "__P__="), c.rest) << c.output;
    }
}

TEST(ShellProbeOutput, PathEntriesCompareAsWritten) {
    struct Case {
        const char* list;
        const char* folder;
        bool contains;
    };
    // Entries are compared as plain text: a trailing slash makes a different entry, ~ is not
    // expanded, and empty entries between colons match nothing, not even an empty folder name.
    const Case cases[] = {
        {"/usr/bin:/opt/x/bin:/bin", "/opt/x/bin", true},
        {"/usr/bin:/opt/x/bin", "/opt/x/bin/", false},
        {"/usr/bin:/opt/x/bin/", "/opt/x/bin", false},
        {"~/bin:/usr/bin", "/root/bin", false},
        {"::/usr/bin::", "/usr/bin", true},
        {"::", "", false},
        {"", "/usr/bin", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShellProbes::pathListContains(c.list, c.folder), c.contains) << c.list << " / " << c.folder;
    }
}

TEST(ShellProbeOutput, APrefixIsWritableThroughItsModulesFolderWhenThatExists) {
    test::TempDir dir;
    // A blank prefix counts as writable, and blanks after a real prefix are trimmed before the
    // folder is looked at.
    EXPECT_TRUE(ShellProbes::prefixWritable("")) << "no npm: nothing to do";
    EXPECT_TRUE(ShellProbes::prefixWritable(" \t "));
    EXPECT_TRUE(ShellProbes::prefixWritable(dir.path().string() + " \t"));
    EXPECT_FALSE(ShellProbes::prefixWritable((dir / "missing").string())) << "not even root writes there";
}

TEST(ShellProbeOutput, AReadOnlyModulesFolderLocksAWritablePrefix) {
    // Permission bits do not stop root, so the read-only folders below would still be writable and
    // the checks would fail.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write anywhere";
    }
    test::TempDir dir;
    fs::create_directories(dir / "lib/node_modules");
    ::chmod((dir / "lib/node_modules").c_str(), 0555);
    // Once lib/node_modules exists it alone decides the answer.
    EXPECT_FALSE(ShellProbes::prefixWritable(dir.path().string())) << "the prefix itself is writable";
    ::chmod((dir / "lib/node_modules").c_str(), 0755);
    ::chmod(dir.path().c_str(), 0555);
    // The reverse case: the prefix is locked but the modules folder is open. Mode 0555 still lets
    // a process pass through to it. The mode is put back afterwards, since nothing can be removed
    // from a folder without write permission.
    EXPECT_TRUE(ShellProbes::prefixWritable(dir.path().string()));
    ::chmod(dir.path().c_str(), 0755);
}

class ShellProbesTest : public ::testing::Test {
protected:
    // A skip inside SetUp also keeps the test body from running, so no probe starts on a machine
    // without zsh.
    void SetUp() override {
        if (!fs::exists("/bin/zsh")) {
            GTEST_SKIP() << "no zsh";
        }
    }

    test::IsolatedHome home;
    // Built from home, so it has to be declared after it.
    test::InstallProbeScenery scenery{home};
};

TEST_F(ShellProbesTest, ShellHasKnowsExecutablesOnItsPATHAndAliases) {
    // Asked before anything is provided, which shows that a real npm or brew on the machine does
    // not leak into the probe.
    EXPECT_FALSE(ShellProbes::shellHas("npm"));
    EXPECT_FALSE(ShellProbes::shellHas("brew"));
    scenery.provide("npm");
    scenery.startFile("alias brew='echo aliased'\n");
    EXPECT_TRUE(ShellProbes::shellHas("npm"));
    EXPECT_TRUE(ShellProbes::shellHas("brew"));
    EXPECT_TRUE(ShellProbes::shellHas("print")) << "a built-in";
    // Were the name taken as script text, its own print would produce the marker and the answer
    // would turn true.
    EXPECT_FALSE(ShellProbes::shellHas("npm; print __HAS__")) << "the name is one word of the script";
}

TEST_F(ShellProbesTest, NpmGlobalWritableReadsTheLastPrefixLine) {
    scenery.provide("npm");
    EXPECT_TRUE(ShellProbes::npmGlobalWritable()) << "npm prints no prefix";

    // The folder does not exist, so nothing can be written there.
    home.env().set("FAKE_NPM_PREFIX", (home.path() / "nowhere").string());
    EXPECT_FALSE(ShellProbes::npmGlobalWritable());

    // The start files print a marker of their own before the probe's.
    home.env().set("FAKE_NPM_PREFIX", home.path().string());
    scenery.startFile("print -r -- '__PREFIX__=" + (home.path() / "nowhere").string() + "'\necho welcome\n");
    // The start file's marker names the missing folder and the probe's own names the writable
    // home; true shows that the later line was used.
    EXPECT_TRUE(ShellProbes::npmGlobalWritable());
    EXPECT_NE(scenery.calls().find("npm prefix -g"), std::string::npos);
}

TEST_F(ShellProbesTest, ShellPATHContainsComparesTheShellsOwnEntries) {
    scenery.startFile("echo hello from zshrc\n", "/opt/tools/bin");
    // The fake program folder and the folder given as the second argument above both show up as
    // entries, in spite of the greeting printed first.
    EXPECT_TRUE(ShellProbes::shellPATHContains(scenery.bin().string()));
    EXPECT_TRUE(ShellProbes::shellPATHContains("/opt/tools/bin"));
    EXPECT_FALSE(ShellProbes::shellPATHContains("/opt/tools/bin/"));
    EXPECT_FALSE(ShellProbes::shellPATHContains((home.path() / ".local/bin").string()));
}

TEST_F(ShellProbesTest, AShellThatPrintsNoMarkerGivesTheSafeAnswers) {
    // A start file that ends the shell before the probe's script runs.
    scenery.provide("npm");
    scenery.startFile("exit 0\n");
    // npm was provided, yet the answer is false; /nowhere is on no PATH, yet the answer below is
    // true. Callers therefore cannot tell a true from the last two probes apart from a shell that
    // gave no answer.
    EXPECT_FALSE(ShellProbes::shellHas("npm"));
    EXPECT_TRUE(ShellProbes::npmGlobalWritable());
    EXPECT_TRUE(ShellProbes::shellPATHContains("/nowhere"));
}

} // namespace
} // namespace lirm
