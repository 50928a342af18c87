// lirm prompt [--tools a,b]: the accounts chosen for this folder, for a shell
// prompt. A prompt must never hang or nag: with the application down it prints
// nothing at once, and it never starts the application.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"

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
    const std::optional<AppConnection::FirstCall> first =
        AppConnection::callIfRunning(IPCMethod::prompt, JSONValue(std::move(params)), HelperTimeouts::prompt);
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
