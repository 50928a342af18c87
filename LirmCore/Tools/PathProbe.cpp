#include "LirmCore/Tools/PathProbe.hpp"

#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Tools/TrimmedText.hpp"

#include <algorithm>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm {

namespace {

constexpr std::string_view pathMarker = "__LIRM_PATH__=";
constexpr std::string_view npmMarker = "__LIRM_NPM__=";
constexpr const char* fallbackShell = "/bin/sh";

// printf with a single-quoted format, double-quoted expansions and $(…): the same text in sh,
// dash, bash, zsh, ksh and fish (which joins a quoted $PATH with colons too). zsh's own print
// would fail in every other shell and leave only the fallback PATH.
std::string probeCommand() {
    return "printf '%s\\n' \"" + std::string(pathMarker) + "$PATH\" \"" + std::string(npmMarker) +
           "$(npm prefix -g 2>/dev/null)\"";
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The start files may print lines of their own, markers included; the probe prints last.
std::optional<std::string> lastMarked(const std::vector<std::string>& lines, std::string_view marker) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->starts_with(marker)) {
            return TrimmedText::of(std::string_view(*it).substr(marker.size()));
        }
    }
    return std::nullopt;
}

void appendMissing(std::vector<std::string>& list, const std::string& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) {
        list.push_back(entry);
    }
}

} // namespace

PathProbe::PathProbe(std::string shell) : shell_(std::move(shell)) {}

std::string PathProbe::path(bool refresh) {
    if (!refresh) {
        if (auto cached = cache_.get()) {
            return *cached;
        }
    }
    // Only the output counts: a start file that fails, exits or hangs still leaves a usable PATH.
    const ShellResult probe =
        Shell::run(shell_, arguments(), std::nullopt, std::nullopt, timeout, true, Shell::defaultMaxOutput);
    std::string found = parse(probe.output, LirmPaths::home());
    cache_.set(found);
    return found;
}

PathProbe& PathProbe::user() {
    static PathProbe probe(userShell());
    return probe;
}

std::string PathProbe::userShell() {
    // getpwuid_r: another thread may be reading the passwd database at the same time.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_shell) {
        return fallbackShell;
    }
    return shellOr(found->pw_shell);
}

std::string PathProbe::shellOr(std::string_view passwdShell) {
    const std::string shell(passwdShell);
    struct stat info {};
    if (shell.empty() || shell.front() != '/' || ::stat(shell.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || ::access(shell.c_str(), X_OK) != 0) {
        return fallbackShell;
    }
    return shell;
}

std::vector<std::string> PathProbe::arguments() {
    return {"-l", "-i", "-c", probeCommand()};
}

std::string PathProbe::parse(std::string_view output, const std::filesystem::path& home) {
    const auto lines = splitAt(output, '\n');

    std::string probed = lastMarked(lines, pathMarker).value_or("");
    if (probed.empty()) {
        probed = std::string(LoginShell::fallbackPATH);
    }

    std::vector<std::string> extras = {(home / ".local/bin").string(), (home / ".npm-global/bin").string(),
                                       (home / ".bun/bin").string()};
    if (auto npm = lastMarked(lines, npmMarker); npm && !npm->empty()) {
        extras.push_back((std::filesystem::path(*npm) / "bin").string());
    }

    std::vector<std::string> list = splitAt(probed, ':');
    for (const auto& extra : extras) {
        appendMissing(list, extra);
    }
    for (const auto& entry : splitAt(LoginShell::fallbackPATH, ':')) {
        appendMissing(list, entry);
    }

    std::string joined;
    for (const auto& entry : list) {
        if (!joined.empty()) {
            joined += ':';
        }
        joined += entry;
    }
    return joined;
}

} // namespace lirm
