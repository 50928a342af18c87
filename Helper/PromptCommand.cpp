// lirm prompt [--tools a,b]: the accounts chosen for this folder, for a shell
// prompt. A prompt must never hang or nag: with the application down it prints
// nothing at once, with the application slow or busy (or gone meanwhile) it prints
// nothing once its own time is up, and it never starts the application.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <csignal>

#include <sys/time.h>
#include <unistd.h>

namespace lirm {

namespace {

int runPrompt(ArgumentReader& arguments) {
    std::optional<std::string> tools;
    while (!arguments.atEnd()) {
        if (auto value = arguments.takeValue("--tools")) {
            tools = *value;
        } else {
            arguments.expectEnd();
        }
    }
    std::string cwd;
    try {
        cwd = HelperEnvironment::workingFolder();
    } catch (const Error&) {
        // Said only to a running application's prompt, never with it down.
        if (!AppConnection::connectIfRunning()) {
            return 0;
        }
        throw;
    }
    JSONValue::Object params{{"cwd", cwd}};
    if (tools) {
        params.emplace("tools", *tools);
    }
    if (auto session = HelperEnvironment::session()) {
        params.emplace("session", *session);
    }
    // Whatever the wait is in (a connect to a listener that accepts nothing waits
    // without limit), the prompt ends quietly when its time is up.
    std::signal(SIGALRM, [](int) { ::_exit(0); });
    const auto whole = static_cast<suseconds_t>(HelperTimeouts::prompt * 1'000'000);
    itimerval timer{{0, 0}, {static_cast<time_t>(whole / 1'000'000), whole % 1'000'000}};
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    std::optional<AppConnection::FirstCall> first;
    try {
        first = AppConnection::callIfRunning(IPCMethod::prompt, JSONValue(std::move(params)),
                                             HelperTimeouts::prompt);
    } catch (const IPCError& error) {
        // Slow, busy or gone: a prompt says nothing rather than an error on every line.
        // A wrong token or a refused request is still told: those need the user.
        const bool busy = error.kind() == IPCError::Kind::remote && error.code() == IPCErrorBody::busy;
        if (busy || error.kind() == IPCError::Kind::timeout || error.kind() == IPCError::Kind::closed ||
            error.kind() == IPCError::Kind::notRunning) {
            return 0;
        }
        throw;
    }
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    if (first) {
        printAnswerText(first->answer, "text");
    }
    return 0;
}

} // namespace

extern const HelperCommand promptCommand{
    "prompt",
    "Print the accounts chosen for this folder, for a shell prompt.",
    "lirm prompt [--tools TOOL,TOOL...]",
    R"(Prints the accounts that this folder, this terminal or a command chose (not
the defaults or the global binding), as tool:account words: gh:work
wrangler:client-a. Prints nothing when the Lirm app is not running.

  --tools TOOL,...   Only these tools.

For zsh: setopt PROMPT_SUBST; RPROMPT='%F{8}$(lirm prompt)%f'
)",
    runPrompt,
};

} // namespace lirm
