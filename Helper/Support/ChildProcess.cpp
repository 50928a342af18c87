#include "Helper/Support/ChildProcess.hpp"

#include "LirmCore/Mask/StreamMasker.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lirm {

namespace {

// Shared with the handler: the running child (0 when none) and the first signal
// that came while there was none.
volatile std::sig_atomic_t childPid = 0;
volatile std::sig_atomic_t pendingSignal = 0;

constexpr std::array<int, 4> handledSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The signals PlanSignals changed, which the child gets back at their default.
sigset_t changedSignals;

extern "C" void onPlanSignal(int signal) {
    const pid_t child = childPid;
    if (child > 0) {
        if (signal == SIGTERM || signal == SIGHUP) {
            ::kill(child, signal);
        }
        return;
    }
    if (pendingSignal == 0) {
        pendingSignal = signal;
    }
}

sigset_t handledSet() {
    sigset_t set;
    ::sigemptyset(&set);
    for (int signal : handledSignals) {
        ::sigaddset(&set, signal);
    }
    return set;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
            throw Error(std::string("Cannot make a pipe for the masked output: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { closeEnd(0); }
    void closeWrite() { closeEnd(1); }

private:
    void closeEnd(int end) {
        if (fds_[end] >= 0) {
            ::close(fds_[end]);
            fds_[end] = -1;
        }
    }
    std::array<int, 2> fds_{-1, -1};
};

// Writes every byte to one of the helper's own streams; false when it is gone.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EAGAIN) {
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, -1);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Moves both streams of the child through their maskers until both have ended.
// Masked bytes are held back only as long as a later write could still complete a
// secret; the rest is written at once, and what is held is flushed at the end of
// its stream. A stream whose reader has gone is closed, so the child sees the
// broken pipe as it would without the helper.
void pumpMasked(Pipe& out, Pipe& err, const Masker& masker) {
    struct Stream {
        Pipe& pipe;
        int target;
        StreamMasker masker;
        bool open = true;
    };
    std::array<Stream, 2> streams{Stream{out, STDOUT_FILENO, StreamMasker(masker)},
                                  Stream{err, STDERR_FILENO, StreamMasker(masker)}};
    std::array<char, 65'536> buffer{};
    for (;;) {
        std::array<pollfd, 2> polls{};
        int open = 0;
        for (std::size_t i = 0; i < streams.size(); ++i) {
            polls[i] = {streams[i].open ? streams[i].pipe.read() : -1, POLLIN, 0};
            open += streams[i].open ? 1 : 0;
        }
        if (open == 0) {
            return;
        }
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            Stream& stream = streams[i];
            if (!stream.open || polls[i].revents == 0) {
                continue;
            }
            ssize_t n = ::read(stream.pipe.read(), buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            bool ended = n <= 0;
            bool written = ended
                               ? writeAll(stream.target, stream.masker.flush())
                               : writeAll(stream.target, stream.masker.feed({buffer.data(), std::size_t(n)}));
            if (ended || !written) {
                stream.pipe.closeRead();
                stream.open = false;
            }
        }
    }
}

// Starting the child the way posix_spawn does (a child that shares the helper's
// memory until it executes the program), but without its walk over every signal:
// the helper's only handlers are PlanSignals' own, so only the signals it changed
// need their default back before the mask opens; every other disposition is one
// the helper was started with, which the program keeps anyway.
struct Launch {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* shellArgv = nullptr;
    char* const* envp = nullptr;
    int out = -1; // becomes the child's standard output; -1 keeps the helper's
    int err = -1;
    sigset_t mask{}; // the helper's own, which the program starts with
    int error = 0;   // why the program could not be started, set by the child
};

// Room to spare for startChild and for the dynamic loader, which binds each libc
// function on its first call: for execve that call is the child's, on this stack.
constexpr std::size_t childStackSize = 64 * 1024;

// As dup2, which leaves a descriptor that already is the target as it is: the
// pipes close on exec, and the target must not.
bool moveTo(int fd, int target) {
    return fd == target ? ::fcntl(target, F_SETFD, 0) == 0 : ::dup2(fd, target) == target;
}

// Runs in the child, on its own stack and in the helper's memory: system calls only.
int startChild(void* data) {
    Launch& launch = *static_cast<Launch*>(data);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (::sigismember(&changedSignals, signal) == 1) {
            ::sigaction(signal, &byDefault, nullptr);
        }
    }
    if ((launch.out >= 0 && !moveTo(launch.out, STDOUT_FILENO)) ||
        (launch.err >= 0 && !moveTo(launch.err, STDERR_FILENO))) {
        launch.error = errno;
        ::_exit(127);
    }
    ::sigprocmask(SIG_SETMASK, &launch.mask, nullptr);
    ::execve(launch.program, launch.argv, launch.envp);
    if (errno == ENOEXEC) {
        // A script without a "#!" line runs under the shell, as in execvp.
        ::execve("/bin/sh", launch.shellArgv, launch.envp);
    }
    launch.error = errno;
    ::_exit(127);
}

int waitFor(pid_t pid) {
    // Wait without reaping first: while the handler may still signal the child,
    // its process id cannot be handed to another process.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    childPid = 0;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return 1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return 1;
}

} // namespace

PlanSignals::PlanSignals() {
    pendingSignal = 0;
    childPid = 0;
    ::sigemptyset(&changedSignals);
    struct sigaction action {};
    action.sa_handler = onPlanSignal;
    action.sa_mask = handledSet();
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], nullptr, &saved_[i]);
        if (saved_[i].sa_handler != SIG_IGN) {
            ::sigaction(handledSignals[i], &action, nullptr);
            ::sigaddset(&changedSignals, handledSignals[i]);
        }
    }
    ::sigaction(SIGPIPE, nullptr, &saved_[4]);
    if (saved_[4].sa_handler != SIG_IGN) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, nullptr);
        ::sigaddset(&changedSignals, SIGPIPE);
    }
}

PlanSignals::~PlanSignals() {
    ::sigaction(SIGPIPE, &saved_[4], nullptr);
    for (std::size_t i = handledSignals.size(); i-- > 0;) {
        ::sigaction(handledSignals[i], &saved_[i], nullptr);
    }
    childPid = 0;
}

int PlanSignals::pending() const {
    return pendingSignal;
}

LaunchFailure::LaunchFailure(const std::string& program, int errorNumber)
    : Error("Cannot run " + program + ": " + std::strerror(errorNumber)), errorNumber_(errorNumber) {}

namespace ChildProcess {

int run(const std::string& program, const std::vector<std::string>& argv,
        const std::vector<std::string>& environment, const std::optional<Masker>& masker) {
    std::optional<Pipe> out;
    std::optional<Pipe> err;
    if (masker) {
        out.emplace();
        err.emplace();
    }
    std::vector<std::string> words = argv;
    std::vector<std::string> entries = environment;
    std::vector<std::string> shellWords{"sh", program};
    shellWords.insert(shellWords.end(), argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    std::vector<char*> wordPointers = pointers(words);
    std::vector<char*> entryPointers = pointers(entries);
    std::vector<char*> shellPointers = pointers(shellWords);

    Launch launch;
    launch.program = program.c_str();
    launch.argv = wordPointers.data();
    launch.shellArgv = shellPointers.data();
    launch.envp = entryPointers.data();
    launch.out = masker ? out->write() : -1;
    launch.err = masker ? err->write() : -1;

    // Every signal waits until the child's id is known, so none falls between the
    // last look at pending() and the start, and no handler of the helper runs in
    // the child while it still shares the helper's memory.
    sigset_t all;
    ::sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &launch.mask);
    if (pendingSignal != 0) {
        ::sigprocmask(SIG_SETMASK, &launch.mask, nullptr);
        return 128 + pendingSignal;
    }
    alignas(16) std::array<char, childStackSize> stack;
    const pid_t pid =
        ::clone(startChild, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
    // With CLONE_VFORK the child has executed the program or ended by now.
    const int error = pid < 0 ? errno : launch.error;
    if (error != 0) {
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        ::sigprocmask(SIG_SETMASK, &launch.mask, nullptr);
        throw LaunchFailure(program, error);
    }
    childPid = pid;
    ::sigprocmask(SIG_SETMASK, &launch.mask, nullptr);

    if (masker) {
        out->closeWrite();
        err->closeWrite();
        pumpMasked(*out, *err, *masker);
    }
    return waitFor(pid);
}

} // namespace ChildProcess

} // namespace lirm
