#include "App/Requests/CommandRunner.hpp"

#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Inject/GeneratedFile.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Support/Confinement.hpp"
#include "LirmCore/Support/Descriptor.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/ProcessWait.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmIPC/GeneratedFiles.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto killGrace = std::chrono::seconds(3);
// A pipe that the command's own children keep open must not hold the answer back for long.
constexpr auto drainAfterExit = std::chrono::milliseconds(1500);
constexpr auto exitPollInterval = std::chrono::milliseconds(10);
// Kept beyond the cap, so that a secret the cap cuts through is still seen whole by the masker.
constexpr std::size_t captureSlack = 65536;
constexpr Clock::time_point never = Clock::time_point::max();

// ---- generated files ----

// The helper's own rules (GeneratedFiles), so that a run from the window and a run
// from a shim treat an existing file alike; the runner's texts say who speaks.
void writeGenerated(const ExecPlan::File& file) {
    const std::string& path = file.path;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        throw Error("lirm: The exec plan names a file with an unusable path.");
    }
    try {
        GeneratedFiles::writeFile(file);
    } catch (const Error& error) {
        throw Error(std::string("lirm: ") + error.what());
    }
}

void removeFiles(std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        ::unlink(path.c_str()); // a file already gone is no failure
    }
    paths.clear();
}

// ---- output ----

class Capture {
public:
    explicit Capture(std::size_t keep) : keep_(keep) {}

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
        // Past the limit the bytes are still read, so the command never blocks on a full pipe.
        const auto size = static_cast<std::size_t>(count);
        const std::size_t room = keep_ - std::min(keep_, bytes_.size());
        bytes_.append(chunk, std::min(size, room));
        dropped_ = dropped_ || size > room;
        return true;
    }

    const std::string& bytes() const { return bytes_; }
    bool dropped() const { return dropped_; }

private:
    std::size_t keep_;
    std::string bytes_;
    bool dropped_ = false;
};

// The longest start of text of at most limit bytes that ends on a character boundary.
std::string_view cutAt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

std::string finalOutput(const std::string& bytes, bool dropped, const Masker& masker) {
    const std::string clean = Unicode::fromCodePoints(Unicode::codePoints(bytes));
    const std::string masked = masker.mask(IdentityParser::stripANSI(clean));
    std::size_t limit = CommandRunner::outputCap;
    // Where bytes were dropped, the text ends wherever the capture stopped, possibly
    // inside a secret; the masker cannot know it, so that end goes too.
    if (dropped) {
        limit = std::min(limit, masked.size() - std::min(masked.size(), masker.longest()));
    }
    return std::string(cutAt(masked, limit));
}

int pollMilliseconds(Clock::duration wait) {
    if (wait <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

Clock::time_point deadlineAfter(Clock::time_point start, double timeout) {
    if (!(timeout < 1e9)) {
        return never;
    }
    if (timeout <= 0) {
        return start;
    }
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
}

// The child's standard streams are dup2'ed onto 0, 1 and 2 in order; a source that is
// itself one of those numbers would be overwritten before its turn.
int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

} // namespace

// ---- the runs ----

struct CommandRunner::Runs {
    // One run as stopAll sees it; guarded by mutex.
    struct Run {
        bool stopRequested = false;
        bool started = false;
        bool finished = false;
        // Written, not kept, not deleted yet.
        std::vector<std::string> temporary;
        // Written by stopAll to wake the run's wait; -1 until the run starts.
        int wakeWrite = -1;
    };

    std::mutex mutex;
    std::condition_variable ended;
    std::list<std::shared_ptr<Run>> active;

    void finish(const std::shared_ptr<Run>& run) {
        std::lock_guard lock(mutex);
        removeFiles(run->temporary);
        run->finished = true;
        if (run->wakeWrite >= 0) {
            ::close(run->wakeWrite);
            run->wakeWrite = -1;
        }
        active.remove(run);
        ended.notify_all();
    }
};

namespace {

struct Launch {
    std::string executable;
    std::vector<std::string> arguments;
};

Shell::Environment environmentFor(const ExecPlan& plan, const CommandLaunch& how) {
    Shell::Environment environment = how.environment ? *how.environment : LoginShell::baseEnvironment();
    for (const std::string& name : plan.unset) {
        environment.erase(name);
    }
    for (const auto& [name, value] : plan.env) {
        environment[name] = value;
    }
    environment["LIRM_ACTIVE"] = "1";
    environment["LIRM_AI"] = "1";
    environment["NO_COLOR"] = "1";
    environment.emplace("CI", "1");
    return environment;
}

Launch launchFor(const ExecPlan& plan, const Shell::Environment& environment) {
    if (!plan.argv.empty()) {
        const auto path = environment.find("PATH");
        const std::optional<std::string> found = LoginShell::which(
            plan.argv.front(), path != environment.end() ? std::optional<std::string>(path->second)
                                                         : LoginShell::userPATH(false));
        if (found) {
            return Launch{*found, std::vector<std::string>(plan.argv.begin() + 1, plan.argv.end())};
        }
    }
    // The login shell knows the user's functions and aliases, and says what it cannot find.
    return Launch{Shell::loginShellPath, {"-lc", Shell::commandLine(plan.argv)}};
}

CommandResult cannotStart(const std::string& executable, const std::string& reason) {
    return CommandResult{127, "Cannot start " + executable + ": " + reason, false};
}

struct Waited {
    int exitCode = 0;
    bool timedOut = false;
};

// Runs the child to its end, reading its output; wake becomes readable when stopAll asks.
Waited waitFor(Process& child, Descriptor& readEnd, int wake, double timeout, Capture& capture) {
    Waited waited;
    bool stopped = false;
    const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
    Clock::time_point killAt = never;

    // Signals go out only while the child is unreaped, so its id still names it and its group.
    while (!child.reap(false)) {
        const auto now = Clock::now();
        if (!waited.timedOut && !stopped && now >= deadline) {
            waited.timedOut = true;
            child.signalGroup(SIGTERM);
            killAt = now + killGrace;
        }
        if (now >= killAt) {
            child.signalGroup(SIGKILL);
            killAt = never;
        }

        Clock::time_point wakeAt = std::min(waited.timedOut || stopped ? never : deadline, killAt);
        if (child.exitDescriptor() < 0) {
            wakeAt = std::min(wakeAt, now + exitPollInterval);
        }

        pollfd fds[3];
        nfds_t count = 0;
        int pipeSlot = -1;
        int wakeSlot = -1;
        if (readEnd.open()) {
            pipeSlot = static_cast<int>(count);
            fds[count++] = pollfd{readEnd.get(), POLLIN, 0};
        }
        if (wake >= 0 && !stopped) {
            wakeSlot = static_cast<int>(count);
            fds[count++] = pollfd{wake, POLLIN, 0};
        }
        if (child.exitDescriptor() >= 0) {
            fds[count++] = pollfd{child.exitDescriptor(), POLLIN, 0};
        }
        if (::poll(fds, count, wakeAt == never ? -1 : pollMilliseconds(wakeAt - now)) < 0) {
            continue; // EINTR
        }
        if (pipeSlot >= 0 && (fds[pipeSlot].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            !capture.readFrom(readEnd.get())) {
            readEnd.reset();
        }
        if (wakeSlot >= 0 && fds[wakeSlot].revents != 0) {
            stopped = true;
            child.signalGroup(SIGTERM);
            killAt = std::min(killAt, Clock::now() + CommandRunner::stopGrace);
        }
    }

    // Nobody waits for the output of a stopped run.
    const auto drainUntil = Clock::now() + drainAfterExit;
    while (!stopped && readEnd.open()) {
        const auto left = drainUntil - Clock::now();
        if (left <= Clock::duration::zero()) {
            break;
        }
        pollfd fd{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, pollMilliseconds(left));
        if (ready > 0 && !capture.readFrom(readEnd.get())) {
            readEnd.reset();
        }
    }
    waited.exitCode = child.exitCode().value_or(-1);
    return waited;
}

CommandResult execute(CommandRunner::Runs& runs, CommandRunner::Runs::Run& run, const ExecPlan& plan,
                      const std::string& cwd, double timeout, const CommandLaunch& how) {
    const Masker masker(plan.mask);
    const Shell::Environment environment = environmentFor(plan, how);
    Launch launch = launchFor(plan, environment);
    if (!how.wrapper.empty()) {
        std::vector<std::string> arguments(how.wrapper.begin() + 1, how.wrapper.end());
        arguments.push_back(std::move(launch.executable));
        arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
        launch = Launch{how.wrapper.front(), std::move(arguments)};
    }

    int wakeEnds[2];
    if (::pipe2(wakeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return cannotStart(launch.executable, std::generic_category().message(errno));
    }
    Descriptor wake(wakeEnds[0]);
    {
        std::lock_guard lock(runs.mutex);
        run.wakeWrite = wakeEnds[1];
        if (run.stopRequested) {
            return CommandResult{128 + SIGTERM, "", false};
        }
        run.started = true;
        // Under the lock, so that stopAll finds every file that exists, and nothing is
        // written after it has deleted them.
        try {
            for (const ExecPlan::File& file : plan.files) {
                writeGenerated(file);
                if (!file.keep) {
                    run.temporary.push_back(file.path);
                }
            }
        } catch (const Error& error) {
            removeFiles(run.temporary);
            return CommandResult{1, masker.mask(error.what()), false};
        }
    }

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return cannotStart(launch.executable, std::generic_category().message(errno));
    }
    Descriptor readEnd(aboveStandard(ends[0]));
    Descriptor writeEnd(aboveStandard(ends[1]));
    Descriptor nullDevice(aboveStandard(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!readEnd.open() || !writeEnd.open() || !nullDevice.open()) {
        return cannotStart(launch.executable, std::generic_category().message(errno));
    }

    Process child;
    child.executable = launch.executable;
    child.arguments = launch.arguments;
    child.environment = environment;
    child.cwd = cwd;
    child.standardInput = nullDevice.get();
    child.standardOutput = writeEnd.get();
    child.standardError = writeEnd.get();
    try {
        child.launch();
    } catch (const LaunchError& error) {
        return CommandResult{127, masker.mask("Cannot start " + launch.executable + ": " + error.reason()),
                             false};
    }
    // Only the child may hold the writing end, or end of file never comes.
    writeEnd.reset();
    nullDevice.reset();

    Capture capture(CommandRunner::outputCap + captureSlack + masker.longest());
    const Waited waited = waitFor(child, readEnd, wake.get(), timeout, capture);
    return CommandResult{waited.exitCode, finalOutput(capture.bytes(), capture.dropped(), masker),
                         waited.timedOut};
}

} // namespace

CommandRunner::CommandRunner() : runs_(std::make_shared<Runs>()) {}

CommandRunner::~CommandRunner() {
    stopAll();
}

CommandRunner::ConfinementProbe CommandRunner::confinementProbe() const {
    if (probe_) {
        return probe_;
    }
    // Read here, on the main thread, where the environment is changed if ever.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return [address = std::string(bus ? bus : "")] { return Confinement::probe(address); };
}

QCoro::Task<CommandResult> CommandRunner::run(ExecPlan plan, std::string cwd, double timeout,
                                              CommandLaunch launch) {
    // Copies only: the runner may be gone by the time the work ends.
    std::shared_ptr<Runs> runs = runs_;
    auto run = std::make_shared<Runs::Run>();
    {
        std::lock_guard lock(runs->mutex);
        runs->active.push_back(run);
    }
    auto work = [runs, run, plan = std::move(plan), cwd = std::move(cwd), timeout, how = std::move(launch)] {
        CommandResult result = execute(*runs, *run, plan, cwd, timeout, how);
        runs->finish(run);
        return result;
    };
    try {
        co_return co_await runBlocking(std::move(work));
    } catch (const std::exception& error) {
        // The pool refused the work, or it failed where nothing should: still an answer,
        // and no file left behind.
        runs->finish(run);
        co_return CommandResult{1, std::string("lirm: ") + error.what(), false};
    }
}

void CommandRunner::stopAll() {
    std::unique_lock lock(runs_->mutex);
    const std::list<std::shared_ptr<Runs::Run>> runs = runs_->active;
    for (const auto& run : runs) {
        run->stopRequested = true;
        if (run->wakeWrite >= 0) {
            const char byte = 1;
            (void)!::write(run->wakeWrite, &byte, 1);
        }
    }
    // A stopped command ends within stopGrace; the rest covers reaping and clean-up.
    const auto deadline = Clock::now() + stopGrace + std::chrono::seconds(2);
    runs_->ended.wait_until(lock, deadline, [&] {
        return std::all_of(runs.begin(), runs.end(),
                           [](const auto& run) { return run->finished || !run->started; });
    });
    // A run that could not be waited for still leaves no secret on the disk.
    for (const auto& run : runs) {
        removeFiles(run->temporary);
    }
}

} // namespace lirm
