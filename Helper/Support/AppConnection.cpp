#include "Helper/Support/AppConnection.hpp"

#include "Helper/Support/HelperLocation.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace lirm {

namespace {

IPCClient connectOnce() {
    return IPCClient::connect(LirmPaths::socket().string(), LirmPaths::tokenFile().string());
}

// Variables that describe one terminal, one agent or one command; the application
// must not take them over as its own (its terminals would all speak for an agent).
constexpr std::array<std::string_view, 5> privateVariables{"LIRM_AI", "LIRM_SESSION", "LIRM_BYPASS",
                                                           "LIRM_ACTIVE", "LIRM_APP"};

std::vector<std::string> applicationEnvironment() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool skip = false;
        for (std::string_view hidden : privateVariables) {
            skip = skip || name == hidden;
        }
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
    return out;
}

// Starts the application detached from this process (its own session, standard
// streams on the null device), so it outlives the helper and never holds the
// terminal. Answers false when there is nothing to start or the start failed.
bool startApplication() {
    const std::filesystem::path app = HelperLocation::application();
    if (app.empty() || ::access(app.c_str(), X_OK) != 0) {
        return false;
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

    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) {
            ::_exit(grandchild < 0 ? 1 : 0);
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (::chdir(home.c_str()) != 0 && ::chdir("/") != 0) {
            ::_exit(1);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

namespace AppConnection {

IPCClient connect() {
    try {
        return connectOnce();
    } catch (const IPCError& error) {
        if (error.kind() != IPCError::Kind::notRunning) {
            throw;
        }
    }
    if (!startApplication()) {
        throw IPCError::notRunning();
    }
    // The application writes a fresh token before it listens, so a refused
    // handshake during its start is the old token still being replaced.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(HelperTimeouts::appStart));
    IPCError last = IPCError::notRunning();
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        try {
            return connectOnce();
        } catch (const IPCError& error) {
            if (error.kind() != IPCError::Kind::notRunning && error.kind() != IPCError::Kind::authFailed) {
                throw;
            }
            last = error;
        }
    }
    throw last;
}

std::optional<IPCClient> connectIfRunning() {
    try {
        return connectOnce();
    } catch (const IPCError& error) {
        if (error.kind() == IPCError::Kind::notRunning) {
            return std::nullopt;
        }
        throw;
    }
}

} // namespace AppConnection

namespace HelperEnvironment {

bool forAI() {
    const char* value = std::getenv("LIRM_AI");
    return value && *value && std::strcmp(value, "0") != 0;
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
