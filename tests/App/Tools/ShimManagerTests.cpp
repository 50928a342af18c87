/*
 * Runs ShimManager against real files in a temporary home and checks three things: the status it
 * announces, the files it leaves, and the order of its operations. Install, sync, refresh and
 * uninstall are coroutines that take turns, with their file work on another thread. The tests
 * steer that work through the shells function handed to the manager, which runs inside it: a slow
 * or gated one holds an install in place while the test queues more operations or destroys the
 * manager.
 */
#include "App/Tools/ShimManager.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "LirmCore/Shims/ShimError.hpp"
#include "LirmCore/Shims/ShimTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"
#include "tests/App/Approvals/ApprovalTestSupport.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <thread>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::finish;
using test::readFile;
using test::writeFile;

// Install and sync share this path, so a sync right after an install finds nothing to change.
constexpr const char* helper = "/opt/lirm/libexec/lirm/lirm";

// Before the manager, which takes its folder from LIRM_HOME when it is made.
struct IsolatedSupport {
    IsolatedSupport() {
        env.set("LIRM_HOME", support.string());
        env.set("HOME", dir.path().string());
        fs::create_directories(support);
    }
    // The order of these members matters: support is built from dir, and dir, declared first, is
    // destroyed last.
    test::TempDir dir;
    test::ScopedEnv env;
    fs::path support = dir / "support";
};

// The isolation is a base class because bases are constructed before members; as a later member it
// would come too late for bin, defaults and manager.
class ShimManagerTest : public ::testing::Test, protected IsolatedSupport {
protected:
    ShimManagerTest() {
        QObject::connect(&manager, &ShimManager::statusChanged, [this] { ++changes; });
    }

    QCoro::Task<void> install() { return manager.install(helper, platforms, accounts); }

    // A manager whose install stays in its file work until `release`; `started` once it is there.
    struct Gate {
        // Both flags are atomic because the worker and the test's thread each write one and read
        // the other.
        std::atomic<bool> started = false;
        std::atomic<bool> release = false;
    };
    std::unique_ptr<ShimManager> blockedManager(Gate& gate) {
        // The gate is captured by reference and polled from the worker, so it has to outlive the
        // file work, even when the manager does not. The tests declare it before the manager for
        // that reason.
        return std::make_unique<ShimManager>(defaults, [&gate] {
            gate.started = true;
            while (!gate.release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            return ShimFiles::Shells{true, false};
        });
    }
    // Keeps handling events while it waits, so a start that depends on the event loop is not held
    // up.
    static void waitUntilStarted(const Gate& gate) {
        while (!gate.started) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    QCoro::Task<void> sync() { return manager.sync(helper, platforms, accounts); }

    fs::path bin = support / "bin";
    UserDefaults defaults{dir / "defaults.json"};
    std::function<ShimFiles::Shells()> shells = [] { return ShimFiles::Shells{true, false}; };
    // Calls shells through the member each time, so a test can swap the function after the manager
    // has been made.
    ShimManager manager{defaults, [this] { return shells(); }};
    int changes = 0;
    std::vector<Platform> platforms{test::shimPlatform("gh", {"gh", "gh-beta"})};
    std::vector<Account> accounts{test::shimAccount("gh", "work", "ghw")};
};

// Changes counts the signals: a refresh that finds the same state adds none, install makes it 1, a
// further refresh and sync leave it there, and uninstall makes it 2.
TEST_F(ShimManagerTest, StatusIsAnnouncedOnlyWhenItChanges) {
    EXPECT_EQ(manager.status(), (ShimStatus{bin.string(), false, false, {}, {}, {}}));
    finish(manager.refreshStatus());
    EXPECT_EQ(changes, 0);

    finish(install());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(manager.status(), (ShimStatus{bin.string(), true, false, {}, {{"ghw", "gh/work"}}, {}}));
    EXPECT_EQ(readFile(support / "zshenv"), ShimManager::zshenvLine() + "\n");

    finish(manager.refreshStatus());
    finish(sync());
    EXPECT_EQ(changes, 1);

    finish(manager.uninstall());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(manager.status(), (ShimStatus{bin.string(), false, false, {}, {}, {}}));
}

// Only a JSON true switches the plain commands on; the string "yes" and null count as off. The
// cases share one manager, so the second also shows that a sync removes the shims the first one
// added. The account's alias stays throughout.
TEST_F(ShimManagerTest, ThePlainSettingAddsEachPlatformsOwnCommands) {
    const struct {
        Json value;
        std::vector<std::string> shims;
    } cases[] = {
        {true, {"gh", "gh-beta"}},
        {false, {}},
        {"yes", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        defaults.setJSON(ShimManager::plainSetting, c.value);
        finish(sync());
        EXPECT_EQ(manager.status().shims, c.shims);
        EXPECT_EQ(manager.status().aliases.size(), 1u);
    }
}

TEST_F(ShimManagerTest, OperationsRunOffTheMainThreadInTheOrderTheyWereCalled) {
    std::atomic<QThread*> worker = nullptr;
    shells = [&] {
        worker = QThread::currentThread();
        // Long enough that an uninstall started alongside would overtake it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return ShimFiles::Shells{true, false};
    };
    // Both operations are started before either is awaited. Awaiting the first at once would put
    // them in order by itself and prove nothing about the manager's queue.
    auto both = [this]() -> QCoro::Task<void> {
        QCoro::Task<void> first = install();
        QCoro::Task<void> second = manager.uninstall();
        co_await first;
        co_await second;
    };
    finish(both());

    EXPECT_NE(worker.load(), nullptr);
    EXPECT_NE(worker.load(), QCoreApplication::instance()->thread());
    // Had the uninstall overtaken the install, the install would have finished last and left ghw
    // and the zshenv line behind.
    EXPECT_FALSE(manager.status().installed);
    EXPECT_EQ(readFile(support / "zshenv"), "");
    EXPECT_FALSE(fs::exists(bin / "ghw"));
}

TEST_F(ShimManagerTest, AManagerThatGoesWhileItsWorkRunsIsNeverTouchedAgain) {
    Gate gate;
    auto slow = blockedManager(gate);
    bool done = false;
    // Swallows whatever the task throws, because only its ending counts here. The lambda has to
    // stay alive while its coroutine runs, since the captures live in the lambda object.
    auto drive = [&](QCoro::Task<void> task) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
        }
        done = true;
    };
    auto driving = drive(slow->install(helper, platforms, accounts));
    waitUntilStarted(gate);
    // The hub ends while the file work still runs; its answer comes to nobody.
    slow.reset();
    gate.release = true;
    // Bounds the wait, so a task that is never resumed fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(done);
}

TEST_F(ShimManagerTest, OperationsWaitingForTheirTurnEndWithTheManager) {
    Gate gate;
    auto slow = blockedManager(gate);
    test::LiveFrames frames;
    frames.hold(slow->install(helper, platforms, accounts));
    waitUntilStarted(gate);
    // Syncs asked for while the install runs wait for their turn, as do a refresh
    // and an uninstall.
    std::vector<std::string> endings;
    // Only the uninstall is wrapped in this, so endings holds a single entry: "done" if it ran,
    // the error's text if the manager ended first.
    auto ended = [&](QCoro::Task<void> task) -> QCoro::Task<void> {
        try {
            co_await task;
            endings.push_back("done");
        } catch (const ShimManager::Ended& error) {
            endings.push_back(error.what());
        }
    };
    for (int i = 0; i < 100; ++i) {
        frames.hold(slow->sync(helper, platforms, accounts));
    }
    frames.hold(slow->refreshStatus());
    frames.hold(ended(slow->uninstall()));
    // One install, 100 syncs, one refresh and one uninstall make 103, so none has ended yet.
    ASSERT_EQ(frames.live(), 103);

    // The manager ends first: every waiting operation ends with it, having done nothing.
    slow.reset();
    // The one left is the install, which is still held in its file work by the gate.
    EXPECT_EQ(frames.live(), 1);
    EXPECT_EQ(endings, std::vector<std::string>{"Lirm is quitting; the shims were left as they were."});
    gate.release = true;
    ASSERT_TRUE(test::spinUntil([&] { return frames.live() == 0; }));
    // The install's own file work ran to its end; the uninstall behind it never ran.
    EXPECT_TRUE(fs::exists(bin / "ghw"));
}

TEST_F(ShimManagerTest, AFailedInstallThrowsAndLeavesTheStatus) {
    // The byte \xe9 followed by a line break is not valid UTF-8, so the file cannot be read as
    // text and the install has to refuse it.
    writeFile(support / "zshrc", "# caf\xe9\n");
    try {
        finish(install());
        FAIL() << "install succeeded";
    } catch (const ShimError& error) {
        EXPECT_EQ(error.kind(), ShimError::Kind::notText);
    }
    EXPECT_EQ(changes, 0);
    // The refusal comes before anything is written; not even the folder for the shims exists.
    EXPECT_FALSE(fs::exists(bin));

    // The failed operation gave up its turn: the next one runs.
    fs::remove(support / "zshrc");
    finish(install());
    EXPECT_TRUE(manager.status().installed);
}

} // namespace
} // namespace lirm
