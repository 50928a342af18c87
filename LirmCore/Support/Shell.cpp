#include "LirmCore/Support/Shell.hpp"

#include "LirmCore/Support/ProcessWait.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Support/Descriptor.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace lirm::Shell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto killGrace = std::chrono::seconds(3);
// A pipe that the child's own children keep open must not hold the answer back for long.
constexpr auto drainAfterExit = std::chrono::milliseconds(1500);
// Without a process descriptor the exit is noticed by asking waitpid this often.
constexpr auto exitPollInterval = std::chrono::milliseconds(10);

// The child's standard streams are dup2'ed onto 0, 1 and 2 in order; a source that is itself
// one of those numbers (an application started with a standard stream closed) would be
// overwritten before its turn.
int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

class Capture {
public:
    explicit Capture(std::size_t cap) : cap_(cap) {}

    // Reads what the pipe holds now; false at end of file or on a read error.
    bool readFrom(int fd) {
        char chunk[65536];
        ssize_t count;
        do {
            count = ::read(fd, chunk, sizeof chunk);
        } while (count < 0 && errno == EINTR);
        if (count <= 0) {
            return false;
        }
        // Past the cap the bytes are still read, so the child never blocks on a full pipe.
        if (bytes_.size() < cap_) {
            bytes_.append(chunk, std::min(static_cast<std::size_t>(count), cap_ - bytes_.size()));
        }
        return true;
    }

    std::string text() const { return Unicode::fromCodePoints(Unicode::codePoints(bytes_)); }

private:
    std::size_t cap_;
    std::string bytes_;
};

int pollMilliseconds(Clock::duration wait) {
    if (wait <= Clock::duration::zero()) {
        return 0;
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

constexpr Clock::time_point never = Clock::time_point::max();

Clock::time_point deadlineAfter(Clock::time_point start, double timeout) {
    // NaN, infinity and absurdly long time-outs all mean "no time-out".
    if (!(timeout < 1e9)) {
        return never;
    }
    if (timeout <= 0) {
        return start;
    }
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
}

ShellResult cannotStart(const std::string& executable, const std::string& reason) {
    return ShellResult{127, "Cannot start " + executable + ": " + reason, false};
}

} // namespace

ShellResult run(const std::string& executable, const std::vector<std::string>& arguments,
                const std::optional<Environment>& environment, const std::optional<std::string>& cwd,
                double timeout, bool mergeStderr, std::size_t maxOutput) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return cannotStart(executable, std::generic_category().message(errno));
    }
    Descriptor readEnd(aboveStandard(ends[0]));
    Descriptor writeEnd(aboveStandard(ends[1]));
    Descriptor nullDevice(aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!readEnd.open() || !writeEnd.open() || !nullDevice.open()) {
        return cannotStart(executable, std::generic_category().message(errno));
    }

    Process child;
    child.executable = executable;
    child.arguments = arguments;
    child.environment = environment;
    child.cwd = cwd;
    child.standardInput = nullDevice.get();
    child.standardOutput = writeEnd.get();
    child.standardError = mergeStderr ? writeEnd.get() : nullDevice.get();
    try {
        child.launch();
    } catch (const LaunchError& error) {
        // Built again from the caller's text: what() would stop at a NUL in the path.
        return cannotStart(executable, error.reason());
    }
    // Only the child may hold the writing end, or end of file never comes.
    writeEnd.reset();
    nullDevice.reset();

    Capture capture(maxOutput);
    bool timedOut = false;
    const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
    Clock::time_point killAt = never;

    // One thread does it all: drain the pipe, notice the exit, fire the time-outs. Signals
    // go out only while the child is unreaped, so its id still names it and its group.
    while (!child.reap(false)) {
        auto now = Clock::now();
        if (!timedOut && now >= deadline) {
            timedOut = true;
            child.signalGroup(SIGTERM);
            killAt = now + killGrace;
        }
        if (now >= killAt) {
            child.signalGroup(SIGKILL);
            killAt = never;
        }

        Clock::time_point wake = std::min(timedOut ? never : deadline, killAt);
        if (child.exitDescriptor() < 0) {
            wake = std::min(wake, now + exitPollInterval);
        }

        pollfd fds[2];
        nfds_t count = 0;
        int pipeSlot = -1;
        if (readEnd.open()) {
            pipeSlot = static_cast<int>(count);
            fds[count++] = pollfd{readEnd.get(), POLLIN, 0};
        }
        if (child.exitDescriptor() >= 0) {
            fds[count++] = pollfd{child.exitDescriptor(), POLLIN, 0};
        }
        int ready = ::poll(fds, count, wake == never ? -1 : pollMilliseconds(wake - now));
        if (ready < 0) {
            continue; // EINTR; nothing else can fail with these arguments
        }
        if (pipeSlot >= 0 && (fds[pipeSlot].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!capture.readFrom(readEnd.get())) {
                readEnd.reset();
            }
        }
    }

    const auto drainUntil = Clock::now() + drainAfterExit;
    while (readEnd.open()) {
        auto left = drainUntil - Clock::now();
        if (left <= Clock::duration::zero()) {
            break;
        }
        pollfd fd{readEnd.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, pollMilliseconds(left));
        if (ready < 0) {
            continue;
        }
        if (ready > 0 && !capture.readFrom(readEnd.get())) {
            readEnd.reset();
        }
    }

    return ShellResult{*child.exitCode(), capture.text(), timedOut};
}

ShellResult login(const std::string& command, const std::optional<Environment>& environment,
                  const std::optional<std::string>& cwd, double timeout) {
    return run(loginShellPath, {"-lc", command}, environment, cwd, timeout, true, defaultMaxOutput);
}

std::string quote(std::string_view word) {
    auto safe = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-_./=:@%+,").find(c) != std::string_view::npos;
    };
    // A leading "=" would make zsh expand the word to a command's path.
    if (!word.empty() && word.front() != '=' && std::all_of(word.begin(), word.end(), safe)) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string commandLine(const std::vector<std::string>& words) {
    std::string line;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) {
            line += ' ';
        }
        line += quote(words[i]);
    }
    return line;
}

std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    char quoteChar = 0;
    bool escaped = false;
    bool started = false;
    // Byte by byte is enough: no byte of a multi-byte UTF-8 character is an ASCII character.
    for (char c : text) {
        if (escaped) {
            word += c;
            escaped = false;
        } else if (quoteChar != 0) {
            if (c == quoteChar) {
                quoteChar = 0;
            } else if (c == '\\' && quoteChar == '"') {
                escaped = true;
            } else {
                word += c;
            }
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '\'' || c == '"') {
            quoteChar = c;
            started = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (started || !word.empty()) {
                words.push_back(word);
            }
            word.clear();
            started = false;
        } else {
            word += c;
        }
    }
    if (started || !word.empty()) {
        words.push_back(word);
    }
    return words;
}

} // namespace lirm::Shell
