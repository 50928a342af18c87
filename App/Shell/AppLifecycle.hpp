#pragma once
// The application's life from launch to quit, in the order the shell runs it:
//
//   if (auto end = AppLifecycle::willFinishLaunching(showWindow)) return *end;  // first in main
//   AppLifecycle::chooseHeadlessPlatform();  // before the application object
//   QApplication app(...); AppLifecycle lifecycle(app);
//   lifecycle.didFinishLaunching();          // start-up sequence
//   app.exec();
//   lifecycle.willTerminate();               // last thing: the clean quit
//
// Started in the foreground (not `--background`, not by the helper), it says on
// standard error where it listens, where its log is, that it runs without a window
// when there is no display, and how to quit.
//
// SIGTERM, SIGINT and SIGHUP are quit requests, not crashes: the signal only
// wakes the main loop, which logs "Quit requested: asked by <sender>" and ends
// the loop, so the shutdown runs and the next start finds a clean end. SIGUSR1
// is a second start asking for the window. Main thread only.
#include "App/Log/AppLog.hpp"

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCoreApplication;
class QSocketNotifier;

namespace lirm {

class AppServices;

class AppLifecycle {
public:
    // Installs the quit- and show-signal handlers and takes the lock of the
    // support folder (InstanceLock), held until the process ends; then starts
    // the log (crash handlers, launch line, the verdict on the last run,
    // running.pid, heartbeat). Without XDG_RUNTIME_DIR, Qt's one warning about
    // it is dropped: Qt makes a private folder of its own, which serves. Answers
    // none when the application goes on, or
    // the status main must end with at once:
    // - 0 when another application holds the folder: a line in the log, the
    //   holder asked to show its window when showWindow is set, and nothing of
    //   the holder's touched;
    // - 1 when the folder cannot be used: "lirm-app: <why>" on standard error
    //   and the same at ERROR in the log, where the log can be written.
    static std::optional<int> willFinishLaunching(bool showWindow);

    // With neither DISPLAY nor WAYLAND_DISPLAY set and no QT_QPA_PLATFORM
    // chosen, sets QT_QPA_PLATFORM=offscreen. Answers whether it did.
    static bool chooseHeadlessPlatform();

    // Watches the quit signals on the application's main loop.
    explicit AppLifecycle(QCoreApplication& application);
    ~AppLifecycle();
    AppLifecycle(const AppLifecycle&) = delete;
    AppLifecycle& operator=(const AppLifecycle&) = delete;

    // The start-up sequence once the application object and the window exist:
    // the shared service hub starts (its server, then its start-up chain); the
    // open-at-login wish is applied (LoginItem); the tray icon (AppPresence);
    // the start date of usage sharing is read and its upload scheduled; a last run
    // that ended badly sets the banner. A server that failed is also told on
    // standard error, where the helper that started the application looks.
    void didFinishLaunching();

    // The shutdown of the hub's work, in order: what waits in the approval and
    // secret-prompt centers is denied (and their requesters get the answer), the
    // commands the application runs itself end and their files not kept go, and
    // the server stops (the socket file goes).
    static void shutDown(AppServices& hub);

    // The lines a start in the foreground writes on standard error once the server
    // started or failed: where it listens (or why it does not), where the log is,
    // that it has no window when headless, how to quit.
    static std::vector<std::string> terminalLines(const std::string& serverState, const std::string& logFile,
                                                  bool headless);

    // Logs "Quit requested: " and the reason once, then ends the main loop.
    void requestQuit(const AppLog::QuitEvent& event = {});

    // The shutdown sequence after the main loop ended: shutDown() of the shared
    // hub, the tray icon removed, the hub ended, then the clean quit logged and
    // running.pid removed. Runs once.
    void willTerminate();

private:
    void readQuitSignals();

    QCoreApplication& application_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QObject context_;
    bool quitRequested_ = false;
    bool sessionEnding_ = false;
    bool terminated_ = false;
};

} // namespace lirm
