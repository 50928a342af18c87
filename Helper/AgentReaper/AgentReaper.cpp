// lirm-reaper <agent> -- <command> [<argument>…]
//
// What an AI agent that Lirm starts in a terminal tab runs under: a process that
// marks itself a child subreaper, then runs the command as its one direct child. A
// process the agent detaches (a double fork, setsid, a daemon) is handed to the
// nearest subreaper among its ancestors when its parent exits, so it is handed here
// rather than to init or the session's manager, and this process stays among the
// ancestors of everything the agent starts. The application knows this executable
// among a helper's ancestors and serves the helper as the agent the first argument
// names, whatever the helper's environment still says.
//
// - Exit status: the command's. A command ended by a signal ends this process by the
//   same signal (without a core file).
// - Signals: SIGHUP and SIGTERM are passed to the command and end the whole tree
//   (below). SIGINT, SIGQUIT and SIGWINCH are passed on when a process sent them;
//   when the terminal sent them, it sent them to its whole foreground group, the
//   command included, and passing them on would deliver them twice.
// - What is left: whatever still runs below this process when the command has ended
//   (or after SIGHUP or SIGTERM) gets SIGTERM and SIGCONT, and SIGKILL after
//   graceSeconds; this process exits once nothing is left, so nothing the agent
//   started outlives its tab unseen. The grace is shorter than the one a closing tab
//   gives its session before SIGKILL, so the tree is gone before this process is.
// - The command cannot be started: a message on stderr and 127 (not found) or 126.
//
// libc only, single-threaded: it forks without care and waits on its signals with
// sigtimedwait, so nothing runs in a signal handler.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int graceSeconds = 2;
// While ending the tree: how often the children are looked for again. A process whose
// own parent (not this one) exits is handed here without a signal saying so.
constexpr long rescanNanoseconds = 100'000'000;
constexpr int usageStatus = 2;

constexpr int waitedSignals[] = {SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGWINCH};

void say(std::initializer_list<const char*> pieces) {
    for (const char* piece : pieces) {
        std::size_t left = std::strlen(piece);
        while (left > 0) {
            const ssize_t written = ::write(STDERR_FILENO, piece, left);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return;
            }
            piece += written;
            left -= static_cast<std::size_t>(written);
        }
    }
}

const char* reason(int error) {
    const char* text = ::strerrordesc_np(error);
    return text != nullptr ? text : "unknown error";
}

// The parent id in /proc/<pid>/stat ("pid (comm) state ppid …"; comm may hold
// anything, so the fields are read after its last ')'); -1 when it cannot be read.
pid_t parentOf(const char* pid) {
    char path[64] = "/proc/";
    std::strncat(path, pid, sizeof path - sizeof "/proc//stat");
    std::strcat(path, "/stat");
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return -1;
    }
    char text[1024];
    ssize_t got;
    do {
        got = ::read(file, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    ::close(file);
    if (got <= 0) {
        return -1;
    }
    text[got] = '\0';
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] == '\0' || close[2] == '\0' || close[3] == '\0') {
        return -1;
    }
    return static_cast<pid_t>(std::strtol(close + 4, nullptr, 10));
}

// The children of this process (its own and the orphans handed to it) that have not had
// the ending's SIGTERM yet. A child's pid cannot name another process before this one
// has reaped it, so what is signalled here is always a child.
class Ending {
public:
    explicit Ending(pid_t spared) : spared_(spared) {}

    bool started() const { return started_; }
    bool killing() const { return killing_; }
    const timespec& deadline() const { return deadline_; }

    void start() {
        started_ = true;
        ::clock_gettime(CLOCK_MONOTONIC, &deadline_);
        deadline_.tv_sec += graceSeconds;
        signalChildren();
    }
    void kill() {
        killing_ = true;
        signalChildren();
    }
    void reaped(pid_t pid) {
        for (int at = 0; at < count_; ++at) {
            if (termed_[at] == pid) {
                termed_[at] = termed_[--count_];
                return;
            }
        }
    }

    // SIGTERM and SIGCONT to each child not yet told, SIGKILL to every child once killing.
    void signalChildren() {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            return;
        }
        const pid_t self = ::getpid();
        while (const dirent* entry = ::readdir(proc)) {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || parentOf(entry->d_name) != self) {
                continue;
            }
            const pid_t child = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            if (killing_) {
                ::kill(child, SIGKILL);
            } else if (child != spared_ && !told(child)) {
                ::kill(child, SIGTERM);
                ::kill(child, SIGCONT);
                if (count_ < capacity) {
                    termed_[count_++] = child;
                }
            }
        }
        ::closedir(proc);
    }

private:
    bool told(pid_t pid) const {
        for (int at = 0; at < count_; ++at) {
            if (termed_[at] == pid) {
                return true;
            }
        }
        return false;
    }

    static constexpr int capacity = 1024;
    const pid_t spared_; // the command, which was given the signal itself
    bool started_ = false;
    bool killing_ = false;
    timespec deadline_{};
    pid_t termed_[capacity] = {};
    int count_ = 0;
};

// Ends this process as the command ended.
[[noreturn]] void endAs(int status) {
    if (WIFEXITED(status)) {
        ::_exit(WEXITSTATUS(status));
    }
    const int signal = WTERMSIG(status);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

// The time left until `deadline`, at most `cap`.
timespec until(const timespec& deadline, long cap) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1'000'000'000LL +
                     (deadline.tv_nsec - now.tv_nsec);
    if (left < 0) {
        left = 0;
    }
    if (left > cap) {
        left = cap;
    }
    return timespec{static_cast<time_t>(left / 1'000'000'000LL), static_cast<long>(left % 1'000'000'000LL)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argv[1][0] == '\0' || std::strcmp(argv[2], "--") != 0) {
        say({"usage: lirm-reaper <agent> -- <command> [<argument>...]\n"});
        return usageStatus;
    }
    char** command = argv + 3;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        say({"lirm-reaper: cannot become a subreaper: ", reason(errno), "\n"});
        return 126;
    }

    // Blocked from before the fork, so nothing sent in between is lost; the command gets
    // the mask and the actions this process was started with.
    sigset_t waited;
    sigemptyset(&waited);
    for (int signal : waitedSignals) {
        sigaddset(&waited, signal);
    }
    sigset_t startMask;
    ::sigprocmask(SIG_BLOCK, &waited, &startMask);
    // An ignored SIGCHLD would have the kernel reap the command and lose its status.
    struct sigaction startChild {};
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &byDefault, &startChild);

    const pid_t child = ::fork();
    if (child < 0) {
        say({"lirm-reaper: cannot start ", command[0], ": ", reason(errno), "\n"});
        return 126;
    }
    if (child == 0) {
        ::sigaction(SIGCHLD, &startChild, nullptr);
        ::sigprocmask(SIG_SETMASK, &startMask, nullptr);
        ::execvp(command[0], command);
        const int error = errno;
        say({"lirm-reaper: ", command[0], ": ", reason(error), "\n"});
        ::_exit(error == ENOENT ? 127 : 126);
    }

    Ending ending(child);
    bool commandRuns = true;
    int commandStatus = 0;
    for (;;) {
        siginfo_t info{};
        int signal;
        if (ending.started()) {
            const timespec wait = ending.killing() ? timespec{0, rescanNanoseconds}
                                                   : until(ending.deadline(), rescanNanoseconds);
            signal = ::sigtimedwait(&waited, &info, &wait);
        } else {
            signal = ::sigwaitinfo(&waited, &info);
        }
        if (signal < 0 && errno == EINTR) {
            continue;
        }
        if (signal < 0) {
            // The wait timed out: look for children again, and kill once the grace is over.
            const timespec left = until(ending.deadline(), rescanNanoseconds);
            if (!ending.killing() && left.tv_sec == 0 && left.tv_nsec == 0) {
                ending.kill();
            } else {
                ending.signalChildren();
            }
            continue;
        }
        if (signal == SIGCHLD) {
            for (;;) {
                int status = 0;
                const pid_t pid = ::waitpid(-1, &status, WNOHANG);
                if (pid > 0) {
                    ending.reaped(pid);
                    if (pid == child) {
                        commandRuns = false;
                        commandStatus = status;
                    }
                    continue;
                }
                if (pid < 0 && errno == EINTR) {
                    continue;
                }
                if (pid < 0 && !commandRuns) {
                    endAs(commandStatus); // nothing is left
                }
                break;
            }
            if (!commandRuns && !ending.started()) {
                ending.start();
            } else if (ending.started()) {
                ending.signalChildren();
            }
            continue;
        }
        if (signal == SIGHUP || signal == SIGTERM) {
            if (commandRuns) {
                ::kill(child, signal);
                ::kill(child, SIGCONT);
            }
            if (!ending.started()) {
                ending.start();
            }
            continue;
        }
        // SIGINT, SIGQUIT, SIGWINCH.
        if (commandRuns && info.si_code != SI_KERNEL) {
            ::kill(child, signal);
        }
    }
}
