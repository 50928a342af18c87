// The application started as a real process, headless, in a home of its own.
#include "App/Shell/ChildProcess.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <utility>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::AppHome;
using test::readIfPresent;
using test::TempDir;

// Counts occurrences that do not overlap, since the search resumes behind each hit: "aa" is found
// twice in "aaaa". The piece must not be empty, or the search would never move on.
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

// Starts lirm-app and waits until its log and marker say it runs.
pid_t startApp(const AppHome& home, const std::vector<std::string>& arguments = {"--background"},
               bool choosePlatform = true) {
    pid_t pid = test::spawnInHome(LIRM_APP_EXECUTABLE, arguments, home, choosePlatform);
    // The space after the number keeps pid 12 from matching the line of pid 123.
    std::string launch = "──── Launch pid " + std::to_string(pid) + " ";
    std::string marker = "pid " + std::to_string(pid) + " since ";
    bool running = test::waitUntil([&] {
        return readIfPresent(home.log()).find(launch) != std::string::npos &&
               readIfPresent(home.marker()).starts_with(marker);
    });
    // A failed expectation does not leave the function, so the caller still gets the pid and can
    // signal and reap the child.
    EXPECT_TRUE(running) << readIfPresent(home.root / "output.txt") << readIfPresent(home.log());
    return pid;
}

// The helper lies beside the application's bin folder: /b/bin/lirm-app gives /b/libexec/lirm/lirm.
// The path is tidied as text only, without following links.
fs::path helperExecutable() {
    return (fs::path(LIRM_APP_EXECUTABLE).parent_path() / "../libexec/lirm/lirm").lexically_normal();
}

// The applications alive on this support folder, whoever started them (the
// helper's are nobody's children here); ended ones not yet reaped left out.
std::vector<pid_t> appsOn(const AppHome& home) {
    // The exe links under /proc hold resolved paths, so a build folder reached through a symbolic
    // link would not match without this.
    const fs::path app = fs::canonical(LIRM_APP_EXECUTABLE);
    // Compared with a whole entry further down, so a folder whose path merely begins with this one
    // is not taken for it.
    const std::string mark = "LIRM_HOME=" + home.support().string();
    std::vector<pid_t> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only names made of digits are processes. Where the link cannot be read, as for another
        // user's process, the error code form returns an empty path, which differs from the
        // application's, and the entry is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "exe", ec) != app) {
            continue;
        }
        // A process may end while it is looked at; it then counts as not there.
        const auto readProc = [](const fs::path& file) {
            try {
                return readIfPresent(file);
            } catch (const std::exception&) {
                return std::string();
            }
        };
        const std::string stat = readProc(entry.path() / "stat");
        // The state letter follows the program name, which stands in parentheses and may itself
        // hold a closing one. In "7 (a) b) Z 1" the last parenthesis is the right one, and ") Z"
        // marks a zombie. A process that has vanished gives an empty text with no parenthesis and
        // is skipped as well.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) {
            continue;
        }
        const std::string environment = readProc(entry.path() / "environ");
        size_t at = 0;
        // Entries in environ end with a zero byte, so the text is cut at those bytes. It shows the
        // environment the program was started with, which is how an application started by a
        // helper can be traced to this home.
        for (size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1) {
            if (environment.compare(at, end - at, mark) == 0) {
                found.push_back(std::stoi(name));
                break;
            }
        }
    }
    return found;
}

// Ends whatever still runs on the folder when a test gives up half-way.
struct EndAppsAfterwards {
    // A reference, so the home must outlive the guard. The tests declare the guard after the home
    // and its folder; destruction runs in reverse, so the processes are killed first.
    const AppHome& home;
    ~EndAppsAfterwards() {
        // After a test that ended its application this list is empty and nothing is sent.
        for (pid_t pid : appsOn(home)) {
            ::kill(pid, SIGKILL);
        }
    }
};

struct Ended {
    // The raw wait status, to be read with WIFEXITED and WEXITSTATUS. The -1 of a run that did not
    // end in time has its low seven bits set, so WIFEXITED is false and it cannot pass for a
    // normal exit.
    int status = -1;
    std::string output; // standard output and error
};

// Starts them all before waiting for any, each with an output file of its own.
std::vector<Ended> runAtOnce(const std::string& executable, const std::vector<std::string>& arguments,
                             const AppHome& home, int count, const std::vector<std::string>& extra = {}) {
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        pids.push_back(test::spawnInHome(executable, arguments, home, true, extra,
                                         home.root / ("run-" + std::to_string(i) + ".txt")));
    }
    std::vector<Ended> ended;
    for (int i = 0; i < count; ++i) {
        // Waits in the order of the starts. A child that finishes earlier stays a zombie until its
        // turn, so no status is lost. A run that exceeds the limit is killed by waitForExit before
        // the next one is waited for.
        std::optional<int> status = test::waitForExit(pids[i]);
        EXPECT_TRUE(status) << "run " << i << " did not end";
        ended.push_back(
            {status.value_or(-1), readIfPresent(home.root / ("run-" + std::to_string(i) + ".txt"))});
    }
    return ended;
}

// Works only for a direct child of the test, because the status comes from waitpid. A failed
// ASSERT leaves this function but not the calling test.
void expectCleanExit(pid_t pid, const AppHome& home) {
    std::optional<int> status = test::waitForExit(pid);
    ASSERT_TRUE(status) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << readIfPresent(home.root / "output.txt");
}

TEST(AppProcess, QuitSignalsEndTheAppWithACleanQuit) {
    struct Case {
        std::string name;
        std::vector<int> signals;
        std::vector<std::string> arguments;
        bool choosePlatform = true;
    };
    std::vector<Case> cases = {
        {"SIGTERM", {SIGTERM}, {"--background"}},
        {"SIGINT", {SIGINT}, {"--background"}},
        {"SIGHUP", {SIGHUP}, {"--background"}},
        // What the session sends every process at logout.
        {"logout", {SIGTERM, SIGHUP}, {"--background"}},
        {"window shown", {SIGTERM}, {}},
        // No display and no platform chosen: the application goes offscreen itself.
        {"no display", {SIGTERM}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        AppHome home{dir.path()};
        pid_t pid = startApp(home, c.arguments, c.choosePlatform);
        // An exact comparison: any further permission bit, for group or others, fails the case.
        EXPECT_EQ(fs::status(home.marker()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        for (int signal : c.signals) {
            // The signals follow each other without a pause. Should the application end after the
            // first, the second call still succeeds, because the child is not reaped until
            // expectCleanExit.
            ASSERT_EQ(::kill(pid, signal), 0);
        }
        expectCleanExit(pid, home);

        std::string log = readIfPresent(home.log());
        // Exactly one line, also in the logout case, where two signals ask for the quit.
        EXPECT_EQ(count(log, "[INFO] Quit requested: asked by test_app\n"), 1u) << log;
        size_t requested = log.find("Quit requested");
        size_t quit = log.find("[INFO] Quit: clean quit\n");
        EXPECT_NE(quit, std::string::npos) << log;
        // Were the request line missing, its position would be npos, the largest value, and this
        // check would fail too.
        EXPECT_LT(requested, quit);
        EXPECT_EQ(log.find("[STOP]"), std::string::npos) << log;
        EXPECT_EQ(log.find("[CRASH]"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(home.marker()));

        // The next start finds a clean end.
        pid_t next = startApp(home);
        ASSERT_EQ(::kill(next, SIGTERM), 0);
        expectCleanExit(next, home);
        // The log holds both runs by now, so the warning must be absent from the whole history.
        EXPECT_EQ(readIfPresent(home.log()).find("The last run"), std::string::npos);
    }
}

TEST(AppProcess, AKilledRunIsJudgedAtTheNextStart) {
    TempDir dir;
    AppHome home{dir.path()};
    pid_t first = startApp(home);
    std::string log = readIfPresent(home.log());
    fs::path prefix = fs::path(LIRM_APP_EXECUTABLE).parent_path().parent_path();
    EXPECT_NE(log.find("──── Launch pid " + std::to_string(first) + " version "), std::string::npos);
    EXPECT_NE(log.find(" at " + prefix.string() + "\n"), std::string::npos) << log;
    // Kept before the kill, since the next start writes its own marker and its clean quit then
    // removes the file.
    std::string marker = readIfPresent(home.marker());

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Reaping the child makes sure it is gone before the second start, which would otherwise find
    // a running application and end.
    std::optional<int> status = test::waitForExit(first);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    ASSERT_TRUE(fs::exists(home.marker()));

    pid_t second = startApp(home);
    ASSERT_EQ(::kill(second, SIGTERM), 0);
    expectCleanExit(second, home);
    log = readIfPresent(home.log());
    // The warning quotes the marker's first line, so the text is cut at the line break to match
    // inside the parentheses.
    std::string previous = marker.substr(0, marker.find('\n'));
    EXPECT_NE(log.find("[WARN] The last run (" + previous +
                       ") ended without a clean quit: killed, crashed or force-quit. See the lines above.\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(home.marker()));
}

TEST(AppProcess, OfSeveralStartsOnOneFolderOneRunsAndTheOthersLeaveItsFilesAlone) {
    TempDir dir;
    AppHome home{dir.path()};
    EndAppsAfterwards cleanup{home};
    constexpr int starts = 4;
    std::vector<pid_t> pids;
    for (int i = 0; i < starts; ++i) {
        pids.push_back(test::spawnInHome(LIRM_APP_EXECUTABLE, {"--background"}, home, true, {},
                                         dir / ("app-" + std::to_string(i) + ".txt")));
    }
    // A copy that shrinks as processes end, while pids keeps the order of the starts, which names
    // the output files.
    std::vector<pid_t> running = pids;
    std::vector<std::pair<pid_t, int>> endings;
    auto oneLeft = [&] {
        std::erase_if(running, [&](pid_t pid) {
            int status = 0;
            // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended.
            // An ended child is reaped by this call, so its status is stored and its pid dropped
            // at once; asking again would fail.
            if (::waitpid(pid, &status, WNOHANG) != pid) {
                return false;
            }
            endings.emplace_back(pid, status);
            return true;
        });
        // Also stops when none is left, so that outcome fails at the next ASSERT instead of using
        // up the time limit.
        return running.size() <= 1;
    };
    EXPECT_TRUE(test::waitUntil(oneLeft));
    ASSERT_EQ(running.size(), 1u);
    for (const auto& [pid, status] : endings) {
        // Turns the pid back into the number of its start: the third one gives 2 and so app-2.txt.
        const auto start = std::find(pids.begin(), pids.end(), pid) - pids.begin();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " of start " << start << ":\n"
            << readIfPresent(dir / ("app-" + std::to_string(start) + ".txt"));
    }
    const pid_t survivor = running.front();
    // The losers may end before the winner has finished starting, so its marker and socket are
    // awaited before the log is read.
    ASSERT_TRUE(test::waitUntil([&] {
        return readIfPresent(home.marker()).starts_with("pid " + std::to_string(survivor) + " since ") &&
               fs::exists(home.support() / "lirm.sock");
    }));

    std::string log = readIfPresent(home.log());
    EXPECT_EQ(count(log, "──── Launch pid "), 1u) << log;
    // Four starts must leave three such lines, one from each loser, beside the single launch line.
    EXPECT_EQ(count(log, "[INFO] Another Lirm runs on ~/support. This start ends.\n"), starts - 1u) << log;
    EXPECT_TRUE(fs::exists(home.support() / "ipc-token"));
    // With no usable application to start, the helper can get its answer only from the survivor.
    std::vector<Ended> status = runAtOnce(helperExecutable(), {"status"}, home, 1, {"LIRM_APP=/nonexistent"});
    EXPECT_EQ(status[0].status, 0) << status[0].output;

    ASSERT_EQ(::kill(survivor, SIGTERM), 0);
    expectCleanExit(survivor, home);
    EXPECT_FALSE(fs::exists(home.support() / "lirm.sock"));
}

TEST(AppProcess, HelpersThatFindNoAppStartOneAndAllGetTheirAnswer) {
    TempDir dir;
    AppHome home{dir.path()};
    EndAppsAfterwards cleanup{home};
    std::vector<Ended> helpers =
        runAtOnce(helperExecutable(), {"status"}, home, 4, {std::string("LIRM_APP=") + LIRM_APP_EXECUTABLE});
    for (const Ended& helper : helpers) {
        EXPECT_TRUE(WIFEXITED(helper.status) && WEXITSTATUS(helper.status) == 0) << helper.output;
        EXPECT_NE(helper.output.find("Shims: "), std::string::npos) << helper.output;
    }
    // Starts that lost end at once; only the holder stays.
    std::vector<pid_t> apps;
    // Helpers may have started several applications, and the losers can outlive the helpers'
    // answers for a moment. The last poll's list is kept for the checks below.
    EXPECT_TRUE(test::waitUntil([&] {
        apps = appsOn(home);
        return apps.size() == 1;
    })) << apps.size()
        << " applications";
    ASSERT_EQ(apps.size(), 1u);
    const pid_t app = apps.front();
    EXPECT_TRUE(readIfPresent(home.marker()).starts_with("pid " + std::to_string(app) + " since "));
    // Losers do not write a launch line, so the log shows a single run however many were started.
    EXPECT_EQ(count(readIfPresent(home.log()), "──── Launch pid "), 1u);
    // The helper's pipe is gone once the start is settled: nothing the
    // application starts later inherits a standard error nobody reads.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app) + "/fd/2"), "/dev/null");

    ASSERT_EQ(::kill(app, SIGTERM), 0);
    // The application was started by a helper and is not this test's child, so waitpid cannot be
    // used; its disappearance from /proc is watched instead.
    EXPECT_TRUE(test::waitUntil([&] { return appsOn(home).empty(); }));
    EXPECT_NE(readIfPresent(home.log()).find("[INFO] Quit: clean quit\n"), std::string::npos);
}

TEST(AppProcess, ASecondStartWithAWindowAsksTheRunningOneToShowItsOwn) {
    TempDir dir;
    AppHome home{dir.path()};
    pid_t first = startApp(home);
    std::vector<Ended> second = runAtOnce(LIRM_APP_EXECUTABLE, {}, home, 1);
    EXPECT_TRUE(WIFEXITED(second[0].status) && WEXITSTATUS(second[0].status) == 0) << second[0].output;
    // The running application writes this line itself, possibly after the second start has already
    // ended, so the log is polled.
    EXPECT_TRUE(test::waitUntil([&] {
        return readIfPresent(home.log()).find("[INFO] Another start of Lirm asked for the window.\n") !=
               std::string::npos;
    })) << readIfPresent(home.log());
    std::string log = readIfPresent(home.log());
    EXPECT_NE(log.find("[INFO] Another Lirm runs on ~/support; it was asked to show its window. This start "
                       "ends.\n"),
              std::string::npos)
        << log;
    // The marker still names the first process: the second start left it alone.
    EXPECT_TRUE(readIfPresent(home.marker()).starts_with("pid " + std::to_string(first) + " since "));

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    expectCleanExit(first, home);
}

TEST(AppProcess, AStartInTheForegroundSaysWhereItListensAndHowToQuit) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        bool says;
    };
    const std::vector<Case> cases = {{"foreground", {}, true}, {"background", {"--background"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        AppHome home{dir.path()};
        EndAppsAfterwards cleanup{home};
        // A run that ended without a clean quit: the warning about it reaches the terminal too.
        fs::create_directories(home.support());
        // Written before the start, so the application finds a marker that no clean quit removed.
        test::writeFile(home.support() / "running.pid", "pid 4242, launched 2026-01-02T03:04:05Z\n");
        // No runtime folder, as in a container or a plain ssh login.
        pid_t pid = test::spawnInHome(LIRM_APP_EXECUTABLE, c.arguments, home, true, {"XDG_RUNTIME_DIR="});
        // The line with Ctrl+C is the last one expected, so the earlier ones are there once it
        // appears. A background start should print none of them, so its socket shows that it is
        // up.
        ASSERT_TRUE(test::waitUntil([&] {
            return readIfPresent(home.root / "output.txt").find("Ctrl+C") != std::string::npos ||
                   (!c.says && fs::exists(home.support() / "lirm.sock"));
        })) << readIfPresent(home.root / "output.txt");
        ASSERT_EQ(::kill(pid, SIGTERM), 0);
        expectCleanExit(pid, home);
        const std::string output = readIfPresent(home.root / "output.txt");
        // Searched as one text, so the order of the four lines and the absence of anything between
        // them are checked too.
        const std::string lines = "lirm-app: Listening on ~/support/lirm.sock\n"
                                  "lirm-app: Log: ~/support/Logs/lirm.log\n"
                                  "lirm-app: No display: Lirm runs without a window.\n"
                                  "lirm-app: Press Ctrl+C to quit.\n";
        // Comparing with the flag checks both ways: the foreground run must print the lines and
        // the background run must not.
        EXPECT_EQ(output.find(lines) != std::string::npos, c.says) << output;
        EXPECT_EQ(output.find("lirm-app: [WARN] The last run (") != std::string::npos, c.says) << output;
        // The emptied runtime folder must cause no complaint on the terminal in either case.
        EXPECT_EQ(output.find("XDG_RUNTIME_DIR"), std::string::npos) << output;
        EXPECT_NE(readIfPresent(home.log()).find("[INFO] Quit: clean quit\n"), std::string::npos);
    }
}

TEST(AppProcess, ASupportFolderThatCannotBeUsedFailsLoudlyAndTheHelperSaysWhy) {
    TempDir dir;
    AppHome home{dir.path()};
    EndAppsAfterwards cleanup{home};
    // A regular file where the folder should be stops root as well.
    test::writeFile(home.support(), "not a folder");
    const std::string why = "Cannot use the support folder ~/support: Not a directory";

    std::vector<Ended> app = runAtOnce(LIRM_APP_EXECUTABLE, {"--background"}, home, 1);
    EXPECT_TRUE(WIFEXITED(app[0].status) && WEXITSTATUS(app[0].status) == 1) << app[0].status;
    EXPECT_NE(app[0].output.find("lirm-app: " + why + "\n"), std::string::npos) << app[0].output;

    std::vector<Ended> helper =
        runAtOnce(helperExecutable(), {"status"}, home, 1, {std::string("LIRM_APP=") + LIRM_APP_EXECUTABLE});
    // The helper ends with a status of its own, 69, not the application's 1, and its message
    // repeats the application's reason word for word.
    EXPECT_TRUE(WIFEXITED(helper[0].status) && WEXITSTATUS(helper[0].status) == 69) << helper[0].status;
    EXPECT_NE(helper[0].output.find("lirm: The Lirm app could not start: " + why + "\n"), std::string::npos)
        << helper[0].output;
    EXPECT_TRUE(appsOn(home).empty());
    // The file in the way must come through both failed starts unchanged.
    EXPECT_EQ(readIfPresent(home.support()), "not a folder");

    // Not isolated, the log lies outside the support folder and gets the line too.
    std::vector<Ended> plain = runAtOnce(LIRM_APP_EXECUTABLE, {"--background"}, home, 1,
                                         {"LIRM_HOME=", "XDG_DATA_HOME=" + home.support().string()});
    // The data folder now points at the regular file, so the support folder would be Lirm beneath
    // it and cannot be created.
    const std::string plainWhy = "Cannot use the support folder ~/support/Lirm: Not a directory";
    EXPECT_TRUE(WIFEXITED(plain[0].status) && WEXITSTATUS(plain[0].status) == 1) << plain[0].status;
    EXPECT_NE(plain[0].output.find("lirm-app: " + plainWhy + "\n"), std::string::npos) << plain[0].output;
    // The state folder still lies inside the test's home and is usable, so the error can be logged
    // although the support folder failed.
    const std::string log = readIfPresent(dir / ".local/state/Lirm/lirm.log");
    EXPECT_NE(log.find("[ERROR] " + plainWhy + "\n"), std::string::npos) << log;
    // The start fails before it announces a launch, so the log does not claim a run that never
    // was.
    EXPECT_EQ(log.find("Launch"), std::string::npos) << log;
}

} // namespace
} // namespace lirm
