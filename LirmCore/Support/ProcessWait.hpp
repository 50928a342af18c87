#pragma once
// A child process configured by its caller, and the one launcher every child of the
// application goes through (`Shell::run` included).
//
// The launch is direct: the executable path is used unchanged (no shell, no PATH search). The
// child runs in a process group of its own, with an empty signal mask and every signal at its
// default action, so a time-out can end it together with whatever it started. Texts that
// would be cut short by a NUL character (path, arguments, environment, working folder) and
// environment names that would split differently ("A=B") are refused before anything starts.
//
// A Process is used from one thread at a time. Once the child has been reaped it is never
// signalled again, so a recycled process id can never be hit.
#include "LirmCore/Support/Error.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace lirm {

// The child could not be started. what() is "Cannot start <executable>: <reason>".
class LaunchError : public Error {
public:
    LaunchError(const std::string& executable, const std::string& reason);
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

class Process {
public:
    using Environment = std::map<std::string, std::string>;

    std::string executable;
    std::vector<std::string> arguments;
    // Exactly this environment when present; otherwise the application's own.
    std::optional<Environment> environment;
    // The working folder when present; otherwise the application's own.
    std::optional<std::string> cwd;
    // Descriptors the child gets as its standard streams. The caller keeps ownership.
    // Absent: the null device for input, the application's own output and error.
    std::optional<int> standardInput;
    std::optional<int> standardOutput;
    std::optional<int> standardError;

    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts the child once. Throws LaunchError (nothing has started then).
    void launch();

    // The child's process id (also its process group id); 0 before launch.
    pid_t pid() const { return pid_; }
    // Launched and not yet reaped.
    bool running() const { return pid_ > 0 && !reaped_; }
    // A descriptor that polls readable once the child has ended, or -1 where the system has
    // none (then poll reap(false) now and then).
    int exitDescriptor() const { return pidfd_; }

    // Collects the child's exit status: true once the child has ended and been reaped.
    // With block false it never waits.
    bool reap(bool block);
    // After reap: the exit status, or 128 + the signal number when a signal ended the child;
    // -1 when the status was lost because something else in the application reaped the child.
    std::optional<int> exitCode() const { return exitCode_; }

    // Sends the signal to the child's process group (to the child alone when it left its
    // group). Does nothing and answers false once the child has been reaped.
    bool signalGroup(int signal);

private:
    void closeExitDescriptor();

    pid_t pid_ = 0;
    int pidfd_ = -1;
    bool reaped_ = false;
    std::optional<int> exitCode_;
};

// Launches the configured process (its LaunchError reaches the caller unchanged and `started`
// is not called), calls `started` once it runs, then blocks until it has ended; its exit code
// is then in process.exitCode().
void runAndWait(Process& process, const std::function<void()>& started);

// Why a child with these texts must not start: a NUL character that execve would cut at, or
// an environment name that is empty or holds "=". None when it may start. The reason names
// the place, never the text (values may be secrets). Every launcher of the system checks this.
std::optional<std::string> launchRefusal(const std::string& executable, const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>* environment,
                                         const std::optional<std::string>& cwd);

// A descriptor that becomes readable when the child ends (close-on-exec by definition); -1
// where the kernel has none, and the caller falls back to polling waitpid.
int openPidfd(pid_t pid);

} // namespace lirm
