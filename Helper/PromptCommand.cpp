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
    std::optional<IPCClient> client = AppConnection::connectIfRunning();
    if (!client) {
        return 0;
    }
    JSONValue::Object params{{"cwd", HelperEnvironment::workingFolder()}};
    if (tools) {
        params.emplace("tools", *tools);
    }
    if (auto session = HelperEnvironment::session()) {
        params.emplace("session", *session);
    }
    printAnswerText(client->call(IPCMethod::prompt, JSONValue(std::move(params)), HelperTimeouts::prompt),
                    "text");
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
