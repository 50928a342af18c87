#include "App/Shell/AppLifecycle.hpp"

#include "App/Model/AppServices.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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
    for (int signal : quitSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    for (int signal : quitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

bool unsetOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || *value == '\0';
}

} // namespace

void AppLifecycle::willFinishLaunching() {
    // Before the log starts, so no quit signal can end the process from the
    // moment the launch line exists.
    installQuitSignals();
    AppLog::start();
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

void AppLifecycle::didFinishLaunching() {
    AppServices::shared().start();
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
    // The helper must find no socket of a process that no longer answers. The hub
    // ends before the clean-quit line, so nothing it ends is logged after the log stopped.
    AppServices::shared().stopServer();
    AppServices::releaseShared();
    AppLog::stopped("clean quit");
}

void AppLifecycle::readQuitSignals() {
    QuitRecord record{};
    std::optional<AppLog::QuitSignal> first;
    while (::read(quitPipe[0], &record, sizeof record) == static_cast<ssize_t>(sizeof record)) {
        if (!first) {
            record.name[sizeof record.name - 1] = '\0';
            first = AppLog::QuitSignal{record.number, record.sender, record.name};
        }
    }
    if (first) {
        requestQuit({false, first});
    }
}

} // namespace lirm
