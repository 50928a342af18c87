#include "App/Shell/AppLifecycle.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/AppPresence.hpp"
#include "App/Desktop/Autostart.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/CommandRunner.hpp"
#include "App/Shell/InstanceLock.hpp"
#include "App/Shell/Usage/UsageSharing.hpp"
#include "App/Shell/Usage/UsageStats.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace lirm {

namespace {

// One record a signal; smaller than PIPE_BUF, so each write is whole.
struct QuitRecord {
    int number;
    pid_t sender;
    char name[24]; // the sender's /proc/<pid>/comm, NUL-ended, empty when unknown
};

int quitPipe[2] = {-1, -1};

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Sent by a second start of the application on the same support folder.
constexpr int showSignal = SIGUSR1;

// Async-signal-safe: the name is read at once, because a sender such as
// kill(1) is usually gone by the time the main loop looks.
void readSenderName(pid_t pid, char (&name)[24]) {
    char path[40] = "/proc/";
    char digits[16];
    int count = 0;
    for (unsigned long value = static_cast<unsigned long>(pid); value > 0 && count < 15; value /= 10) {
        digits[count++] = static_cast<char>('0' + value % 10);
    }
    int at = 6;
    while (count > 0) {
        path[at++] = digits[--count];
    }
    const char suffix[] = "/comm";
    for (char c : suffix) {
        path[at++] = c;
    }
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (n <= 0) {
        return;
    }
    name[n] = '\0';
    for (ssize_t i = 0; i < n; ++i) {
        if (name[i] == '\n') {
            name[i] = '\0';
            break;
        }
    }
}

extern "C" void onQuitSignal(int number, siginfo_t* info, void*) {
    int savedErrno = errno;
    QuitRecord record{};
    record.number = number;
    // Codes of zero and below are sent by a process (kill, sigqueue, tgkill);
    // the kernel and terminals use positive codes and no sender.
    if (info && info->si_code <= 0 && info->si_pid > 0) {
        record.sender = info->si_pid;
        readSenderName(record.sender, record.name);
    }
    if (quitPipe[1] >= 0) {
        // A full pipe means a quit is already waiting to be handled.
        [[maybe_unused]] ssize_t ignored = ::write(quitPipe[1], &record, sizeof record);
    }
    errno = savedErrno;
}

void installQuitSignals() {
    if (quitPipe[0] >= 0 || ::pipe2(quitPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = onQuitSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, showSignal);
    for (int signal : quitSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : quitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    ::sigaction(showSignal, &action, nullptr);
}

// A start that cannot work must say so where its starter looks: the helper reads
// standard error, and the log may be inside the very folder that failed.
int failLaunch(const std::string& reason) {
    AppLog::write("ERROR", reason);
    AppLog::flush();
    std::fprintf(stderr, "lirm-app: %s\n", reason.c_str());
    std::fflush(stderr);
    return 1;
}

// Started by the helper: standard error is the helper's pipe, read until the
// start is settled.
bool startedByHelper = false;

InstanceLock* heldLock = nullptr;

// Started with a window to show and not by the helper: a person at a terminal (or
// `make run`) reads standard error.
bool inForeground = false;

// The one Qt warning of a session without XDG_RUNTIME_DIR (a container, a plain
// ssh login): Qt then makes a private folder of its own, which serves, so the line
// only alarms. Every other message goes where it went before.
QtMessageHandler previousMessageHandler = nullptr;

void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    if (previousMessageHandler) {
        previousMessageHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

// The banner of a run after one that ended badly.
constexpr const char* uncleanBanner = "Lirm stopped unexpectedly last time. Details: Help → Show Lirm Log.";

bool unsetOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

} // namespace

std::optional<int> AppLifecycle::willFinishLaunching(bool showWindow) {
    // Standard error may be a pipe of a helper that has given up already.
    ::signal(SIGPIPE, SIG_IGN);
    if (std::getenv("LIRM_HELPER_STARTED")) {
        startedByHelper = true;
        ::unsetenv("LIRM_HELPER_STARTED");
    }
    inForeground = showWindow && !startedByHelper;
    if (inForeground) {
        // Someone reads this terminal: what goes wrong should not hide in the log file.
        AppLog::echoWarnings(STDERR_FILENO);
    }
    if (unsetOrEmpty("XDG_RUNTIME_DIR")) {
        previousMessageHandler = qInstallMessageHandler(filterMessages);
    }
    // Before the lock names this process, so a second start's request to show
    // the window cannot end it, and before the log starts, so no quit signal can
    // end the process from the moment the launch line exists.
    installQuitSignals();

    try {
        const std::filesystem::path support = LirmPaths::support();
        auto lock = std::make_unique<InstanceLock>(support);
        if (!lock->held()) {
            const bool asked = showWindow && lock->signalHolder(showSignal);
            AppLog::write("INFO", "Another Lirm runs on " + LirmPaths::tilde(support.string()) +
                                      (asked ? "; it was asked to show its window" : "") +
                                      ". This start ends.");
            AppLog::flush();
            return 0;
        }
        // Never released: the kernel ends the lock with the process, after
        // everything the shutdown does in the support folder.
        heldLock = lock.release();
    } catch (const std::exception& error) {
        return failLaunch(error.what());
    }
    AppLog::start();
    return std::nullopt;
}

bool AppLifecycle::chooseHeadlessPlatform() {
    if (unsetOrEmpty("DISPLAY") && unsetOrEmpty("WAYLAND_DISPLAY") && unsetOrEmpty("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return true;
    }
    return false;
}

AppLifecycle::AppLifecycle(QCoreApplication& application) : application_(application) {
    if (quitPipe[0] >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_,
                         [this] { readQuitSignals(); });
    }
    // A quit that did not come through requestQuit (the session manager, a
    // view calling Qt.quit) is still logged with its reason.
    QObject::connect(&application_, &QCoreApplication::aboutToQuit, &context_, [this] {
        if (!quitRequested_) {
            quitRequested_ = true;
            AppLog::write("INFO", "Quit requested: " + AppLog::quitReason({sessionEnding_, std::nullopt}));
        }
    });
    if (auto* gui = qobject_cast<QGuiApplication*>(&application_)) {
        QObject::connect(gui, &QGuiApplication::commitDataRequest, &context_,
                         [this](QSessionManager&) { sessionEnding_ = true; });
    }
}

AppLifecycle::~AppLifecycle() = default;

std::vector<std::string> AppLifecycle::terminalLines(const std::string& serverState,
                                                     const std::string& logFile, bool headless) {
    std::vector<std::string> lines = {serverState, "Log: " + LirmPaths::tilde(logFile)};
    if (headless) {
        lines.push_back("No display: Lirm runs without a window.");
    }
    lines.push_back("Press Ctrl+C to quit.");
    return lines;
}

void AppLifecycle::didFinishLaunching() {
    AppServices& hub = AppServices::shared();
    hub.start();
    if (inForeground) {
        const QString platform = QGuiApplication::platformName();
        const bool headless = qobject_cast<QGuiApplication*>(&application_) == nullptr ||
                              platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
        for (const std::string& line : terminalLines(hub.serverState(), AppLog::file().string(), headless)) {
            std::fprintf(stderr, "lirm-app: %s\n", line.c_str());
        }
        std::fflush(stderr);
    } else if (!hub.server()) {
        std::fprintf(stderr, "lirm-app: %s\n", hub.serverState().c_str());
        std::fflush(stderr);
    }
    LoginItem::set(LoginItem::wanted(hub.defaults()), hub.defaults());
    if (qobject_cast<QGuiApplication*>(&application_)) {
        AppPresence::start([this] { requestQuit(); });
    }
    // The first launch fixes the moment from which activity may ever be counted.
    UsageStats::since(hub.defaults());
    UsageSharing::schedule(hub);
    // After the server's start, whose failure may have set a banner of its own.
    if (AppLog::uncleanLastRun()) {
        hub.model().setBanner(std::string(uncleanBanner));
    }
    // Nobody reads the helper's pipe once it has its answer, and a program
    // started later with this standard error would die writing to it.
    if (startedByHelper) {
        startedByHelper = false;
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
}

void AppLifecycle::requestQuit(const AppLog::QuitEvent& event) {
    if (quitRequested_) {
        return;
    }
    quitRequested_ = true;
    AppLog::write("INFO", "Quit requested: " + AppLog::quitReason(event));
    application_.quit();
}

void AppLifecycle::willTerminate() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    shutDown(AppServices::shared());
    AppPresence::stop();
    // The hub ends before the clean-quit line, so nothing it ends is logged after
    // the log stopped.
    AppServices::releaseShared();
    AppLog::stopped("clean quit");
}

void AppLifecycle::shutDown(AppServices& hub) {
    // Nobody is left to answer what waits for the user; its requesters hear "no"
    // now rather than a closed connection.
    std::vector<std::string> approvals;
    for (const ApprovalRequest& request : hub.approvals().pending()) {
        approvals.push_back(request.id);
    }
    for (const std::string& id : approvals) {
        hub.approvals().resolve(id, false);
    }
    std::vector<std::string> prompts;
    for (const SecretPrompt& prompt : hub.prompts().pending()) {
        prompts.push_back(prompt.id);
    }
    for (const std::string& id : prompts) {
        hub.prompts().submit(id, std::nullopt);
    }
    // The denied requests finish on the main loop (their activity entries, their
    // answers); a short, bounded turn of it lets them reach the server.
    if (!approvals.empty() || !prompts.empty()) {
        QElapsedTimer turn;
        turn.start();
        while (turn.elapsed() < 500) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
    }
    // Commands the application runs itself end now, and their files not kept go.
    hub.runner().stopAll();
    // The helper must find no socket of a process that no longer answers.
    hub.stopServer();
}

void AppLifecycle::readQuitSignals() {
    QuitRecord record{};
    std::optional<AppLog::QuitSignal> first;
    bool show = false;
    while (::read(quitPipe[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        if (record.number == showSignal) {
            show = true;
        } else if (!first) {
            record.name[sizeof record.name - 1] = '\0';
            first = AppLog::QuitSignal{record.number, record.sender, record.name};
        }
    }
    if (first) {
        requestQuit({false, first});
    } else if (show && !quitRequested_) {
        AppLog::write("INFO", "Another start of Lirm asked for the window.");
        AppServices::shared().bringToFront(false);
    }
}

} // namespace lirm
