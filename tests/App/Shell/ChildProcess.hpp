#pragma once
// Starting the application (or the test runner's log probe) as a real child
// process in a home of its own: HOME, XDG_* and LIRM_HOME inside the given
// folder, no DISPLAY, QT_QPA_PLATFORM=offscreen unless the caller leaves the
// choice to the application; the caller's extra entries are added or replace
// those of the same name. Output goes to
// <home>/output.txt unless another file is named.
#include "TestSupport/TestEnvironment.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lirm::test {

struct AppHome {
    std::filesystem::path root;
    std::filesystem::path support() const { return root / "support"; }
    std::filesystem::path log() const { return support() / "Logs" / "lirm.log"; }
    std::filesystem::path marker() const { return support() / "running.pid"; }
};

inline std::string readIfPresent(const std::filesystem::path& file) {
    std::error_code ec;
    return std::filesystem::exists(file, ec) ? readFile(file) : std::string();
}

inline pid_t spawnInHome(const std::string& executable, const std::vector<std::string>& arguments,
                         const AppHome& home, bool choosePlatform = true,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::filesystem::path& outputFile = {}) {
    std::filesystem::create_directories(home.root / "run");
    ::chmod((home.root / "run").c_str(), 0700);
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin",
        "HOME=" + home.root.string(),
        "XDG_DATA_HOME=" + (home.root / ".local/share").string(),
        "XDG_STATE_HOME=" + (home.root / ".local/state").string(),
        "XDG_CONFIG_HOME=" + (home.root / ".config").string(),
        "XDG_RUNTIME_DIR=" + (home.root / "run").string(),
        "LIRM_HOME=" + home.support().string(),
    };
    if (choosePlatform) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
    }
    for (const std::string& extra : extraEnvironment) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(name); });
        environment.push_back(extra);
    }
    std::vector<std::string> words = {executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string output = (outputFile.empty() ? home.root / "output.txt" : outputFile).string();

    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Polls until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The child's wait status, or none (after killing it) when it did not end in time.
inline std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    int status = 0;
    bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return status;
}

inline std::string selfExecutable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

} // namespace lirm::test
