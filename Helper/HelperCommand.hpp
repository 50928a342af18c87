#pragma once
// The helper's subcommands, one file each: the word, the texts of the help, and
// the function that runs it with the words after the subcommand. The function
// answers the exit code; failures are thrown and reported by main.
#include "Helper/Support/Arguments.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <span>
#include <string_view>

namespace lirm {

struct HelperCommand {
    std::string_view name;
    std::string_view summary; // one line for "lirm --help"
    std::string_view usage;   // the synopsis, one "lirm ..." line per form
    std::string_view details; // what "lirm help NAME" shows below the synopsis
    int (*run)(ArgumentReader& arguments);
};

// Every subcommand, in the order of the help.
std::span<const HelperCommand* const> helperCommands();
const HelperCommand* findHelperCommand(std::string_view name);

// The text of "lirm --help", and of "lirm help NAME".
std::string helperOverview();
std::string helperCommandHelp(const HelperCommand& command);

// Prints the text under key of an answer, with a final line feed; an empty or
// missing text prints nothing.
void printAnswerText(const JSONValue& answer, std::string_view key);

} // namespace lirm
