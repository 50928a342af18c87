/*
 * Prints the failure's message, then picks the exit code from the exception's dynamic type: a
 * usage error first, then two particular IPC failures, and the general code for the rest.
 */
#include "Helper/Support/ExitStatus.hpp"

#include "Helper/HelperCommand.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <cstdio>

namespace lirm::ExitStatus {

int report(const std::exception& failure) {
    std::fprintf(stderr, "lirm: %s\n", failure.what());
    if (const auto* usage = dynamic_cast<const UsageError*>(&failure)) {
        if (const HelperCommand* command = findHelperCommand(usage->command())) {
            std::fprintf(stderr, "Usage: %.*s\nRun 'lirm help %.*s' for details.\n",
                         int(command->usage.size()), command->usage.data(), int(command->name.size()),
                         command->name.data());
        } else {
            std::fputs("Run 'lirm --help' for the list of commands.\n", stderr);
        }
        return ExitStatus::usage;
    }
    if (const auto* ipc = dynamic_cast<const IPCError*>(&failure)) {
        if (ipc->kind() == IPCError::Kind::notRunning) {
            return ExitStatus::notRunning;
        }
        // Only this one code counts as a denial; other errors the application answers with fall
        // through to the general failure code.
        if (ipc->kind() == IPCError::Kind::remote && ipc->code() == IPCErrorBody::denied) {
            return ExitStatus::denied;
        }
    }
    return ExitStatus::failure;
}

} // namespace lirm::ExitStatus
