// lirm run [--account REF]... [--varset NAME]... -- COMMAND [ARGS...]: any command,
// with every account and variable that applies in the working folder.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/ExecFlow.hpp"

namespace lirm {

namespace {

// Builds an ExecRequest from the choices and the command after them, and leaves the run and its
// exit code to ExecFlow::execute. The choices must be read first, since rest() takes what they
// leave. Unlike runExec, it sets no separate binary, marks the caller as the user and does not
// look at the bypass variable.
int runRun(ArgumentReader& arguments) {
    ExecFlow::Choices choices = ExecFlow::readChoices(arguments);
    std::vector<std::string> command = arguments.rest();
    // Catches both a missing command and an empty first word, as in: lirm run -- "". The test for
    // an empty list comes first because front() needs an element.
    if (command.empty() || command.front().empty()) {
        arguments.fail("Name the command to run.");
    }
    ExecRequest request;
    request.argv = std::move(command);
    request.accounts = std::move(choices.accounts);
    request.varsets = std::move(choices.varsets);
    request.caller = Caller::user;
    return ExecFlow::execute(std::move(request));
}

} // namespace

extern const HelperCommand runCommand{
    "run",
    "Run a command with the accounts and variables that apply here.",
    "lirm run [--account REF]... [--varset NAME]... -- COMMAND [ARGS...]",
    R"(Runs COMMAND with the account of every tool and the variables that apply in
this folder: the command's own choices first, then the terminal's (lirm use),
then the folder's and the global binding.

  --account REF   Use this account: platform/name, a name or an alias, with
                  :KIND added for a credential kind. May be repeated.
  --varset NAME   Add the variables of this variable set. May be repeated.

The exit code is the command's own.
Example: lirm run --account cloudflare/main -- wrangler deploy
)",
    runRun,
};

} // namespace lirm
