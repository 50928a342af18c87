// The shutdown of a hub's work and the lines a start in the foreground writes, in
// process over the request tests' hub (a real socket in a temporary support folder).
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/AppPresence.hpp"
#include "App/Desktop/TrayIcon.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/AppLifecycle.hpp"

#include <QAction>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// Takes pointers because the answer is written only once the request resolves, so the caller's
// optional must outlive the task. While it is still empty, nobody has answered.
QCoro::Task<> askApproval(ApprovalCenter* center, std::optional<bool>* answer) {
    ApprovalRequest request;
    request.id = "approval-1";
    request.title = "Approve this command?";
    request.reason = "A test asks.";
    *answer = co_await center->request(request, 600);
}

// The outer optional says whether the request has ended, the inner one whether a value was given.
// A prompt that was cancelled therefore differs from one that never resumed.
QCoro::Task<> askSecret(SecretPromptCenter* center, std::optional<std::optional<std::string>>* answer) {
    SecretPrompt prompt;
    prompt.id = "prompt-1";
    prompt.title = "Enter a value";
    *answer = co_await center->request(prompt, 600);
}

class AppLifecycleTest : public test::RequestHubTest {};

TEST_F(AppLifecycleTest, ShutDownDeniesWhatWaitsThenStopsTheServer) {
    fs::create_directories(home.path() / "support");
    // Sets the mode outright, so group and other bits that the umask let through are cleared
    // before the server starts.
    fs::permissions(home.path() / "support", fs::perms::owner_all);
    hub().startServer();
    ASSERT_TRUE(hub().server()) << hub().serverState();
    const fs::path socket = home.path() / "support/lirm.sock";
    ASSERT_TRUE(fs::exists(socket));

    std::optional<bool> approved;
    std::optional<std::optional<std::string>> secret;
    // A QCoro task starts at the call and runs to its first suspension, so both requests are
    // already pending at the size checks without a turn of the event loop.
    QCoro::Task<> approval = askApproval(&hub().approvals(), &approved);
    QCoro::Task<> prompt = askSecret(&hub().prompts(), &secret);
    ASSERT_EQ(hub().approvals().pending().size(), 1u);
    ASSERT_EQ(hub().prompts().pending().size(), 1u);

    AppLifecycle::shutDown(hub());
    // No event loop runs between the shutdown and these checks, so the waiting coroutines must
    // resume inside shutDown itself. An empty optional does not equal false, so a request left
    // unanswered fails here too.
    EXPECT_EQ(approved, false);
    ASSERT_TRUE(secret);
    EXPECT_EQ(*secret, std::nullopt);
    EXPECT_TRUE(hub().approvals().pending().empty());
    EXPECT_TRUE(hub().prompts().pending().empty());
    EXPECT_EQ(hub().server(), nullptr);
    EXPECT_FALSE(fs::exists(socket));

    // Nothing waiting: the same order, at once.
    AppLifecycle::shutDown(hub());
    EXPECT_EQ(hub().server(), nullptr);
}

TEST(AppLifecycle, AStartInTheForegroundSaysWhereAndHowToQuit) {
    EXPECT_EQ(AppLifecycle::terminalLines("Listening on ~/support/lirm.sock", "/nowhere/lirm.log", false),
              (std::vector<std::string>{"Listening on ~/support/lirm.sock", "Log: /nowhere/lirm.log",
                                        "Press Ctrl+C to quit."}));
    // The first line is passed through as given, even when it reports a failure. The last argument
    // adds the line about the missing display, placed before the one on quitting.
    EXPECT_EQ(AppLifecycle::terminalLines("Server failed: no room", "/nowhere/lirm.log", true),
              (std::vector<std::string>{"Server failed: no room", "Log: /nowhere/lirm.log",
                                        "No display: Lirm runs without a window.", "Press Ctrl+C to quit."}));
}

TEST(TrayIcon, ItsMenuShowsTheWindowAndQuits) {
    int shown = 0;
    int quits = 0;
    // Both callbacks capture the counters by reference, so the counters are declared first and
    // outlive the icon.
    TrayIcon icon([&] { ++shown; }, [&] { ++quits; });
    EXPECT_EQ(icon.showAction()->text().toStdString(), "Show Lirm");
    EXPECT_EQ(icon.quitAction()->text().toStdString(), "Quit Lirm");
    icon.showAction()->trigger();
    EXPECT_EQ(shown, 1);
    // Catches callbacks passed in the wrong order: showing the window must leave the quit counter
    // at 0.
    EXPECT_EQ(quits, 0);
    icon.quitAction()->trigger();
    EXPECT_EQ(quits, 1);
    // The build tree's icon file is the source tree's.
    EXPECT_TRUE(fs::exists(icon.iconFile().toStdString())) << icon.iconFile().toStdString();
}

TEST(AppPresence, TheTrayIconFollowsThePreferenceWhereATrayExists) {
    test::TempDir dir;
    UserDefaults defaults(dir / "defaults.json");
    EXPECT_TRUE(AppPresence::showInTray(defaults));
    // A string where a boolean belongs does not count as a choice, so the default of true stands.
    defaults.setString("showInTray", "no");
    EXPECT_TRUE(AppPresence::showInTray(defaults));

    AppPresence::start([] {});
    ASSERT_NE(AppPresence::trayIcon(), nullptr);
    TrayIcon* first = AppPresence::trayIcon();
    AppPresence::start([] {});
    EXPECT_EQ(AppPresence::trayIcon(), first);
    // Offscreen there is no tray: the icon stays hidden whatever the preference.
    AppPresence::setShowInTray(true, defaults);
    EXPECT_FALSE(AppPresence::trayIcon()->isVisible());
    AppPresence::setShowInTray(false, defaults);
    // The preference is stored even though no icon can be shown, so the wish survives on a desktop
    // without a tray.
    EXPECT_FALSE(AppPresence::showInTray(defaults));
    EXPECT_FALSE(AppPresence::trayIcon()->isVisible());
    // The icon is shared by the whole process; stopping here keeps it from leaking into tests that
    // run later.
    AppPresence::stop();
    EXPECT_EQ(AppPresence::trayIcon(), nullptr);
}

} // namespace
} // namespace lirm
