/*
 * Adapts an install command to what the machine offers. reliable() finds out once whether Homebrew
 * is there and passes the answer to adjusted(). That puts nodeLeadIn before npm and npx commands
 * when npm is absent, adds privatePrefix to global installs when the global folder is not
 * writable, and swaps a brew command for another when Homebrew is absent. If no way is left, an
 * InstallCommandError carries the text for the user.
 */
#include "LirmCore/Tools/InstallCommand.hpp"

#include <algorithm>

namespace lirm::InstallCommand {

std::string needsNodeMessage() {
    return "This tool installs with npm, which needs Node.js. Install Node.js from " + std::string(nodeSite) +
           " (or Homebrew from " + std::string(homebrewSite) + "), then try again.";
}

std::string needsHomebrewMessage() {
    return "This tool installs with Homebrew. Install Homebrew from " + std::string(homebrewSite) +
           ", then try again.";
}

// Splits at spaces; the end > start test drops the empty words that repeated spaces would give,
// and min() turns npos into the end of the text.
std::vector<std::string> words(std::string_view command) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < command.size()) {
        const std::size_t end = std::min(command.find(' ', start), command.size());
        if (end > start) {
            found.emplace_back(command.substr(start, end - start));
        }
        start = end + 1;
    }
    return found;
}

namespace {

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// A command that names its own --prefix is excluded, in the --prefix=dir form too, since the whole
// text is searched.
bool isGlobalInstall(const std::string& command, const std::vector<std::string>& list) {
    return list.size() >= 2 && (list[1] == "install" || list[1] == "i") &&
           (contains(list, "-g") || contains(list, "--global")) &&
           command.find("--prefix") == std::string::npos;
}

// `command` has a word; `homebrew` was asked once for the whole adjustment.
std::string adjusted(const std::string& command, bool homebrew, const Machine& machine) {
    const std::vector<std::string> list = words(command);
    const std::string& first = list.front();
    if (first == "npm" || first == "npx") {
        std::string leadIn;
        if (!machine.shellHas("npm")) {
            if (!homebrew) {
                throw InstallCommandError(needsNodeMessage());
            }
            leadIn = nodeLeadIn;
        }
        std::string result = command;
        if (isGlobalInstall(command, list) && !machine.npmGlobalWritable()) {
            result += privatePrefix;
        }
        return leadIn + result;
    }
    if (first == "brew" && !homebrew) {
        const std::optional<std::string> instead =
            machine.withoutHomebrew ? machine.withoutHomebrew(command) : std::nullopt;
        // Never a second Homebrew command, so the adjustment ends here.
        if (!instead || words(*instead).empty() || words(*instead).front() == "brew") {
            throw InstallCommandError(needsHomebrewMessage());
        }
        // Recurses at most once, since the replacement does not start with brew; an npm
        // replacement still gets the npm checks.
        return adjusted(*instead, homebrew, machine);
    }
    return command;
}

} // namespace

std::string reliable(const std::string& command, const Machine& machine) {
    if (words(command).empty()) {
        return command;
    }
    const bool homebrew = machine.homebrewOnPATH() || machine.shellHas("brew");
    return adjusted(command, homebrew, machine);
}

} // namespace lirm::InstallCommand
