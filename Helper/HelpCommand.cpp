// lirm help [COMMAND]: the help of the helper, or of one subcommand.
#include "Helper/HelperCommand.hpp"

#include <cstdio>

namespace lirm {

namespace {

int runHelp(ArgumentReader& arguments) {
    if (arguments.atEnd()) {
        std::fputs(helperOverview().c_str(), stdout);
        return 0;
    }
    const std::string name = arguments.take();
    arguments.expectEnd();
    const HelperCommand* command = findHelperCommand(name);
    if (!command) {
        throw UsageError("", "Unknown command " + name + ".");
    }
    std::fputs(helperCommandHelp(*command).c_str(), stdout);
    return 0;
}

} // namespace

extern const HelperCommand helpCommand{
    "help",
    "Show the help of one command.",
    "lirm help [COMMAND]",
    "Without a command it shows the list of commands, as lirm --help does.\n",
    runHelp,
};

} // namespace lirm
