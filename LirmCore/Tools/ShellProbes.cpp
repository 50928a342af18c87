/*
 * Sends small scripts to the user's login shell and reads the answers out of whatever it prints.
 * The probes launch through probe() and pass the text to helpers that need no shell: lastMarked
 * picks the marked line, then prefixWritable or pathListContains judges its value. machine() hands
 * the probes over as callbacks, so building it starts no shell; calling one of them does.
 */
#include "LirmCore/Tools/ShellProbes.hpp"

#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lirm::ShellProbes {

namespace {

namespace fs = std::filesystem;

std::string probe(const std::string& script, double timeout) {
    return Shell::run(Shell::loginShellPath, {"-lic", script}, std::nullopt, std::nullopt, timeout, true,
                      Shell::defaultMaxOutput)
        .output;
}

std::string_view trimmedSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

std::optional<std::string> lastMarked(std::string_view output, std::string_view marker) {
    std::optional<std::string> found;
    std::size_t start = 0;
    while (start < output.size()) {
        // With no line feed left, find gives npos and the minimum becomes the text's size, so an
        // unterminated last line is still read and start then passes the end.
        const std::size_t end = std::min(output.find('\n', start), output.size());
        const std::string_view line = output.substr(start, end - start);
        if (!line.empty() && line.starts_with(marker)) {
            found = std::string(line.substr(marker.size()));
        }
        start = end + 1;
    }
    return found;
}

bool prefixWritable(std::string_view printed) {
    const std::string_view prefix = trimmedSpacesAndTabs(printed);
    if (prefix.empty()) {
        return true;
    }
    const fs::path root(prefix);
    const fs::path modules = root / "lib/node_modules";
    std::error_code error;
    // exists() with an error code answers false instead of throwing, so a modules folder that
    // cannot be examined also falls back to the prefix.
    const fs::path& tested = fs::exists(modules, error) ? modules : root;
    return ::access(tested.c_str(), W_OK) == 0;
}

bool pathListContains(std::string_view list, std::string_view folder) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        // An empty folder matches nothing, even in a list such as "/a::/b".
        if (!entry.empty() && entry == folder) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool shellHas(const std::string& command) {
    // Quoted although the callers pass fixed names: the script is shell text.
    const std::string script = "whence " + Shell::quote(command) + " >/dev/null 2>&1 && print __HAS__";
    // Searched anywhere, not through lastMarked: start files may leave text without a line feed in
    // front of the marker.
    return probe(script, shellHasTimeout).find("__HAS__") != std::string::npos;
}

bool npmGlobalWritable() {
    // When npm fails, the line is a bare "__PREFIX__=", and prefixWritable answers true for the
    // empty rest.
    const auto prefix = lastMarked(
        probe("print -r -- \"__PREFIX__=$(npm prefix -g 2>/dev/null)\"", npmPrefixTimeout), "__PREFIX__=");
    return !prefix || prefixWritable(*prefix);
}

bool shellPATHContains(const std::string& folder) {
    const auto path = lastMarked(probe("print -r -- \"__P__=$PATH\"", pathTimeout), "__P__=");
    return !path || pathListContains(*path, folder);
}

InstallCommand::Machine machine() {
    return InstallCommand::Machine{
        [] { return LoginShell::which("brew", LoginShell::userPATH(true)).has_value(); },
        [](const std::string& command) { return shellHas(command); },
        [] { return npmGlobalWritable(); },
        [](const std::string& command) { return ToolCatalog::withoutHomebrew(command); },
    };
}

} // namespace lirm::ShellProbes
