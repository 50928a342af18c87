/*
 * Keeps the table of subcommands and builds the help texts from it. Each command is defined in its
 * own file and reached here by address, so the list, the lookup by name and the overview all walk
 * the same array and cannot disagree. A new subcommand needs both a declaration and an entry in
 * the array.
 */
#include "Helper/HelperCommand.hpp"

#include "BuildInfo.hpp"

#include <array>
#include <cstdio>

namespace lirm {

extern const HelperCommand runCommand;
extern const HelperCommand execCommand;
extern const HelperCommand useCommand;
extern const HelperCommand whyCommand;
extern const HelperCommand whereCommand;
extern const HelperCommand statusCommand;
extern const HelperCommand scanCommand;
extern const HelperCommand bindCommand;
extern const HelperCommand promptCommand;
extern const HelperCommand mcpCommand;
extern const HelperCommand helpCommand;

namespace {

// The order here is the order of the help. The size must match the entries: a larger number would
// leave null pointers at the end, which the loops below dereference. Addresses are constants, so
// the table is ready before any code runs.
constexpr std::array<const HelperCommand*, 11> commands{
    &runCommand,  &execCommand, &useCommand,    &whyCommand, &whereCommand, &statusCommand,
    &scanCommand, &bindCommand, &promptCommand, &mcpCommand, &helpCommand};

constexpr std::string_view overviewTail = R"(
Options:
  --help       Show this help.
  --version    Show the version.

Environment:
  LIRM_SESSION   The terminal whose own choices apply (set in Lirm's terminals).
  LIRM_AI        When set (to anything but 0), every request speaks for an AI
                 agent: output is masked and the accounts' AI rules apply.
  LIRM_BYPASS    When 1, "lirm exec" runs the tool at once, without Lirm.
  LIRM_HOME      Keep Lirm's data in this folder instead of the usual one.

Exit codes:
  0     Success. run and exec end with the command's own exit code
        (128 + the signal number when a signal ended it).
  1     Any other failure.
  2     The command line is wrong.
  69    The Lirm app is not running and could not be started.
  77    Denied by a policy or by the user, or cancelled.
  126   The command was found but could not be started.
  127   The command was not found.
)";

} // namespace

std::span<const HelperCommand* const> helperCommands() {
    return commands;
}

// Compares whole names, case included; an unknown name gives null, which the caller must check.
const HelperCommand* findHelperCommand(std::string_view name) {
    for (const HelperCommand* command : commands) {
        if (command->name == name) {
            return command;
        }
    }
    return nullptr;
}

std::string helperOverview() {
    std::string out = "lirm " + std::string(BuildInfo::version) +
                      ": runs command-line tools with the accounts and variables Lirm\n"
                      "binds to each folder, and asks the Lirm app about them.\n\n"
                      "Usage: lirm COMMAND [ARGUMENTS...]\n\nCommands:\n";
    for (const HelperCommand* command : commands) {
        std::string name(command->name);
        // Pads the name to ten characters so the summaries line up: "exec" gets six spaces. A name
        // longer than ten would be cut, and one of exactly ten would touch its summary.
        name.resize(10, ' ');
        out += "  " + name + std::string(command->summary) + "\n";
    }
    out += overviewTail;
    return out;
}

// Adds no line feed at the end, so details must bring its own.
std::string helperCommandHelp(const HelperCommand& command) {
    return "Usage: " + std::string(command.usage) + "\n\n" + std::string(command.summary) + "\n\n" +
           std::string(command.details);
}

void printAnswerText(const JSONValue& answer, std::string_view key) {
    std::optional<JSONValue> value = answer[key];
    std::optional<std::string> text = value ? value->stringValue() : std::nullopt;
    if (text && !text->empty()) {
        // Written by size, so a null byte inside the text does not end the output early.
        std::fwrite(text->data(), 1, text->size(), stdout);
        std::fputc('\n', stdout);
    }
}

} // namespace lirm
