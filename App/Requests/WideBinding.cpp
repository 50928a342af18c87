/*
 * Recognizes a binding that would cover the user's home folder and puts it to the user. isWide()
 * compares the spellings of the folder with those of the home folder, and approve() asks through
 * ToolApproval. approve() does not check the target itself, so a caller decides with isWide()
 * first and stores the binding only after approve() has returned.
 */
#include "App/Requests/WideBinding.hpp"

#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <filesystem>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

namespace lirm::WideBinding {

namespace {

// The standard form and, where the path exists, the real path.
std::vector<std::string> spellings(std::string_view path) {
    std::vector<std::string> forms{FolderBindings::normalizedPath(path)};
    std::error_code error;
    // With an error code, a path that does not exist is reported instead of thrown, and only the
    // standard form is compared.
    const std::filesystem::path real = std::filesystem::canonical(std::string(path), error);
    if (!error && real.string() != forms.front()) {
        forms.push_back(real.string());
    }
    return forms;
}

// The settings an approval shows, each line escaped, since values come from the agent.
std::string shownContent(const FolderConfig& config) {
    std::istringstream lines(config.serialized());
    std::string shown;
    for (std::string line; std::getline(lines, line);) {
        shown += "\n" + AgentText::escaped(line);
    }
    return shown;
}

} // namespace

bool isWide(std::string_view folder) {
    if (folder == FolderOperations::global) {
        return true;
    }
    const std::vector<std::string> homes = spellings(LirmPaths::home().string());
    for (const std::string& form : spellings(folder)) {
        // The root needs its own test: the prefix built below would be "//", which a normalized
        // home path does not start with.
        if (form == "/") {
            return true;
        }
        for (const std::string& home : homes) {
            // The added "/" stops a match in the middle of a name: for the home "/home/user",
            // "/home" is wide but "/home/us" is not.
            if (home == form || home.starts_with(form + "/")) {
                return true;
            }
        }
    }
    return false;
}

// Taken by value, the target and settings live in the coroutine while the question is open. The
// hub is only referred to and must outlive the wait.
QCoro::Task<void> approve(AppServices& hub, std::string target, FolderConfig config, RequestContext context) {
    if (target == FolderOperations::global) {
        co_await ToolApproval::ask(hub, "Change the global binding",
                                   "Every folder without a binding of its own will use these settings:" +
                                       shownContent(config),
                                   std::move(context));
        co_return;
    }
    const std::string shown = AgentText::escaped(LirmPaths::tilde(target));
    co_await ToolApproval::ask(hub, "Change the binding of " + shown,
                               "Every folder in " + shown +
                                   ", your home folder included, will use these settings unless a folder "
                                   "has a binding of its own:" +
                                   shownContent(config),
                               std::move(context));
}

} // namespace lirm::WideBinding
