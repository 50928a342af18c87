// lirm: the command-line helper. It starts many times a minute (every shimmed
// command goes through it), so it does the least it can before it reaches the
// application or, with LIRM_BYPASS, the real program.
#include "BuildInfo.hpp"
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/ExitStatus.hpp"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace lirm;
    try {
        if (argc < 2) {
            throw UsageError("", "No command given.");
        }
        const std::string_view first = argv[1];
        if (first == "--help" || first == "-h") {
            std::fputs(helperOverview().c_str(), stdout);
            return ExitStatus::success;
        }
        if (first == "--version") {
            std::printf("lirm %s\n", BuildInfo::version);
            return ExitStatus::success;
        }
        const HelperCommand* command = findHelperCommand(first);
        if (!command) {
            throw UsageError("", (first.starts_with("-") ? "Unknown option " : "Unknown command ") +
                                     std::string(first) + ".");
        }
        ArgumentReader arguments(command->name, std::vector<std::string>(argv + 2, argv + argc));
        if (arguments.takeFlag("--help")) {
            std::fputs(helperCommandHelp(*command).c_str(), stdout);
            return ExitStatus::success;
        }
        return command->run(arguments);
    } catch (const std::exception& failure) {
        return ExitStatus::report(failure);
    }
}
