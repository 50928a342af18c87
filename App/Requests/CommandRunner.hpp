#pragma once
// Runs the command of one exec plan inside the application, for the in-app
// command tool of AI agents, and answers what it printed, masked.
//
// A run builds the command's environment from the login environment
// (LoginShell::baseEnvironment) without the plan's `unset`, with its `env` set
// over it, with LIRM_ACTIVE, LIRM_AI and NO_COLOR "1" whatever the plan says and
// CI "1" unless already set. It writes the plan's files, runs the program found
// on that PATH (else the words through /bin/zsh -lc) in `cwd` with the time-out,
// and answers the merged standard output and error with the escape sequences
// removed and every secret of the plan's `mask` masked, always (maskOutput does
// not matter here), at most outputCap bytes of it. Files not kept are deleted
// when the run ends, whatever ended it.
//
// Generated files: a new file is created exclusively (never through a link) with
// mode 0600; an existing one is replaced only when it is a regular file whose
// first bytes, read on the descriptor that then writes it, are
// GeneratedFile::marker. A file refused ("lirm: <path> exists and was not made by
// lirm; not overwriting it.") or not writable ("lirm: Cannot write <path>:
// <why>") ends the run with exit code 1 and that message, before anything runs;
// the files already written and not kept are deleted then.
//
// run() never fails: a command that cannot start answers 127 and "Cannot start
// <program>: <why>"; a signal 128 + its number. At the time-out the command's
// process group gets SIGTERM, then SIGKILL 3 seconds later, and timedOut is true.
//
// A launch may hand in the environment the plan goes over (in place of the login
// environment) and words that run the program (a sandbox): the program found and its
// arguments follow them.
//
// Threads: run() and stopAll() on the main thread. The files, the process and
// the waiting happen in runBlocking; runs share nothing but the list that
// stopAll() walks. The object may go while runs are awaited: it stops them first.
#include "LirmIPC/IPCRecords.hpp"

#include <QCoro/QCoroTask>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct CommandResult {
    // The command's exit status; 128 + the signal number after a signal; 127
    // when it could not start; 1 when a generated file was refused or not written.
    std::int32_t exitCode = 0;
    // Standard output and error in one stream, without escape sequences, masked.
    std::string output;
    // The time-out ended the command.
    bool timedOut = false;

    bool operator==(const CommandResult&) const = default;
};

// How one run starts, where it departs from the application's own way.
struct CommandLaunch {
    // The environment the plan goes over; none: LoginShell::baseEnvironment().
    std::optional<std::map<std::string, std::string>> environment;
    // Words that run the program and its arguments, which follow them.
    std::vector<std::string> wrapper;
};

class CommandRunner {
public:
    // Why the agents' runs cannot be confined here, or none when they can; blocking (run
    // off the main thread).
    using ConfinementProbe = std::function<std::optional<std::string>()>;

    // The most bytes of output answered; the rest is dropped.
    static constexpr std::size_t outputCap = 4'000'000;
    // How long stopAll() lets a command end on SIGTERM before SIGKILL.
    static constexpr std::chrono::milliseconds stopGrace{1000};

    CommandRunner();
    // Stops the runs still going (stopAll).
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // cwd: absolute. timeout: seconds; infinite or NaN means none.
    QCoro::Task<CommandResult> run(ExecPlan plan, std::string cwd, double timeout, CommandLaunch launch = {});

    // Confinement::probe of the application's session bus, unless another was set (tests).
    ConfinementProbe confinementProbe() const;
    void setConfinementProbe(ConfinementProbe probe) { probe_ = std::move(probe); }

    // For the application's quit: ends the process group of every running command
    // (SIGTERM, SIGKILL after stopGrace), waits for those runs to end (a few
    // seconds at most) and deletes every file of theirs that is not kept. A run
    // that had not started yet starts nothing and answers 128 + SIGTERM. Blocks the
    // calling thread meanwhile. Later runs work as usual.
    void stopAll();

    // The runs going on, shared with their background work (defined in the source).
    struct Runs;

private:
    std::shared_ptr<Runs> runs_;
    ConfinementProbe probe_;
};

} // namespace lirm
