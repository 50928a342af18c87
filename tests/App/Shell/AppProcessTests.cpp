// The application started as a real process, headless, in a home of its own.
#include "App/Shell/ChildProcess.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::AppHome;
using test::readIfPresent;
using test::TempDir;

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
    std::string launch = "──── Launch pid " + std::to_string(pid) + " ";
    std::string marker = "pid " + std::to_string(pid) + " since ";
    bool running = test::waitUntil([&] {
        return readIfPresent(home.log()).find(launch) != std::string::npos &&
               readIfPresent(home.marker()).starts_with(marker);
    });
    EXPECT_TRUE(running) << readIfPresent(home.root / "output.txt") << readIfPresent(home.log());
    return pid;
}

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
        EXPECT_EQ(fs::status(home.marker()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        for (int signal : c.signals) {
            ASSERT_EQ(::kill(pid, signal), 0);
        }
        expectCleanExit(pid, home);

        std::string log = readIfPresent(home.log());
        EXPECT_EQ(count(log, "[INFO] Quit requested: asked by test_app\n"), 1u) << log;
        size_t requested = log.find("Quit requested");
        size_t quit = log.find("[INFO] Quit: clean quit\n");
        EXPECT_NE(quit, std::string::npos) << log;
        EXPECT_LT(requested, quit);
        EXPECT_EQ(log.find("[STOP]"), std::string::npos) << log;
        EXPECT_EQ(log.find("[CRASH]"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(home.marker()));

        // The next start finds a clean end.
        pid_t next = startApp(home);
        ASSERT_EQ(::kill(next, SIGTERM), 0);
        expectCleanExit(next, home);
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
    std::string marker = readIfPresent(home.marker());

    ASSERT_EQ(::kill(first, SIGKILL), 0);
    std::optional<int> status = test::waitForExit(first);
    ASSERT_TRUE(status && WIFSIGNALED(*status));
    ASSERT_TRUE(fs::exists(home.marker()));

    pid_t second = startApp(home);
    ASSERT_EQ(::kill(second, SIGTERM), 0);
    expectCleanExit(second, home);
    log = readIfPresent(home.log());
    std::string previous = marker.substr(0, marker.find('\n'));
    EXPECT_NE(log.find("[WARN] The last run (" + previous +
                       ") ended without a clean quit: killed, crashed or force-quit. See the lines above.\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(home.marker()));
}

} // namespace
} // namespace lirm
