/*
 * Starts real child processes through Shell and Process and compares exit code, captured output
 * and timeout flag with exact expectations. Most scripts go through sh, which hands them to
 * /bin/sh; tests that need their own executable, environment or folder call Shell::run directly.
 * In the timeout tests a background process leaves its id in a temporary file, which is read after
 * the run returns and then polled until that process is gone. The quoting tests compare fixed
 * tables first, then let shells take a quoted line apart again.
 */
#include "LirmCore/Support/ProcessWait.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace lirm;
using namespace std::string_literals;

namespace {

std::string fixture(const std::string& name) {
    return std::string(LIRM_TEST_FIXTURES) + "/shell/" + name;
}

// Runs the script as the single argument after -c. The two std::nullopt leave environment and
// folder unset, so the script inherits those of the test process, and the default timeout bounds a
// script that hangs.
ShellResult sh(const std::string& script, double timeout = 30, bool mergeStderr = true,
               std::size_t maxOutput = Shell::defaultMaxOutput) {
    return Shell::run("/bin/sh", {"-c", script}, std::nullopt, std::nullopt, timeout, mergeStderr, maxOutput);
}

// Dead means gone, or a zombie nobody has reaped yet (the container's init may never do it).
bool processDead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No readable line means the kernel has no such process any more.
    if (!std::getline(stat, line)) {
        return true;
    }
    // The command name stands in parentheses and may itself contain spaces or ")", so the search
    // starts from the end. In "42 (a) b) Z 1" the last ")" is followed by a space and then the
    // state letter, two places on.
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

// A killed process closes its descriptors a moment before it shows as a zombie.
bool processGone(pid_t pid) {
    // Polls up to 200 times with 10 ms between tries, so a process gets about two seconds to
    // disappear before the answer is false.
    for (int i = 0; i < 200; ++i) {
        if (processDead(pid)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Gives 0 for an empty file or one without a number. Callers must check for that before using
// processGone: there is no /proc/0, so an id of 0 would pass as a process that has ended.
pid_t readPid(const std::filesystem::path& file) {
    std::istringstream in(test::readFile(file));
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Takes NUL as a terminator, not a separator: "a\0\0" gives "a" and "", and text after the last
// NUL is dropped. That matches printf '%s\0', which ends every word with one, so empty words
// survive.
std::vector<std::string> splitAtNUL(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

} // namespace

TEST(ShellRun, ExitCodesFollowStatusOrSignal) {
    struct Case {
        std::string script;
        int exitCode;
    };
    // $$ is the shell's own id, so in the kill cases the child dies of the signal and never exits
    // with a status. SIGHUP is 1 and gives 129, SIGKILL 137, SIGTERM 143.
    for (const auto& c : std::vector<Case>{{"exit 0", 0},
                                           {"exit 3", 3},
                                           {"kill -HUP $$", 128 + SIGHUP},
                                           {"kill -KILL $$", 128 + SIGKILL},
                                           {"kill -TERM $$", 128 + SIGTERM}}) {
        ShellResult result = sh(c.script);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.script;
        // A child that dies of SIGTERM by itself has the same exit code, 143, as one ended by the
        // timeout; only this flag tells them apart.
        EXPECT_FALSE(result.timedOut) << c.script;
        EXPECT_EQ(result.ok(), c.exitCode == 0) << c.script;
    }
}

TEST(ShellRun, LaunchFailuresGive127AndTheReason) {
    test::TempDir dir;
    // With mode 0644 the file exists but has no execute bit, which separates "Permission denied"
    // from the missing program. Its script would print "ran" if it were started after all.
    test::writeFile(dir / "plain", "#!/bin/sh\necho ran\n");
    ::chmod((dir / "plain").c_str(), 0644);

    struct Case {
        std::string executable;
        std::optional<std::string> cwd;
        std::string output;
    };
    const std::string missing = (dir / "no-such-program").string();
    const std::string plain = (dir / "plain").string();
    // With a missing working folder the message still names the executable, here /bin/sh, although
    // the folder is what does not exist.
    for (const auto& c : std::vector<Case>{
             {missing, std::nullopt, "Cannot start " + missing + ": No such file or directory"},
             {plain, std::nullopt, "Cannot start " + plain + ": Permission denied"},
             {dir.path().string(), std::nullopt,
              "Cannot start " + dir.path().string() + ": Permission denied"},
             {"/bin/sh", (dir / "gone").string(), "Cannot start /bin/sh: No such file or directory"},
         }) {
        ShellResult result = Shell::run(c.executable, {"-c", "echo ran"}, std::nullopt, c.cwd, 10);
        // A shell also uses 127 for a command it cannot find, so the code alone would not prove a
        // failed launch. Comparing the whole result checks the message and the timeout flag too.
        EXPECT_EQ(result, (ShellResult{127, c.output, false})) << c.executable;
    }
}

// execve would cut these texts short at the NUL (or split "A=B" differently) and run something
// the caller never asked for; the secret value must not show up in the message either.
TEST(ShellRun, RefusesTextsThatCannotReachTheChildIntact) {
    test::TempDir dir;
    // The scripts create this file, so its absence shows that no child ran, whatever the returned
    // message says.
    const std::string marker = (dir / "ran").string();
    const std::vector<std::string> touch = {"-c", "touch " + marker};
    const Shell::Environment clean{{"PATH", "/usr/bin:/bin"}};

    struct Case {
        std::string name;
        std::string executable;
        std::vector<std::string> arguments;
        Shell::Environment environment;
        std::optional<std::string> cwd;
        std::string reason;
    };
    // The s suffix keeps the whole literal; converted from a plain char pointer, "a\0b" would end
    // at the NUL and the case would test nothing. Arguments are counted from one without the
    // executable: after "-c" and the touch command, the third one is at fault.
    for (const auto& c : std::vector<Case>{
             {"argument",
              "/bin/sh",
              {"-c", "touch " + marker, "a\0b"s},
              clean,
              std::nullopt,
              "argument 3 contains a NUL character"},
             {"value",
              "/bin/sh",
              touch,
              {{"PATH", "/bin"}, {"TOKEN", "hunter2\0rest"s}},
              std::nullopt,
              "the value of the environment variable TOKEN contains a NUL character"},
             {"name",
              "/bin/sh",
              touch,
              {{"PATH", "/bin"}, {"TO\0KEN"s, "x"}},
              std::nullopt,
              "an environment variable name contains a NUL character"},
             {"equals",
              "/bin/sh",
              touch,
              {{"PATH", "/bin"}, {"A=B", "x"}},
              std::nullopt,
              "the environment variable name \"A=B\" contains \"=\""},
             {"empty name",
              "/bin/sh",
              touch,
              {{"", "x"}},
              std::nullopt,
              "an environment variable has an empty name"},
             {"cwd", "/bin/sh", touch, clean, "/tmp\0/x"s, "the working folder contains a NUL character"},
             {"executable", "/bin/sh\0zzz"s, touch, clean, std::nullopt,
              "the executable path contains a NUL character"},
         }) {
        ShellResult result = Shell::run(c.executable, c.arguments, c.environment, c.cwd, 10);
        EXPECT_EQ(result.exitCode, 127) << c.name;
        // In the executable case the expected text contains the path with its NUL and the "zzz"
        // behind it, as std::string joins by length.
        EXPECT_EQ(result.output, "Cannot start " + c.executable + ": " + c.reason) << c.name;
        EXPECT_EQ(result.output.find("hunter2"), std::string::npos) << c.name;
        EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
    }
}

TEST(ShellRun, UsesExactlyTheGivenEnvironmentAndFolder) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.set("LIRM_TEST_APP_VARIABLE", "from the application");

    // A given environment replaces the inherited one instead of adding to it. The shell may export
    // variables of its own, such as PWD, so the output is searched rather than compared as a
    // whole.
    ShellResult given = Shell::run("/bin/sh", {"-c", "env; pwd"}, Shell::Environment{{"ONLY", "1"}},
                                   dir.path().string(), 10);
    EXPECT_EQ(given.exitCode, 0);
    EXPECT_NE(given.output.find("ONLY=1\n"), std::string::npos) << given.output;
    EXPECT_EQ(given.output.find("LIRM_TEST_APP_VARIABLE"), std::string::npos) << given.output;
    // pwd runs last, so the folder must be the final line; the leading line break rules out a
    // longer path that merely ends the same way.
    EXPECT_TRUE(given.output.ends_with("\n" + dir.path().string() + "\n")) << given.output;

    // The counterpart: without an environment the child sees the application's variable, which
    // proves that it was really set during the first run.
    ShellResult inherited = sh("echo \"$LIRM_TEST_APP_VARIABLE\"", 10);
    EXPECT_EQ(inherited.output, "from the application\n");
}

TEST(ShellRun, StandardInputIsEmpty) {
    // cat copies until end of input. With an open terminal or pipe as its input it would wait and
    // run into the timeout instead of ending with 0.
    EXPECT_EQ(Shell::run("/bin/cat", {}, std::nullopt, std::nullopt, 10), (ShellResult{0, "", false}));
    EXPECT_EQ(sh("if read line; then echo got; else echo eof; fi").output, "eof\n");
}

TEST(ShellRun, StandardErrorIsMergedOrDiscarded) {
    const std::string script = "echo out; echo err >&2; echo more";
    // The order holds because both streams write into one pipe; two separate pipes could not tell
    // which line came first.
    EXPECT_EQ(sh(script, 10, true).output, "out\nerr\nmore\n");
    EXPECT_EQ(sh(script, 10, false).output, "out\nmore\n");
}

TEST(ShellRun, OutputIsCappedAndDecoded) {
    struct Case {
        std::string name;
        std::string script;
        std::size_t cap;
        std::string output;
    };
    // The cap counts bytes before decoding. \303\251 is one character of two bytes, so a cap of 2
    // keeps "a" and half of it, which decodes to U+FFFD, while a cap of 3 keeps it whole. Exit
    // code 0 past the cap shows that the pipe is still being read: if it were closed, tr would die
    // of SIGPIPE.
    for (const auto& c : std::vector<Case>{
             // Far more than a pipe holds: the child must still finish normally.
             {"past the cap", "head -c 2000000 /dev/zero | tr '\\0' x", 1000, std::string(1000, 'x')},
             {"cap zero", "echo hello", 0, ""},
             {"cut character", "printf 'a\\303\\251'", 2, "a\uFFFD"},
             {"whole character", "printf 'a\\303\\251'", 3, "a\u00E9"},
             {"invalid byte", "printf 'a\\377b'", 100, "a\uFFFDb"},
         }) {
        EXPECT_EQ(sh(c.script, 30, true, c.cap), (ShellResult{0, c.output, false})) << c.name;
    }
}

TEST(ShellRun, ChildSeesOnlyItsOwnStandardStreams) {
    // Every descriptor the child holds, with what it points to; the pipe's reading end or a
    // second copy of the null device would show up here if it leaked.
    ShellResult result = Shell::run("/bin/ls", {"-l", "/proc/self/fd"}, std::nullopt, std::nullopt, 10);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    std::map<int, std::string> fds;
    for (std::string line; std::getline(lines, line);) {
        // Lines without an arrow, such as the "total" line of ls, describe no descriptor.
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) {
            continue;
        }
        // The descriptor number is the last word before the arrow: in "... 12:00 0 -> /dev/null"
        // the text between the last space and the arrow is "0".
        auto number = line.rfind(' ', arrow - 1);
        fds[std::stoi(line.substr(number + 1, arrow - number - 1))] = line.substr(arrow + 4);
    }
    // Must come before the lookups below, because operator[] on the map would quietly add an empty
    // entry for a missing descriptor.
    ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2)) << result.output;
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_TRUE(fds[1].starts_with("pipe:")) << fds[1];
    // The link text holds the pipe's inode number, so equal texts mean the same pipe and not just
    // two pipes.
    EXPECT_EQ(fds[2], fds[1]);
    // Beyond 0-2 the child may hold only what this test process itself lets children inherit
    // (a harness may pass some down) and the folder ls is reading.
    std::set<int> inheritable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int number = std::stoi(entry.path().filename().string());
        int flags = ::fcntl(number, F_GETFD);
        // fcntl gives -1 for a number that is no longer open. A descriptor without FD_CLOEXEC
        // survives execve and is therefore expected in the child.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            inheritable.insert(number);
        }
    }
    for (const auto& [number, what] : fds) {
        if (number > 2 && !what.starts_with("/proc/")) {
            // Both ends of a pipe show the same link text, so a leaked reading end would equal
            // descriptor 1.
            EXPECT_NE(what, fds[1]) << number;
            EXPECT_TRUE(inheritable.count(number)) << number << " " << what;
        }
    }
}

TEST(ShellRun, TimeoutEndsTheChildAndItsGroup) {
    test::TempDir dir;
    const auto pidFile = dir / "grandchild";
    // The shell stores the id of its background sleep and then waits for it, so without the
    // timeout this would last 30 seconds.
    ShellResult result = sh("sleep 30 & echo $! > " + pidFile.string() + "; echo started; wait", 0.3);
    EXPECT_EQ(result, (ShellResult{128 + SIGTERM, "started\n", true}));
    pid_t grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    // If only the shell were signalled, the sleep would live on far beyond the two seconds
    // processGone allows.
    EXPECT_TRUE(processGone(grandchild));
}

TEST(ShellRun, TimeoutKillsAGroupThatIgnoresSIGTERM) {
    test::TempDir dir;
    const auto pidFile = dir / "grandchild";
    ShellResult result =
        Shell::run("/bin/sh", {fixture("stubborn.sh"), pidFile.string()}, std::nullopt, std::nullopt, 0.2);
    // 137 instead of 143 shows that SIGKILL ended the script; what it printed before is kept all
    // the same.
    EXPECT_EQ(result, (ShellResult{128 + SIGKILL, "started\n", true}));
    pid_t grandchild = readPid(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processGone(grandchild));
}

TEST(ShellRun, LeftoverChildHoldingThePipeDoesNotHoldTheAnswer) {
    // The leftover says who it is, then holds the pipe for a minute; its parent ends
    // right after a burst of output that is still in the pipe when it exits.
    const auto started = std::chrono::steady_clock::now();
    // exec keeps the process id, so the number printed by $$ is still that of the sleep. The
    // timeout of 120 outlasts the 60 seconds of sleep, so neither could end the run within the
    // limit checked below. "leftover" contains no x and does not disturb the count.
    ShellResult result =
        sh("sh -c 'echo leftover $$; exec sleep 60' & head -c 100000 /dev/zero | tr '\\0' x", 120);
    const auto took = std::chrono::steady_clock::now() - started;

    // The two writers run side by side, so the line may stand anywhere in the output; the number
    // starts 9 characters on, after "leftover " with its space.
    const std::size_t at = result.output.find("leftover ");
    ASSERT_NE(at, std::string::npos) << result.output.substr(0, 200);
    const pid_t leftover = std::stoi(result.output.substr(at + 9));
    // Guards the kill below: an id of 0 would signal the test's own process group.
    ASSERT_GT(leftover, 0);
    ::kill(leftover, SIGKILL);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.timedOut);
    // The drain after the exit ends the wait (a few seconds at most), not the leftover.
    EXPECT_LT(took, std::chrono::seconds(20));
    // Everything written before and soon after the exit is there, cut by nothing.
    EXPECT_EQ(std::count(result.output.begin(), result.output.end(), 'x'), 100000);
}

TEST(ProcessWait, RunAndWaitReportsStartAndExit) {
    Process process;
    process.executable = "/bin/sh";
    process.arguments = {"-c", "exit 7"};
    int started = 0;
    // The callback runs once the child has an id and before runAndWait returns, so a caller can
    // use the id while the process is being waited for.
    runAndWait(process, [&] {
        ++started;
        EXPECT_GT(process.pid(), 0);
    });
    EXPECT_EQ(started, 1);
    EXPECT_EQ(process.exitCode(), 7);
    EXPECT_FALSE(process.running());
    // Reaped: its id may already belong to someone else.
    EXPECT_FALSE(process.signalGroup(SIGKILL));
}

TEST(ProcessWait, LaunchErrorReachesTheCallerAndStartedIsNotCalled) {
    Process process;
    process.executable = "/nonexistent/lirm-test-program";
    bool started = false;
    try {
        runAndWait(process, [&] { started = true; });
        // FAIL leaves the test at once; without it, a missing exception would go unnoticed here.
        FAIL() << "no launch error";
    } catch (const LaunchError& error) {
        EXPECT_STREQ(error.what(), "Cannot start /nonexistent/lirm-test-program: No such file or directory");
        EXPECT_EQ(error.reason(), "No such file or directory");
    }
    EXPECT_FALSE(started);
    // The id stays 0 after a failed launch, so no process can be mistaken for the child.
    EXPECT_EQ(process.pid(), 0);
}

TEST(ShellQuote, BareOnlyWhenSafe) {
    struct Case {
        std::string word;
        std::string quoted;
    };
    // An empty word needs quotes or it would vanish from the line. "=" may stay bare inside a word
    // but not at its start, where zsh would expand it. A single quote closes the quoting, adds an
    // escaped quote and opens it again: 'it'\''s'.
    for (const auto& c : std::vector<Case>{
             {"a/b-c_d.e:f%g+h,i=j", "a/b-c_d.e:f%g+h,i=j"},
             {"user@host", "user@host"},
             {"", "''"},
             {"=x", "'=x'"},
             {"my dir", "'my dir'"},
             {"it's", "'it'\\''s'"},
             {"$HOME", "'$HOME'"},
             {"*", "'*'"},
             {"~/x", "'~/x'"},
             {"caf\u00E9", "'caf\u00E9'"},
             {"a\"b", "'a\"b'"},
         }) {
        EXPECT_EQ(Shell::quote(c.word), c.quoted) << c.word;
    }
    EXPECT_EQ(Shell::commandLine({"ls", "-la", "my dir"}), "ls -la 'my dir'");
    EXPECT_EQ(Shell::commandLine({}), "");
}

TEST(ShellSplit, Words) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // Quoted and bare parts that touch form one word, and empty quotes still make a word. A
    // backslash is literal in single quotes; in double quotes it goes and the next character
    // stays, so "a\b" gives ab. An unclosed quote ends with the text, a final backslash is
    // dropped, and a carriage return does not separate words.
    for (const auto& c : std::vector<Case>{
             {"a  b", {"a", "b"}},
             {" \t a\n b \t", {"a", "b"}},
             {"a '' b", {"a", "", "b"}},
             {"a \"\" b", {"a", "", "b"}},
             {"'a b'c", {"a bc"}},
             {"'a\\b'", {"a\\b"}},
             {"\"a\\b\"", {"ab"}},
             {"\"a\\\"b\"", {"a\"b"}},
             {"a\\ b", {"a b"}},
             {"ab\\", {"ab"}},
             {"'abc", {"abc"}},
             {"a\rb", {"a\rb"}},
             {"", {}},
         }) {
        EXPECT_EQ(Shell::split(c.text), c.words) << c.text;
    }
}

// What quote promises is what a real shell makes of it: each word comes back unchanged.
TEST(ShellQuote, RoundTripsThroughRealShells) {
    test::IsolatedHome home;
    // zsh would look for its startup files in ZDOTDIR instead of the home folder set up here.
    home.env().unset("ZDOTDIR");
    const std::vector<std::string> words = {
        "plain", "",    "my dir", "it's", "'",         "\"q\"",       "$HOME",     "`id`",
        "*",     "~",   "=ls",    "a\\b", "tab\there", "line\nbreak", "caf\u00E9", "!",
        "#x",    "a;b", "&",      "(x)",  "{a,b}",     "%1"};
    const std::string line = Shell::commandLine(words);

    // printf repeats its format for each argument. The NUL after each word keeps empty words and
    // words with line breaks apart, which splitting at lines could not do.
    ShellResult viaSh = sh("printf '%s\\0' " + line, 10);
    ASSERT_EQ(viaSh.exitCode, 0) << viaSh.output;
    EXPECT_EQ(splitAtNUL(viaSh.output), words);

    ShellResult viaZsh = Shell::login("printf '%s\\0' " + line, std::nullopt, std::nullopt, 20);
    ASSERT_EQ(viaZsh.exitCode, 0) << viaZsh.output;
    EXPECT_EQ(splitAtNUL(viaZsh.output), words);

    // split must undo commandLine for these words as well, not only agree with its own table.
    EXPECT_EQ(Shell::split(line), words);
}
