#pragma once
// Running the command of a plan as the helper's child, in the helper's own process
// group so that it keeps the terminal (it can read it, and Ctrl-C and Ctrl-Z reach
// it directly).
//
// PlanSignals covers the span from the first generated file to the last one
// deleted. SIGINT and SIGQUIT never end the helper there: the terminal sends them
// to the command as well, which decides. SIGTERM and SIGHUP are passed on to the
// command while it runs. Any of the four that arrives before the command starts
// is kept in pending(), and the run stops without starting it. SIGPIPE is ignored,
// so a vanished reader of the masked output cannot end the helper before its
// clean-up. A signal that whoever started the helper set to be ignored (nohup, a
// background job) stays ignored, for the helper and the command alike: the command
// starts with the dispositions and the signal mask the helper was started with.
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Support/Error.hpp"

#include <optional>
#include <string>
#include <vector>

#include <signal.h>

namespace lirm {

class PlanSignals {
public:
    PlanSignals();
    ~PlanSignals();
    PlanSignals(const PlanSignals&) = delete;
    PlanSignals& operator=(const PlanSignals&) = delete;

    // The first signal that came while no command ran; 0 when none.
    int pending() const;

private:
    struct sigaction saved_[5];
};

// The program could not be started. errorNumber is the reason (errno).
class LaunchFailure : public Error {
public:
    LaunchFailure(const std::string& program, int errorNumber);
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

namespace ChildProcess {

// Starts program with argv and exactly the environment (NAME=VALUE entries) and
// waits for it. With a masker, its standard output and error each go through a
// pipe of their own and a StreamMasker of their own before they reach the
// helper's; otherwise they are the helper's. Answers the exit status, or 128 +
// the signal number when a signal ended it; when one of PlanSignals' signals came
// before the start, nothing starts and the answer is 128 + that signal. Throws
// LaunchFailure.
int run(const std::string& program, const std::vector<std::string>& argv,
        const std::vector<std::string>& environment, const std::optional<Masker>& masker);

} // namespace ChildProcess

} // namespace lirm
