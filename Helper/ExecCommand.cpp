// lirm exec BINARY [--account REF]... [--varset NAME]... -- [ARGS...]: the form the
// shim scripts use. With LIRM_BYPASS=1 the real program runs at once, in place of
// the helper, without the application.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/ExecFlow.hpp"
#include "Helper/Support/ExitStatus.hpp"
#include "Helper/Support/ProgramSearch.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

// Turns the words after "lirm exec" into one run of a tool. runExec takes the tool's name, then
// the choices, then the tool's own words, in that order because each step consumes from the same
// reader. It then either hands an ExecRequest to ExecFlow::execute or, when bypassed, goes through
// runDirectly, which replaces this process and comes back only with an error status.
extern char** environ;

namespace lirm {

namespace {

// Only the exact value "1" counts; unset, empty, "0" or "true" all take the normal way.
bool bypassed() {
    const char* value = std::getenv(std::string(LirmPaths::bypassEnv()).c_str());
    return value && std::strcmp(value, "1") == 0;
}

int runDirectly(const std::string& binary, const std::vector<std::string>& args) {
    const char* path = std::getenv("PATH");
    const std::optional<std::string> program =
        ProgramSearch::find(binary, path ? std::optional<std::string>(path) : std::nullopt);
    if (!program) {
        std::fprintf(stderr, "lirm: %s: command not found\n", binary.c_str());
        return ExitStatus::notFound;
    }
    std::vector<std::string> words{binary};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers reach into the strings of words, so words must not change or go away before
    // execve.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // A successful execve discards whatever stdio still buffers.
    std::fflush(stdout);
    ::execve(program->c_str(), argv.data(), environ);
    if (errno == ENOEXEC) {
        // A script without a "#!" line runs under the shell, as in execvp.
        std::vector<char*> shell{const_cast<char*>("sh"), const_cast<char*>(program->c_str())};
        // Skips the tool's name, whose place the script's path takes, and copies the closing null:
        // "tool a" becomes sh, /path/tool, a, null.
        shell.insert(shell.end(), argv.begin() + 1, argv.end());
        ::execve("/bin/sh", shell.data(), environ);
    }
    // Saved first, since fprintf may change errno.
    const int error = errno;
    std::fprintf(stderr, "lirm: Cannot run %s: %s\n", program->c_str(), std::strerror(error));
    // ENOENT is still possible after the search: the file can vanish meanwhile, or the interpreter
    // in its "#!" line can be missing.
    return error == ENOENT ? ExitStatus::notFound : ExitStatus::cannotRun;
}

int runExec(ArgumentReader& arguments) {
    if (arguments.atEnd() || arguments.atOption()) {
        arguments.fail("Name the tool to run.");
    }
    std::string binary = arguments.take();
    // Read even when bypassed, so that args holds only the tool's words; the choices are then
    // dropped.
    ExecFlow::Choices choices = ExecFlow::readChoices(arguments);
    std::vector<std::string> args = arguments.rest();
    if (bypassed()) {
        return runDirectly(binary, args);
    }
    ExecRequest request;
    request.binary = binary;
    request.argv.push_back(binary);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.accounts = std::move(choices.accounts);
    request.varsets = std::move(choices.varsets);
    request.caller = Caller::shim;
    return ExecFlow::execute(std::move(request));
}

} // namespace

extern const HelperCommand execCommand{
    "exec",
    "Run a tool the way its shim does, with the accounts that apply here.",
    "lirm exec BINARY [--account REF]... [--varset NAME]... -- [ARGS...]",
    R"(Runs BINARY, found on PATH without Lirm's shim folder, with the account of each
tool and the variables that apply in this folder. The command's own choices come
first, then the terminal's (lirm use), then the folder's and the global binding.
Shim scripts call this form.

  --account REF   Use this account: platform/name, a name or an alias, with
                  :KIND added for a credential kind. May be repeated.
  --varset NAME   Add the variables of this variable set. May be repeated.

With LIRM_BYPASS=1 the tool runs at once, without asking the Lirm app.
The exit code is the tool's own.
)",
    runExec,
};

} // namespace lirm
