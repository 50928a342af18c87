/*
 * Runs one program on a fresh pseudo-terminal and carries bytes between it and the Qt event loop.
 * start() opens the terminal, forks and installs the notifiers; after that readAvailable() turns
 * arriving bytes into output signals, flushInput() drains pendingInput_, and tryReap() collects
 * the exit status. The status leads through childEnded() to report(), which is held back until the
 * terminal's output ends or a short timer runs out. terminate() signals the whole session in two
 * steps, and an abandoned object deletes itself when both the report and the final kill are behind
 * it.
 */
#include "App/Terminal/TerminalProcess.hpp"

#include "LirmCore/Support/ProcessWait.hpp"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace lirm {

namespace {

// The most bytes one wake-up reads, so a flood of output cannot starve the event loop.
constexpr std::size_t readBudget = 1 << 20;
// After the child has ended, how long its last output may take to arrive through the terminal.
constexpr int tailWaitMilliseconds = 200;
// Where the kernel has no pidfd, how often the child's end is looked for.
constexpr int reapPollMilliseconds = 100;

std::string describe(int error) {
    return std::generic_category().message(error);
}

// The start time serves to tell two processes apart that had the same id one after the other,
// which the id alone cannot do.
struct ProcStat {
    pid_t processGroup = 0;
    pid_t session = 0;
    unsigned long long startTime = 0;
};

// Fields 5, 6 and 22 of /proc/<pid>/stat; the command name (field 2) may hold anything, so
// parsing starts after its last ")".
std::optional<ProcStat> readStat(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // One byte stays free for the terminator that strrchr and strtoull below rely on.
    char buffer[1024];
    ssize_t n;
    do {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) {
        return std::nullopt;
    }
    buffer[n] = '\0';
    char* close = std::strrchr(buffer, ')');
    if (close == nullptr) {
        return std::nullopt;
    }
    ProcStat stat;
    // The counter is raised before each value is parsed, so the first value after the name is
    // field 3. For "(a b) S 10 42" the letter S converts to nothing, end stays at cursor and
    // strchr moves on to the next space; then 10 is field 4 and 42 is field 5.
    int field = 2;
    char* cursor = close + 1;
    while (*cursor != '\0' && field < 22) {
        while (*cursor == ' ') {
            ++cursor;
        }
        ++field;
        char* end = nullptr;
        unsigned long long value = std::strtoull(cursor, &end, 10);
        if (field == 5) {
            stat.processGroup = static_cast<pid_t>(value);
        } else if (field == 6) {
            stat.session = static_cast<pid_t>(value);
        } else if (field == 22) {
            stat.startTime = value;
        }
        cursor = end != nullptr && end != cursor ? end : std::strchr(cursor, ' ');
        if (cursor == nullptr) {
            break;
        }
    }
    // A line that stops early counts as unreadable, so a caller does not take a start time of 0
    // for a real one.
    if (field < 22) {
        return std::nullopt;
    }
    return stat;
}

// The process groups of every process in the session (a shell with job control gives each
// background job a group of its own, so the leader's group alone would miss them).
std::set<pid_t> sessionGroups(pid_t session) {
    std::set<pid_t> groups;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return groups;
    }
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Only names that are numbers from first to last character are processes; "self" or
        // "meminfo" fail one of these tests.
        if (pid <= 0 || end == entry->d_name || *end != '\0') {
            continue;
        }
        // A process may end between the directory read and this call. readStat() then gives
        // nothing and the entry is passed over.
        if (auto stat = readStat(static_cast<pid_t>(pid)); stat && stat->session == session) {
            groups.insert(stat->processGroup);
        }
    }
    ::closedir(proc);
    return groups;
}

// Uses only strlen and write, so it can run between fork and exec. A failed write is ignored
// because the child has no other place to complain.
void say(const char* text) {
    ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

// Everything below runs in the forked child of a threaded application: only calls that are
// safe after fork, nothing that allocates.
[[noreturn]] void becomeChild(int slave, const char* executable, char* const* argv, char* const* envp,
                              const char* cwd, const char* failurePrefix) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);

    // A blocked signal mask and ignored signals survive exec, so both are reset here or the
    // program would inherit the application's settings. The loop also tries SIGKILL and SIGSTOP;
    // the kernel refuses those, and the result is not looked at.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &byDefault, nullptr);
    }

    // Descriptors 0 to 2 are the terminal by now, so closing starts at 3. Where the system call is
    // not available the loop closes them one by one, up to the soft limit but below 1048576, so
    // that a huge limit does not delay the start.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        struct rlimit limit {};
        rlim_t highest = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
        for (rlim_t fd = 3; fd < highest && fd < (1U << 20); ++fd) {
            ::close(static_cast<int>(fd));
        }
    }

    // A failed chdir skips the exec, so the program does not run in the wrong folder. execve
    // returns only when it failed, so reaching the lines below always means there is an error to
    // print.
    int error = 0;
    if (cwd != nullptr && ::chdir(cwd) != 0) {
        error = errno;
    } else {
        ::execve(executable, argv, envp);
        error = errno;
    }
    // Gives a constant, untranslated text without allocating, unlike strerror, which may consult
    // the locale.
    const char* reason = ::strerrordesc_np(error);
    say(failurePrefix);
    say(reason != nullptr ? reason : "unknown error");
    say("\r\n");
    ::_exit(127);
}

} // namespace

TerminalProcess::TerminalProcess(QObject* parent) : QObject(parent) {}

TerminalProcess::~TerminalProcess() {
    // While exit_ is empty the child has not been reaped here, so its id cannot have passed to
    // another process. The one waitpid does not block; it collects the child only if it is dead
    // already.
    if (pid_ > 0 && !exit_) {
        signalSession(SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, WNOHANG);
    }
    // The notifiers go before their descriptors are closed, as a notifier must not watch a closed
    // descriptor or one whose number was given out again.
    delete readNotifier_;
    delete writeNotifier_;
    delete exitNotifier_;
    closeTerminal();
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

void TerminalProcess::start(const std::string& executable, const std::vector<std::string>& arguments,
                            const Environment& environment, const std::optional<std::string>& cwd, int rows,
                            int columns) {
    // pid_ is set only after a successful fork, so a start that threw may be tried again on the
    // same object.
    if (pid_ != 0) {
        throw LaunchError(executable, "the process was already started");
    }
    if (auto reason = launchRefusal(executable, arguments, &environment, cwd)) {
        throw LaunchError(executable, *reason);
    }

    // forkpty's work, with both ends close-on-exec from the start: another thread may start a
    // process at any moment, and it must not inherit this terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        throw LaunchError(executable, describe(errno));
    }
    char slaveName[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        // Saved first because close may overwrite errno; the same holds for the two failures
        // below.
        int error = errno;
        ::close(master);
        throw LaunchError(executable, describe(error));
    }
    int slave = ::open(slaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        int error = errno;
        ::close(master);
        throw LaunchError(executable, describe(error));
    }
    struct termios modes {};
    if (::tcgetattr(slave, &modes) == 0) {
        modes.c_iflag |= IUTF8; // erasing a character takes all of its UTF-8 bytes
        ::tcsetattr(slave, TCSANOW, &modes);
    }
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master, TIOCSWINSZ, &size);

    // All strings and pointer arrays are built before the fork because the child must not
    // allocate. The pointers lead into executable, arguments and entries, which must stay
    // unchanged until then; envp is filled only when entries is complete, since growth could move
    // its strings.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string failurePrefix = "Cannot start " + executable + ": ";

    pid_t child = ::fork();
    if (child < 0) {
        int error = errno;
        ::close(slave);
        ::close(master);
        throw LaunchError(executable, describe(error));
    }
    if (child == 0) {
        becomeChild(slave, executable.c_str(), argv.data(), envp.data(), cwd ? cwd->c_str() : nullptr,
                    failurePrefix.c_str());
    }
    ::close(slave);
    pid_ = child;
    master_ = master;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // The child is not reaped yet, so this start time is surely its own. signalSession() compares
    // it later to notice that the id was given to another process.
    if (auto stat = readStat(child)) {
        startTime_ = stat->startTime;
    }

    readNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { readAvailable(false); });
    writeNotifier_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    // A terminal can nearly always take input, so this notifier would fire without pause.
    // flushInput() switches it on only while bytes are waiting.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { flushInput(); });

    pidfd_ = openPidfd(child);
    // A pidfd becomes readable when its process ends, so the same kind of notifier serves for
    // output and for the end.
    if (pidfd_ >= 0) {
        exitNotifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read, this);
        connect(exitNotifier_, &QSocketNotifier::activated, this, [this] { tryReap(); });
    } else {
        reapPoll_ = new QTimer(this);
        connect(reapPoll_, &QTimer::timeout, this, [this] { tryReap(); });
        reapPoll_->start(reapPollMilliseconds);
    }
}

void TerminalProcess::readAvailable(bool drain) {
    if (master_ < 0 || endOfOutput_) {
        return;
    }
    QByteArray chunk;
    char buffer[65536];
    // The budget is checked before each read, so a chunk may pass 1 MiB by less than one buffer.
    // What is left makes the notifier fire again on the next turn; drain lifts the limit.
    while (drain || static_cast<std::size_t>(chunk.size()) < readBudget) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        // EIO: no process holds the terminal any more. The notifier would fire for ever.
        endOfOutput_ = true;
        readNotifier_->setEnabled(false);
        break;
    }
    if (!chunk.isEmpty()) {
        emit output(chunk);
    }
    // With the status known, the end of the output was the last thing waited for. With the poll
    // timer the child is looked for at once instead of up to 100 ms later.
    if (endOfOutput_) {
        if (exit_) {
            report();
        } else if (reapPoll_ != nullptr) {
            tryReap();
        }
    }
}

void TerminalProcess::write(const QByteArray& bytes) {
    if (!running() || master_ < 0 || bytes.isEmpty()) {
        return;
    }
    // New bytes go behind those still waiting, so the child reads them in the order given.
    pendingInput_.append(bytes);
    flushInput();
}

// A write may take only part: of 10 waiting bytes 4 may go, then the loop tries the other 6. At
// EAGAIN the rest stays in pendingInput_ and the write notifier calls back here when there is
// room.
void TerminalProcess::flushInput() {
    while (!pendingInput_.isEmpty() && master_ >= 0) {
        ssize_t n =
            ::write(master_, pendingInput_.constData(), static_cast<std::size_t>(pendingInput_.size()));
        if (n > 0) {
            pendingInput_.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN) {
            pendingInput_.clear(); // the terminal is gone
        }
        break;
    }
    if (writeNotifier_ != nullptr) {
        writeNotifier_->setEnabled(!pendingInput_.isEmpty());
    }
}

void TerminalProcess::resize(int rows, int columns) {
    if (master_ < 0 || rows <= 0 || columns <= 0) {
        return;
    }
    struct winsize size {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void TerminalProcess::tryReap() {
    if (pid_ <= 0 || exit_) {
        return;
    }
    int status = 0;
    pid_t answer;
    do {
        answer = ::waitpid(pid_, &status, WNOHANG);
    } while (answer < 0 && errno == EINTR);
    // Zero means the child still runs; the notifier or the timer will ask again.
    if (answer == 0) {
        return;
    }
    // If waitpid fails for good, neither field is set, but exit_ is still filled so that the end
    // gets reported.
    TerminalExit ended;
    if (answer > 0 && WIFEXITED(status)) {
        ended.code = WEXITSTATUS(status);
    } else if (answer > 0 && WIFSIGNALED(status)) {
        ended.signal = WTERMSIG(status);
    }
    exit_ = ended;
    childEnded();
}

void TerminalProcess::childEnded() {
    // A pidfd stays readable after the end, so the notifier would keep firing.
    if (exitNotifier_ != nullptr) {
        exitNotifier_->setEnabled(false);
    }
    if (reapPoll_ != nullptr) {
        reapPoll_->stop();
    }
    // The last bytes the child wrote pass through the terminal after it ended; wait for the
    // end of the output, but not for background processes that keep the terminal open.
    if (endOfOutput_) {
        report();
        return;
    }
    // The timer must exist before readAvailable() below, which may find the end of the output and
    // call report(); report() then stops it.
    tailWait_ = new QTimer(this);
    tailWait_->setSingleShot(true);
    connect(tailWait_, &QTimer::timeout, this, [this] { report(); });
    tailWait_->start(tailWaitMilliseconds);
    readAvailable(false);
}

void TerminalProcess::report() {
    if (reported_ || !exit_) {
        return;
    }
    if (tailWait_ != nullptr) {
        tailWait_->stop();
    }
    readAvailable(true);
    reported_ = true;
    pendingInput_.clear();
    emit finished(*exit_);
    maybeDeleteAbandoned();
}

void TerminalProcess::signalSession(int signal) const {
    if (pid_ <= 0) {
        return;
    }
    // Once the leader is reaped its id may name another process; a session id stays taken
    // while any member lives, so only a reused leader id needs to be told apart.
    if (exit_) {
        if (auto leader = readStat(pid_); leader && leader->startTime != startTime_) {
            return;
        }
    } else {
        ::killpg(pid_, signal);
    }
    for (pid_t group : sessionGroups(pid_)) {
        ::killpg(group, signal);
    }
}

void TerminalProcess::terminate() {
    if (pid_ <= 0 || terminating_) {
        return;
    }
    terminating_ = true;
    signalSession(SIGHUP);
    signalSession(SIGTERM);
    // A stopped process acts on the pending SIGHUP and SIGTERM only after it is continued, so
    // SIGCONT comes last.
    signalSession(SIGCONT);
    QTimer::singleShot(killGraceMilliseconds, this, [this] { killRemaining(); });
}

void TerminalProcess::killRemaining() {
    signalSession(SIGKILL);
    killDone_ = true;
    maybeDeleteAbandoned();
}

// The direct check covers an object with nothing left to wait for, such as one never started. A
// child that ended without terminate() still gets the grace period first, for its background jobs.
void TerminalProcess::abandon() {
    abandoned_ = true;
    terminate();
    maybeDeleteAbandoned();
}

void TerminalProcess::maybeDeleteAbandoned() {
    if (abandoned_ && settled()) {
        // Deferred because this runs inside the object's own slots and timer callbacks, which
        // still use it after the call.
        deleteLater();
    }
}

void TerminalProcess::closeTerminal() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
}

} // namespace lirm
