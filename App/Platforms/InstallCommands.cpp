/*
 * Turns slow login-shell questions into awaitable tasks and words the outcome of an install. The
 * command adjustment passes its failure on as a ServiceError, while the three probes go through
 * answer(), which replaces a failure with a fixed reply. The remaining functions are pure: they
 * judge an exit code and build the text for it.
 */
#include "App/Platforms/InstallCommands.hpp"

#include "App/Model/RunInBackground.hpp"
#include "App/Model/ServiceError.hpp"
#include "LirmCore/Tools/InstallCommand.hpp"
#include "LirmCore/Tools/ShellProbes.hpp"

#include <exception>
#include <utility>

namespace lirm::InstallCommands {

std::string failedJobMessage(std::optional<std::int32_t> exitCode) {
    const std::string code = exitCode ? std::to_string(*exitCode) : "?";
    return "The install failed (exit " + code + "). The terminal tab shows why.";
}

std::string notFoundJobMessage(const std::string& binary) {
    return "The install finished, but " + binary + " was not found. Open a new terminal and run: which " + binary;
}

bool counted(bool foundBefore, bool foundAfter, std::optional<std::int32_t> exitCode) {
    if (!foundAfter) {
        return false;
    }
    // A CLI present before and after an exit with 1 does not count; one missing before and found
    // after the same exit does.
    return !foundBefore || (exitCode && *exitCode == 0);
}

std::string exitNote(std::optional<std::int32_t> exitCode) {
    if (!exitCode) {
        return " (the installer ended without an exit code)";
    }
    if (*exitCode == 0) {
        return "";
    }
    return " (the installer exited with " + std::to_string(*exitCode) + ")";
}

QCoro::Task<std::string> reliableInstallCommand(std::string command) {
    auto adjust = [command = std::move(command)] {
        try {
            return InstallCommand::reliable(command, ShellProbes::machine());
        } catch (const InstallCommand::InstallCommandError& error) {
            throw ServiceError::invalid(error.what());
        }
    };
    co_return co_await runBlocking(std::move(adjust));
}

namespace {

// A pool that refused the work is as good as a shell that printed nothing.
template <class F> QCoro::Task<bool> answer(F ask, bool otherwise) {
    try {
        // Awaited inside the try, because a task merely returned would throw outside it.
        co_return co_await runBlocking(std::move(ask));
    } catch (const std::exception&) {
        co_return otherwise;
    }
}

} // namespace

QCoro::Task<bool> shellHas(std::string command) {
    auto ask = [command = std::move(command)] { return ShellProbes::shellHas(command); };
    // The closure owns the command, and answer takes the closure by value, so nothing refers to
    // this call's arguments once it has returned.
    return answer(std::move(ask), false);
}

QCoro::Task<bool> npmGlobalWritable() {
    auto ask = [] { return ShellProbes::npmGlobalWritable(); };
    return answer(std::move(ask), true);
}

QCoro::Task<bool> shellPATHContains(std::string folder) {
    auto ask = [folder = std::move(folder)] { return ShellProbes::shellPATHContains(folder); };
    // finishInstall shows its PATH tip on false, so a failed probe gives no tip.
    return answer(std::move(ask), true);
}

} // namespace lirm::InstallCommands
