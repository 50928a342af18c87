// The reaper agents run under, as a real process: the command's exit status comes back
// as its own, signals reach the command, and nothing the command leaves running
// outlives it.
#include "Helper/HelperTestSupport.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::HelperProcess;
using test::HelperResult;

// Runs the real reaper executable through HelperProcess and judges it by the exit code, ending
// signal and standard error that finish returns. The scripts it runs report through files in a
// temporary directory, a log of signals or files holding process ids, which the tests poll because
// the scripts move at their own pace. Signals are sent only once such a file shows the script is
// ready; sent earlier, they could arrive before the traps are set or the children exist.
const test::Environment plainEnvironment{{"PATH", "/usr/bin:/bin"}};

// For commands that end by themselves. Tests that send signals keep the HelperProcess instead, as
// they need its pid while it runs.
HelperResult reaped(const std::vector<std::string>& args, const fs::path& cwd) {
    return HelperProcess(args, plainEnvironment, cwd, LIRM_REAPER_EXECUTABLE).finish();
}

// Signal 0 delivers nothing and only asks whether the process exists. A process that has ended but
// was not waited for still exists, so this is true only after it has been reaped; a refusal for
// lack of permission (EPERM) does not count as gone.
bool gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// On a timeout this records a failure without stopping the test and returns -1.
pid_t pidIn(const fs::path& file) {
    pid_t pid = -1;
    EXPECT_TRUE(test::eventually([&] {
        const std::string text = fs::exists(file) ? test::readFile(file) : "";
        // The newline comes last, so it shows that the number is complete: a file caught at "12"
        // while "1234" is being written would otherwise give the wrong process.
        if (text.empty() || text.back() != '\n') {
            return false;
        }
        pid = std::stoi(text);
        return true;
    })) << file;
    return pid;
}

TEST(AgentReaper, TheCommandsEndIsItsOwn) {
    test::TempDir dir;
    test::writeFile(dir / "not-executable", "#!/bin/sh\n");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        // Set to -1 when a signal ended the reaper, with signal then holding its number; signal is
        // 0 for an ordinary exit. Ending by SIGTERM is thus told apart from exiting with 143 (128
        // + 15), the way a shell reports it.
        int exitCode;
        int signal;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"an exit code", {"claude", "--", "sh", "-c", "exit 3"}, 3, 0, ""},
        {"success, the command found on the PATH", {"codex", "--", "true"}, 0, 0, ""},
        {"a signal", {"claude", "--", "sh", "-c", "kill -TERM $$"}, -1, SIGTERM, ""},
        {"a crash", {"claude", "--", "sh", "-c", "kill -SEGV $$"}, -1, SIGSEGV, ""},
        {"a command that is not there",
         {"claude", "--", "/nonexistent/agent"},
         127,
         0,
         "lirm-reaper: /nonexistent/agent: No such file or directory\n"},
        {"a command that cannot be executed",
         {"claude", "--", (dir / "not-executable").string()},
         126,
         0,
         "lirm-reaper: " + (dir / "not-executable").string() + ": Permission denied\n"},
        {"no command", {"claude", "--"}, 2, 0, "usage: lirm-reaper <agent> -- <command> [<argument>...]\n"},
        {"no separator",
         {"claude", "sh", "-c", "true"},
         2,
         0,
         "usage: lirm-reaper <agent> -- <command> [<argument>...]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HelperResult result = reaped(c.args, dir.path());
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(AgentReaper, SignalsSentToItReachTheCommand) {
    test::TempDir dir;
    // Notes each signal it gets; ends with a code of its own on SIGTERM or SIGHUP.
    test::writeFile(dir / "traps", "trap 'echo INT >> \"$1\"' INT\n"
                                   "trap 'echo QUIT >> \"$1\"' QUIT\n"
                                   "trap 'echo WINCH >> \"$1\"' WINCH\n"
                                   "trap 'echo TERM >> \"$1\"; exit 7' TERM\n"
                                   "trap 'echo HUP >> \"$1\"; exit 9' HUP\n"
                                   "echo ready >> \"$1\"\n"
                                   "while :; do sleep 0.01; done\n");
    struct Case {
        int last;
        int exitCode;
        std::string seen;
    };
    for (const Case& c : {Case{SIGTERM, 7, "TERM\n"}, Case{SIGHUP, 9, "HUP\n"}}) {
        SCOPED_TRACE(c.seen);
        const fs::path log = dir / "log";
        // The script appends, so lines from the previous round would spoil the comparison.
        fs::remove(log);
        HelperProcess reaper({"claude", "--", "/bin/sh", (dir / "traps").string(), log.string()},
                             plainEnvironment, dir.path(), LIRM_REAPER_EXECUTABLE);
        // The script writes "ready" after its last trap line, so from here on all five signals are
        // caught.
        ASSERT_TRUE(test::eventually([&] { return fs::exists(log) && test::readFile(log) == "ready\n"; }))
            << (fs::exists(log) ? test::readFile(log) : "no log");
        std::string expected = "ready\n";
        // These three traps do not exit, so one process takes them all. Waiting for each line
        // before sending the next signal fixes the order in the log.
        for (const auto& [signal, name] :
             {std::pair{SIGINT, "INT\n"}, {SIGQUIT, "QUIT\n"}, {SIGWINCH, "WINCH\n"}}) {
            ::kill(reaper.pid(), signal);
            expected += name;
            ASSERT_TRUE(test::eventually([&] { return test::readFile(log) == expected; }))
                << test::readFile(log);
        }
        ::kill(reaper.pid(), c.last);
        const HelperResult result = reaper.finish();
        EXPECT_EQ(result.exitCode, c.exitCode);
        // No polling is needed: the last trap writes its line before it exits, and the reaper has
        // already finished.
        EXPECT_EQ(test::readFile(log), expected + c.seen);
    }
}

// The detached child is the hard case. setsid moves it out of the command's session and process
// group, and an ignored SIGTERM stays ignored across exec, so neither a signal to the group nor
// SIGTERM ends its sleep. Because exec keeps the process id, the number each child wrote is that
// of the sleep itself.
TEST(AgentReaper, NothingTheCommandLeftRunningOutlivesIt) {
    test::TempDir dir;
    // A child that ends on SIGTERM, and a detached one that ignores it; then the
    // command ends by itself, or waits for the signal the test sends.
    test::writeFile(dir / "leave",
                    "/bin/sh -c 'echo $$ > \"$0\"/plain; exec sleep 30' \"$1\" &\n"
                    "/usr/bin/setsid -f /bin/sh -c 'trap \"\" TERM; echo $$ > \"$0\"/stubborn; "
                    "exec sleep 30' \"$1\"\n"
                    "while [ ! -s \"$1\"/plain ] || [ ! -s \"$1\"/stubborn ]; do sleep 0.01; done\n"
                    "echo > \"$1\"/started\n"
                    "[ \"$2\" = exit ] && exit 5\n"
                    "exec sleep 30\n");
    struct Case {
        std::string ending;
        int signal; // sent to the reaper once the children run
        int exitCode;
        int endedBy;
    };
    for (const Case& c :
         {Case{"exit", 0, 5, 0}, Case{"wait", SIGHUP, -1, SIGHUP}, Case{"wait", SIGTERM, -1, SIGTERM}}) {
        SCOPED_TRACE(c.ending + " " + std::to_string(c.signal));
        // Left in place, the old files would satisfy the script's wait at once and give the test
        // the process ids of the previous round.
        for (const char* file : {"plain", "stubborn", "started"}) {
            fs::remove(dir / file);
        }
        HelperProcess reaper(
            {"claude", "--", "/bin/sh", (dir / "leave").string(), dir.path().string(), c.ending},
            plainEnvironment, dir.path(), LIRM_REAPER_EXECUTABLE);
        const pid_t plain = pidIn(dir / "plain");
        const pid_t stubborn = pidIn(dir / "stubborn");
        ASSERT_TRUE(test::eventually([&] { return fs::exists(dir / "started"); }));
        if (c.signal != 0) {
            ::kill(reaper.pid(), c.signal);
        }
        // Both were handed to the reaper and reaped by it before it ended.
        const HelperResult result = reaper.finish();
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.signal, c.endedBy);
        // Checked once, without polling: the children have to be gone by the time the reaper ends,
        // not some time later.
        EXPECT_TRUE(gone(plain));
        EXPECT_TRUE(gone(stubborn));
    }
}

} // namespace
} // namespace lirm
