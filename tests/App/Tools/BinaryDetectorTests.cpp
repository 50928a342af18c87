/*
 * Checks how a BinaryDetector turns a PATH text into names that are found, missing or not looked
 * up yet. The first fixture feeds it a PATH over two temporary folders, so a test installs or
 * removes a tool by writing or deleting a file, then runs a refresh to its end with finish and
 * reads the answers. The PATH source runs on another thread than the test, so what it records is
 * guarded by a lock. A separate test overlaps two refreshes, and the last fixture takes the PATH
 * from LoginShell::userPATH over a small script that logs its starts.
 */
#include "App/Tools/BinaryDetector.hpp"

#include "App/Model/TaskTestSupport.hpp"

#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::finish;

// Creates missing parent folders, so a test can name `second / "gh"` although the fixture makes no
// such folder. The mode is set after the write because a newly written file has no execute bit.
void makeExecutable(const fs::path& file) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), 0755);
}

// A file that cannot be opened counts as 0 lines, since the first getline already fails.
std::size_t lineCount(const fs::path& file) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        ++count;
    }
    return count;
}

// Two PATH folders and a source that answers them, noting where and how it was asked.
class Detection : public ::testing::Test {
protected:
    // The source captures `this` and reads `path` at the time of the call, so a test may change
    // `path` between two refreshes and the next one uses the new text.
    Detection()
        : detector([this](bool force) {
              // Keeps overlapping calls from growing the vectors at the same time. The tests read
              // them without the lock, which holds because they do so after finish has returned.
              std::lock_guard<std::mutex> guard(lock);
              forces.push_back(force);
              threads.push_back(QThread::currentThread());
              return path;
          }) {
        QObject::connect(&detector, &BinaryDetector::pathsChanged, [this] { ++pathsSignals; });
        QObject::connect(&detector, &BinaryDetector::checkedChanged, [this] { ++checkedSignals; });
        // Stores the value the flag has when the signal arrives, so one complete refresh leaves
        // the pair true, false.
        QObject::connect(&detector, &BinaryDetector::refreshingChanged,
                         [this] { refreshingSeen.push_back(detector.refreshing()); });
    }

    test::TempDir dir;
    fs::path first = dir / "first";
    fs::path second = dir / "second";
    // Built from `first` and `second`, which therefore have to be declared above it.
    std::string path = first.string() + ":" + second.string();
    std::mutex lock;
    std::vector<bool> forces;
    std::vector<QThread*> threads;
    // Declared after the lock, the path and the two vectors its source uses, so it is destroyed
    // before them.
    BinaryDetector detector;
    int pathsSignals = 0;
    int checkedSignals = 0;
    std::vector<bool> refreshingSeen;
};

// The answer has three states: nullopt for a name not looked up, false for one looked up and
// missing, true for one found.
TEST_F(Detection, NothingIsKnownBeforeARefresh) {
    EXPECT_EQ(detector.isInstalled("gh"), std::nullopt);
    EXPECT_EQ(detector.isInstalled(PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"})),
              std::nullopt);
    EXPECT_EQ(detector.isInstalled(PlatformManifest("empty", "Empty", std::vector<std::string>{})), false)
        << "a manifest without binaries is no, not none";
    EXPECT_FALSE(detector.refreshing());
}

TEST_F(Detection, InstallAndUninstallAreSeenByTheNextRefresh) {
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled("gh"), false);
    // `checked` holds looked up names whether found or not; this is what tells a plain no from an
    // unknown.
    EXPECT_TRUE(detector.checked().contains("gh"));

    // Here `first` is still a PATH entry with no folder behind it, and the lookup has to pass over
    // it to reach `second`.
    makeExecutable(second / "gh");
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled("gh"), true);
    EXPECT_EQ(detector.paths().at("gh"), (second / "gh").string());

    // The first folder of the PATH wins.
    makeExecutable(first / "gh");
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.paths().at("gh"), (first / "gh").string());

    fs::remove(first / "gh");
    fs::remove(second / "gh");
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled("gh"), false);
    EXPECT_FALSE(detector.paths().contains("gh"));
    EXPECT_TRUE(detector.checked().contains("gh"));
}

TEST_F(Detection, ARefreshTouchesOnlyItsOwnNames) {
    makeExecutable(first / "gh");
    makeExecutable(first / "vercel");
    finish(detector.refresh({"gh", "vercel"}));
    // The file is gone from the disk, but the next refresh names just gh, so the stored path of
    // vercel stays as it was.
    fs::remove(first / "vercel");
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled("vercel"), true) << "not looked up again, so still known as found";
    // An empty list means "look up nothing", not "forget everything": both stored paths remain.
    finish(detector.refresh({}));
    EXPECT_EQ(detector.paths().size(), 2u);
}

TEST_F(Detection, AManifestIsKnownOnlyOnceAllItsBinariesWereLookedUp) {
    // One found binary decides for yes even while others are unknown, but a no needs all of them
    // looked up. Here gh missing with gh-beta unknown gives nullopt, gh found with gh-beta still
    // unknown gives true, and both looked up and missing gives false.
    const PlatformManifest manifest("github", "GitHub", std::vector<std::string>{"gh", "gh-beta"});
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled(manifest), std::nullopt) << "gh-beta was never looked up";
    makeExecutable(second / "gh");
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled(manifest), true) << "one found binary is enough";
    fs::remove(second / "gh");
    finish(detector.refresh({"gh", "gh-beta"}));
    EXPECT_EQ(detector.isInstalled(manifest), false);
}

TEST_F(Detection, AShimIsNeverTakenForTheTool) {
    // The test runner isolates the support folder, so this is the application's own shim folder.
    const fs::path shims = LirmPaths::shimDirectory();
    makeExecutable(shims / "lirm-detector-probe");
    // The shim folder goes to the front, so PATH order alone would pick the shim, even later when
    // the real tool exists in `second`.
    path = shims.string() + ":" + path;
    finish(detector.refresh({"lirm-detector-probe"}));
    EXPECT_EQ(detector.isInstalled("lirm-detector-probe"), false);

    makeExecutable(second / "lirm-detector-probe");
    finish(detector.refresh({"lirm-detector-probe"}));
    EXPECT_EQ(detector.paths().at("lirm-detector-probe"), (second / "lirm-detector-probe").string());
    // The shim folder is not inside `dir`, so the file has to be removed by hand.
    fs::remove(shims / "lirm-detector-probe");
}

TEST_F(Detection, LooksUpOffTheMainThreadAndPassesForceOn) {
    finish(detector.refresh({"gh"}));
    finish(detector.refresh({"gh"}, true));
    // Stops the test here if a call is absent, since the loop below would otherwise pass without
    // comparing anything.
    ASSERT_EQ(threads.size(), 2u);
    for (QThread* thread : threads) {
        EXPECT_NE(thread, QCoreApplication::instance()->thread());
    }
    EXPECT_EQ(forces, (std::vector<bool>{false, true}));
}

TEST_F(Detection, OnlyRealChangesAreAnnounced) {
    makeExecutable(first / "gh");
    finish(detector.refresh({"gh", "none"}));
    // Two names were looked up and one was found, yet each signal comes once: the result is
    // applied as a whole, not name by name.
    EXPECT_EQ(pathsSignals, 1);
    EXPECT_EQ(checkedSignals, 1);
    EXPECT_EQ(refreshingSeen, (std::vector<bool>{true, false}));

    finish(detector.refresh({"gh", "none"}));
    EXPECT_EQ(pathsSignals, 1);
    EXPECT_EQ(checkedSignals, 1);

    // An empty refresh still raises and lowers the flag, and changes nothing else.
    finish(detector.refresh({}));
    EXPECT_EQ(refreshingSeen, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(pathsSignals, 1);
    EXPECT_EQ(checkedSignals, 1);
}

TEST(DetectionOverlap, EachRefreshAppliesItsOwnResultAndTheFirstToEndClearsTheFlag) {
    test::TempDir dir;
    makeExecutable(dir / "gh");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Lets the worker go even when a check below fails, so the pool never waits at exit.
    struct Release {
        // set_value throws when called a second time, so `done` lets both the call in the test and
        // the destructor run.
        std::promise<void>& promise;
        bool done = false;
        void operator()() {
            if (!done) {
                done = true;
                promise.set_value();
            }
        }
        ~Release() { (*this)(); }
    } letGo{release};
    std::atomic<int> calls{0};
    // The first lookup waits, and answers a PATH that no longer holds gh.
    BinaryDetector detector([&](bool) -> std::string {
        // The increment gives the old value, so exactly one call sees 0 and waits. The folder it
        // answers was not created, so gh is missing there.
        if (calls++ == 0) {
            released.wait();
            return (dir / "empty").string();
        }
        return dir.path().string();
    });

    auto slow = detector.refresh({"gh"});
    // Waits until the slow lookup has entered the source. Without this the second refresh could
    // become call 0 and block in finish, with nobody left to release it.
    while (calls.load() == 0) {
        QThread::msleep(1);
    }
    finish(detector.refresh({"gh"}));
    EXPECT_EQ(detector.isInstalled("gh"), true);
    EXPECT_FALSE(detector.refreshing()) << "a plain flag: the first refresh to end clears it";

    // The refresh that started first now ends last, and its answer replaces the found gh.
    letGo();
    finish(std::move(slow));
    EXPECT_EQ(detector.isInstalled("gh"), false) << "the later result wins";
}

// The real probe through a stand-in login shell: the PATH it prints is the only one used.
class ProbedDetection : public ::testing::Test {
protected:
    ProbedDetection() {
        shell = dir / "fake-shell";
        // Each start appends one line to a `.calls` file next to the script, then prints a marked
        // line with `login-bin` as the PATH. The script ignores its arguments, so it does not
        // matter how it is started.
        test::writeFile(shell, "#!/bin/sh\n"
                               "echo started >> \"$0.calls\"\n"
                               "printf '%s\\n' '__LIRM_PATH__=" +
                                   (dir / "login-bin").string() + "'\n");
        ::chmod(shell.c_str(), 0755);
    }

    test::TempDir dir;
    fs::path shell;
};

TEST_F(ProbedDetection, TheApplicationsOwnPATHIsNotUsed) {
    makeExecutable(dir / "app-bin" / "only-in-app-path");
    makeExecutable(dir / "login-bin" / "only-in-login-path");
    test::ScopedEnv env;
    // Puts `app-bin` in front of the process PATH, so a detector that read that variable would
    // find the first name.
    env.set("PATH", (dir / "app-bin").string() + ":" + std::getenv("PATH"));

    BinaryDetector detector([&](bool force) { return LoginShell::userPATH(shell.string(), force); });
    finish(detector.refresh({"only-in-app-path", "only-in-login-path"}));
    EXPECT_EQ(detector.isInstalled("only-in-app-path"), false);
    EXPECT_EQ(detector.paths().at("only-in-login-path"), (dir / "login-bin" / "only-in-login-path").string());
}

TEST_F(ProbedDetection, TheLoginShellStartsOnceUnlessForced) {
    BinaryDetector detector([&](bool force) { return LoginShell::userPATH(shell.string(), force); });
    const fs::path calls = shell.string() + ".calls";
    finish(detector.refresh({"a"}));
    // `b` is a new name, so this refresh needs the PATH again, but the log still shows one start:
    // the earlier answer was reused.
    finish(detector.refresh({"b"}));
    EXPECT_EQ(lineCount(calls), 1u);
    finish(detector.refresh({"c"}, true));
    EXPECT_EQ(lineCount(calls), 2u);
}

} // namespace
} // namespace lirm
