/*
 * Starts a child with posix_spawn and later collects how it ended. launch first passes the
 * configured texts through launchRefusal, then builds the argument and environment arrays, the
 * stream redirections and the signal settings, and only after a successful spawn records the pid.
 * That pid and the reaped flag steer everything afterwards: reap turns the wait status into an
 * exit code, and signalGroup acts only between launch and reaping. runAndWait strings these steps
 * together for callers that simply want to block.
 */
#include "LirmCore/Support/ProcessWait.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace lirm {

namespace {

std::string describe(int error) {
    return std::generic_category().message(error);
}

bool holdsNUL(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

std::optional<std::string> refusal(const Process& process) {
    return launchRefusal(process.executable, process.arguments,
                         process.environment ? &*process.environment : nullptr, process.cwd);
}

// Ties the destroy call to scope, because launch can throw after the actions have been
// initialised.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Closes the application's copy of the null device on every way out of launch; the child has its
// own duplicate by then. A value of -1 means there is nothing to close.
struct OwnedDescriptor {
    int fd = -1;
    ~OwnedDescriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};


} // namespace

// Checks run in a fixed order and the first problem found is the one reported. Only the texts are
// examined, so a path that does not exist passes here and fails later in posix_spawn.
std::optional<std::string> launchRefusal(const std::string& executable, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>* environment,
                                         const std::optional<std::string>& cwd) {
    if (executable.empty()) {
        return "the executable path is empty";
    }
    if (holdsNUL(executable)) {
        return "the executable path contains a NUL character";
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (holdsNUL(arguments[i])) {
            // Counted from 1 for the reader: a NUL in arguments[0] is reported as "argument 1".
            return "argument " + std::to_string(i + 1) + " contains a NUL character";
        }
    }
    if (environment) {
        for (const auto& [name, value] : *environment) {
            if (name.empty()) {
                return "an environment variable has an empty name";
            }
            if (holdsNUL(name)) {
                return "an environment variable name contains a NUL character";
            }
            if (name.find('=') != std::string::npos) {
                return "the environment variable name \"" + name + "\" contains \"=\"";
            }
            if (holdsNUL(value)) {
                return "the value of the environment variable " + name + " contains a NUL character";
            }
        }
    }
    if (cwd && holdsNUL(*cwd)) {
        return "the working folder contains a NUL character";
    }
    return std::nullopt;
}

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The descriptor is close-on-exec by definition; older kernels answer ENOSYS and the
    // caller falls back to polling waitpid.
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

LaunchError::LaunchError(const std::string& executable, const std::string& reason)
    : Error("Cannot start " + executable + ": " + reason), reason_(reason) {}

// Collects a child that has already ended, but neither waits for nor signals one that is still
// running, so destruction does not block on the child.
Process::~Process() {
    if (running()) {
        reap(false);
    }
    closeExitDescriptor();
}

void Process::closeExitDescriptor() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        // Resetting to -1 makes a second call harmless; reap and the destructor both come through
        // here.
        pidfd_ = -1;
    }
}

void Process::launch() {
    // pid_ keeps its value after reaping, so one Process object launches at most one child. A
    // failed launch leaves it 0, and the object can be tried again.
    if (pid_ != 0) {
        throw LaunchError(executable, "the process was already started");
    }
    if (auto reason = refusal(*this)) {
        throw LaunchError(executable, *reason);
    }

    std::vector<char*> argv;
    // Two extra slots: the executable as argv[0] and the closing null pointer. Two arguments
    // therefore give four entries. The pointers borrow from the members, which must stay unchanged
    // until posix_spawn returns.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<std::string> entries;
    std::vector<char*> envp;
    if (environment) {
        // The reservation is required, not just faster: if entries grew and moved its strings, the
        // data() pointers already stored in envp could dangle.
        entries.reserve(environment->size());
        envp.reserve(environment->size() + 1);
        for (const auto& [name, value] : *environment) {
            entries.push_back(name + "=" + value);
            envp.push_back(entries.back().data());
        }
        envp.push_back(nullptr);
    }

    FileActions files;
    OwnedDescriptor nullInput;
    int input = -1;
    if (standardInput) {
        input = *standardInput;
    } else {
        // Kept above the standard numbers so the dup2 below cannot overwrite another source.
        nullInput.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullInput.fd >= 0 && nullInput.fd < 3) {
            // Asks for the lowest free number from 3 upwards. If that fails, moved is -1 and the
            // check below reports it.
            int moved = ::fcntl(nullInput.fd, F_DUPFD_CLOEXEC, 3);
            ::close(nullInput.fd);
            nullInput.fd = moved;
        }
        if (nullInput.fd < 0) {
            throw LaunchError(executable, describe(errno));
        }
        input = nullInput.fd;
    }
    // The child performs these actions in the order they are added. Each duplicate survives exec
    // even though its source may be close-on-exec.
    posix_spawn_file_actions_adddup2(&files.actions, input, STDIN_FILENO);
    if (standardOutput) {
        posix_spawn_file_actions_adddup2(&files.actions, *standardOutput, STDOUT_FILENO);
    }
    if (standardError) {
        posix_spawn_file_actions_adddup2(&files.actions, *standardError, STDERR_FILENO);
    }
    if (cwd) {
        // The folder changes before exec, so a relative executable path is looked up from cwd, not
        // from the application's folder.
        posix_spawn_file_actions_addchdir_np(&files.actions, cwd->c_str());
    }

    // A group of its own lets a time-out reach the child's children too. The application may
    // block or ignore signals (SIGPIPE, for one); a child must not inherit that.
    SpawnAttributes spawn;
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    // Each attribute set below takes effect only because its flag is named here.
    posix_spawnattr_setflags(&spawn.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Zero makes the child the leader of a new group whose id equals its pid, which is what lets
    // signalGroup pass pid_ to killpg.
    posix_spawnattr_setpgroup(&spawn.attributes, 0);
    posix_spawnattr_setsigmask(&spawn.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&spawn.attributes, &allSignals);

    pid_t child = 0;
    int error = ::posix_spawn(&child, executable.c_str(), &files.actions, &spawn.attributes, argv.data(),
                              environment ? envp.data() : environ);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (error != 0) {
        throw LaunchError(executable, describe(error));
    }
    pid_ = child;
    pidfd_ = openPidfd(child);
}

bool Process::reap(bool block) {
    if (pid_ <= 0) {
        return false;
    }
    if (reaped_) {
        return true;
    }
    int status = 0;
    pid_t answer;
    do {
        // With WNOHANG an answer of 0 means the child is still running. A signal handler
        // interrupting the wait is no result, so the call is repeated.
        answer = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (answer < 0 && errno == EINTR);
    if (answer == 0) {
        return false;
    }
    // Set even when waitpid failed: the child can no longer be collected, so pollers must stop and
    // its id must not be signalled again.
    reaped_ = true;
    closeExitDescriptor();
    if (answer < 0) {
        exitCode_ = -1;
    } else if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // A child ended by SIGKILL (9) gives 137, while one that exits with status 3 gives 3.
        exitCode_ = 128 + WTERMSIG(status);
    } else {
        exitCode_ = -1;
    }
    return true;
}

bool Process::signalGroup(int signal) {
    // Until the child is reaped its id cannot be reused, neither as a process nor as a group.
    if (!running()) {
        return false;
    }
    if (::killpg(pid_, signal) == 0) {
        return true;
    }
    return ::kill(pid_, signal) == 0;
}

// If started throws, the wait is skipped and the child keeps running, still owned by process.
void runAndWait(Process& process, const std::function<void()>& started) {
    process.launch();
    if (started) {
        started();
    }
    process.reap(true);
}

} // namespace lirm
