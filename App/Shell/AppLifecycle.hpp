#pragma once
// The application's life from launch to quit, in the order the shell runs it:
//
//   AppLifecycle::willFinishLaunching();     // first thing in main
//   AppLifecycle::chooseHeadlessPlatform();  // before the application object
//   QApplication app(...); AppLifecycle lifecycle(app);
//   lifecycle.didFinishLaunching();          // start-up sequence
//   app.exec();
//   lifecycle.willTerminate();               // last thing: the clean quit
//
// SIGTERM, SIGINT and SIGHUP are quit requests, not crashes: the signal only
// wakes the main loop, which logs "Quit requested: asked by <sender>" and ends
// the loop, so the shutdown runs and the next start finds a clean end. Main
// thread only.
#include "App/Services/AppLog.hpp"

#include <QObject>
#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace lirm {

class AppLifecycle {
public:
    // Installs the quit-signal handlers, then starts the log (crash handlers,
    // launch line, the verdict on the last run, running.pid, heartbeat).
    static void willFinishLaunching();

    // With neither DISPLAY nor WAYLAND_DISPLAY set and no QT_QPA_PLATFORM
    // chosen, sets QT_QPA_PLATFORM=offscreen. Answers whether it did.
    static bool chooseHeadlessPlatform();

    // Watches the quit signals on the application's main loop.
    explicit AppLifecycle(QCoreApplication& application);
    ~AppLifecycle();
    AppLifecycle(const AppLifecycle&) = delete;
    AppLifecycle& operator=(const AppLifecycle&) = delete;

    // The start-up sequence once the application object and the window exist:
    // the shared service hub starts (its server, then its start-up chain).
    void didFinishLaunching();

    // Logs "Quit requested: " and the reason once, then ends the main loop.
    void requestQuit(const AppLog::QuitEvent& event = {});

    // The shutdown sequence after the main loop ended: stops the IPC server
    // (the socket file goes), ends the shared hub, logs the clean quit and
    // removes running.pid. Runs once.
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
