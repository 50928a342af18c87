#include "Helper/Support/AppConnection.hpp"

#include "Helper/Support/HelperLocation.hpp"
#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lirm {

namespace {

// The first request of a connection, when the caller has one to send with the
// handshake.
struct FirstRequest {
    std::string_view method;
    const JSONValue& params;
    double timeout;
};

AppConnection::FirstCall connectOnce(const FirstRequest* first) {
    if (!first) {
        return {IPCClient::connect(LirmPaths::socket().string(), LirmPaths::tokenFile().string()),
                JSONValue()};
    }
    IPCClient client = IPCClient::open(LirmPaths::socket().string(), LirmPaths::tokenFile().string());
    JSONValue answer = client.call(first->method, first->params, first->timeout);
    return {std::move(client), std::move(answer)};
}

// Variables that describe one terminal, one agent or one command; the application
// must not take them over as its own (its terminals would all speak for an agent).
constexpr std::array<std::string_view, 6> privateVariables{
    "LIRM_AI", "LIRM_SESSION", "LIRM_BYPASS", "LIRM_ACTIVE", "LIRM_APP", "LIRM_HELPER_STARTED"};

std::vector<std::string> applicationEnvironment() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool skip = false;
        for (std::string_view hidden : privateVariables) {
            skip = skip || name == hidden;
        }
        // The application outlives the agent that happened to start it; its terminal
        // tabs are the user's, so they must not inherit the agent's markers.
        skip = skip || AgentProcess::isMarkerVariable(name);
        if (skip) {
            continue;
        }
        // The application starts in the home folder, where a relative LIRM_HOME
        // would name another folder.
        if (name == "LIRM_HOME" && LirmPaths::isolated()) {
            out.push_back("LIRM_HOME=" + LirmPaths::support().string());
            continue;
        }
        out.emplace_back(text);
    }
    // Its standard error is this helper's pipe until its start is settled.
    out.emplace_back("LIRM_HELPER_STARTED=1");
    return out;
}

constexpr std::string_view ownPrefix = "lirm-app: ";
constexpr size_t keptOutput = 64 * 1024;

// The application this helper started, detached from it (its own session, its
// input and output on the null device) so that it outlives the helper and never
// holds the terminal. A watcher process between the two waits for it and ends
// with its status, and its standard error comes here through a pipe, so a start
// that fails is told at once, in the application's own words. Ending this
// object ends the watcher (the application is then nobody's child here) and
// closes the pipe; the application lives on.
class StartedApplication {
public:
    // None when there is nothing to start or the start failed.
    static std::unique_ptr<StartedApplication> start();

    ~StartedApplication() {
        if (watcher_ > 0 && !status_) {
            ::kill(watcher_, SIGKILL);
            while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        closeErrors();
    }
    StartedApplication(const StartedApplication&) = delete;
    StartedApplication& operator=(const StartedApplication&) = delete;

    // Waits up to the time for the application's output or its end.
    void watch(std::chrono::milliseconds time) {
        if (errors_ >= 0) {
            pollfd entry{errors_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(time.count())) > 0) {
                readErrors();
            }
        } else {
            std::this_thread::sleep_for(time);
        }
        if (!status_) {
            int status = 0;
            if (::waitpid(watcher_, &status, WNOHANG) == watcher_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // All it wrote is in the pipe by now.
                readErrors();
            }
        }
    }

    // The application's exit status once it ended (128 + the signal that ended it).
    std::optional<int> exitStatus() const { return status_; }

    // The last line the application wrote as its own ("lirm-app: " taken off);
    // when it wrote none, with anyLine the last line it wrote at all (Qt's
    // warnings come this way too, so they are only the second choice).
    std::optional<std::string> lastLine(bool anyLine) const {
        std::optional<std::string> own, any;
        size_t at = 0;
        while (at < output_.size()) {
            size_t end = output_.find('\n', at);
            if (end == std::string::npos) {
                end = output_.size();
            }
            std::string_view line(output_.data() + at, end - at);
            if (line.starts_with(ownPrefix)) {
                own = std::string(line.substr(ownPrefix.size()));
            } else if (!line.empty()) {
                any = std::string(line);
            }
            at = end + 1;
        }
        return own ? own : anyLine ? any : std::nullopt;
    }

private:
    StartedApplication(pid_t watcher, int errors) : watcher_(watcher), errors_(errors) {}

    void readErrors() {
        char buffer[4096];
        while (errors_ >= 0) {
            const ssize_t n = ::read(errors_, buffer, sizeof buffer);
            if (n > 0) {
                output_.append(buffer, static_cast<size_t>(n));
                if (output_.size() > keptOutput) {
                    output_.erase(0, output_.size() - keptOutput);
                }
            } else if (n == 0) {
                closeErrors();
            } else if (errno != EINTR) {
                if (errno != EAGAIN) {
                    closeErrors();
                }
                return;
            }
        }
    }

    void closeErrors() {
        if (errors_ >= 0) {
            ::close(errors_);
            errors_ = -1;
        }
    }

    pid_t watcher_;
    int errors_;
    std::string output_;
    std::optional<int> status_;
};

std::unique_ptr<StartedApplication> StartedApplication::start() {
    const std::filesystem::path app = HelperLocation::application();
    if (app.empty() || ::access(app.c_str(), X_OK) != 0) {
        return nullptr;
    }
    std::vector<std::string> environment = applicationEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program = app.string();
    std::string flag = "--background";
    std::array<char*, 3> argv{program.data(), flag.data(), nullptr};
    const std::string home = LirmPaths::home().string();
    static constexpr char cannotExec[] = "lirm-app: the application could not be executed\n";

    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) {
        return nullptr;
    }
    const pid_t helper = ::getpid();
    const pid_t watcher = ::fork();
    if (watcher < 0) {
        ::close(errors[0]);
        ::close(errors[1]);
        return nullptr;
    }
    if (watcher == 0) {
        // Only async-signal-safe calls from here on. A helper that is killed
        // takes its watcher along; the application stays.
        ::setsid();
        // An ignored SIGCHLD, inherited from whoever started the helper, would
        // lose the application's status.
        ::signal(SIGCHLD, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != helper) {
            ::_exit(0);
        }
        // Neither of the two keeps the helper's terminal or output open.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) {
                ::close(null);
            }
        }
        const pid_t application = ::fork();
        if (application < 0) {
            ::_exit(126);
        }
        if (application == 0) {
            ::dup2(errors[1], 2);
            if (::chdir(home.c_str()) == 0 || ::chdir("/") == 0) {
                sigset_t none;
                ::sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(argv[0], argv.data(), envp.data());
            }
            [[maybe_unused]] ssize_t ignored = ::write(2, cannotExec, sizeof cannotExec - 1);
            ::_exit(127);
        }
        ::close(errors[0]);
        ::close(errors[1]);
        int status = 0;
        while (::waitpid(application, &status, 0) < 0) {
            if (errno != EINTR) {
                ::_exit(126);
            }
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    ::close(errors[1]);
    ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
    return std::unique_ptr<StartedApplication>(new StartedApplication(watcher, errors[0]));
}

} // namespace

namespace AppConnection {

namespace {

FirstCall reach(const FirstRequest* first) {
    try {
        return connectOnce(first);
    } catch (const IPCError& error) {
        if (error.kind() != IPCError::Kind::notRunning) {
            throw;
        }
    }
    const std::unique_ptr<StartedApplication> app = StartedApplication::start();
    if (!app) {
        throw IPCError::notRunning();
    }
    // The application writes a fresh token before it listens, so a refused
    // handshake during its start is the old token still being replaced.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(HelperTimeouts::appStart));
    IPCError last = IPCError::notRunning();
    while (std::chrono::steady_clock::now() < deadline) {
        app->watch(std::chrono::milliseconds(25));
        try {
            return connectOnce(first);
        } catch (const IPCError& error) {
            if (error.kind() != IPCError::Kind::notRunning && error.kind() != IPCError::Kind::authFailed) {
                throw;
            }
            last = error;
        }
        // Ending with 0 is a start that found another application on the
        // support folder: that one answers soon.
        if (const std::optional<int> status = app->exitStatus(); status && *status != 0) {
            const std::optional<std::string> line = app->lastLine(true);
            std::fprintf(stderr, "lirm: The Lirm app could not start: %s\n",
                         line ? line->c_str() : ("it ended with status " + std::to_string(*status)).c_str());
            throw IPCError::notRunning();
        }
    }
    if (const std::optional<std::string> line = app->lastLine(false)) {
        std::fprintf(stderr, "lirm: The Lirm app started but does not answer: %s\n", line->c_str());
    }
    throw last;
}

std::optional<FirstCall> reachIfRunning(const FirstRequest* first) {
    try {
        return connectOnce(first);
    } catch (const IPCError& error) {
        if (error.kind() == IPCError::Kind::notRunning) {
            return std::nullopt;
        }
        throw;
    }
}

} // namespace

IPCClient connect() {
    return reach(nullptr).client;
}

FirstCall call(std::string_view method, const JSONValue& params, double timeout) {
    const FirstRequest first{method, params, timeout};
    return reach(&first);
}

std::optional<IPCClient> connectIfRunning() {
    std::optional<FirstCall> reached = reachIfRunning(nullptr);
    if (!reached) {
        return std::nullopt;
    }
    return std::move(reached->client);
}

std::optional<FirstCall> callIfRunning(std::string_view method, const JSONValue& params, double timeout) {
    const FirstRequest first{method, params, timeout};
    return reachIfRunning(&first);
}

} // namespace AppConnection

namespace HelperEnvironment {

bool forAI() {
    return AgentProcess::environmentMarksAgent([](const char* name) { return std::getenv(name); });
}

Caller caller(Caller requested) {
    return forAI() ? Caller::ai : requested;
}

std::optional<std::string> session() {
    const char* value = std::getenv("LIRM_SESSION");
    if (value && *value) {
        return std::string(value);
    }
    return std::nullopt;
}

std::string workingFolder() {
    std::error_code error;
    std::filesystem::path here = std::filesystem::current_path(error);
    if (error) {
        throw Error("Cannot read the working folder: " + error.message());
    }
    return here.string();
}

} // namespace HelperEnvironment

} // namespace lirm
