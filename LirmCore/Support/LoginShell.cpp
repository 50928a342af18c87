/*
 * Learns the PATH of the user's shell by running it as an interactive login shell, and builds
 * program lookup and child environments on the answer. userPATH(bool) picks the shell and hands
 * over to userPATH(shell, bool), which runs the probe, picks the marked lines out of its output,
 * adds further folders and stores the result in the single cache slot. The probe runs without the
 * cache's lock, so other threads can read the previous answer meanwhile. which (when given no
 * path) and baseEnvironment go through the same cache, so either may block for the first probe.
 */
#include "LirmCore/Support/LoginShell.hpp"

#include "LirmCore/Support/Locked.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace lirm::LoginShell {

namespace {

constexpr std::string_view pathMarker = "__LIRM_PATH__=";
constexpr std::string_view npmMarker = "__LIRM_NPM__=";
constexpr double probeTimeout = 30;
constexpr const char* fallbackShell = "/bin/sh";

// The latest probe's answer and the shell that gave it; absent until the first probe. Magic
// statics make the creation thread-safe.
struct Probed {
    std::string shell;
    std::string path;
};

Locked<std::optional<Probed>>& cache() {
    static Locked<std::optional<Probed>> value{std::nullopt};
    return value;
}

// printf with a single-quoted format, double-quoted expansions and $(…): the same text in sh,
// dash, bash, zsh, ksh and fish (which joins a quoted $PATH with colons too). zsh's own print
// would fail in every other shell and leave only the fallback PATH.
std::string probeCommand() {
    // printf reuses its format for each argument, so the two marked values land on lines of their
    // own. Without npm the second line is the bare marker, as the error text is discarded.
    return "printf '%s\\n' \"" + std::string(pathMarker) + "$PATH\" \"" + std::string(npmMarker) +
           "$(npm prefix -g 2>/dev/null)\"";
}

// Empty parts are dropped: "/a::/b:" gives "/a" and "/b". An empty PATH entry, which a shell reads
// as the working folder, therefore disappears.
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
            return Unicode::trimmedWhitespace(std::string_view(*it).substr(marker.size()));
        }
    }
    return std::nullopt;
}

// Keeps the position of an entry already listed, and with it its precedence. Duplicates that were
// in the list before are left alone.
void appendMissing(std::vector<std::string>& list, const std::string& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end()) {
        list.push_back(entry);
    }
}

bool executableFile(const std::string& path) {
    struct stat info {};
    // Folders usually carry the execute bit too, so access alone would accept one. stat follows
    // links, so a link to a program counts.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string userShell() {
    // getpwuid_r: another thread may be reading the passwd database at the same time.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no size; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // A user without a passwd entry is no error for getpwuid_r: it returns 0 and leaves found
    // null, hence both checks.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_shell) {
        return fallbackShell;
    }
    return shellOr(found->pw_shell);
}

std::string shellOr(std::string_view passwdShell) {
    const std::string shell(passwdShell);
    struct stat info {};
    if (shell.empty() || shell.front() != '/' || ::stat(shell.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || ::access(shell.c_str(), X_OK) != 0) {
        return fallbackShell;
    }
    return shell;
}

std::string userPATH(bool refresh) {
    if (!refresh) {
        if (auto cached = cache().get()) {
            return cached->path;
        }
    }
    return userPATH(userShell(), true);
}

std::string userPATH(const std::string& shell, bool refresh) {
    if (!refresh) {
        if (auto cached = cache().get(); cached && cached->shell == shell) {
            return cached->path;
        }
    }

    // Only the output counts: a start file that fails, exits or hangs still leaves a usable PATH.
    const ShellResult probe = Shell::run(shell, {"-l", "-i", "-c", probeCommand()}, std::nullopt,
                                         std::nullopt, probeTimeout, true, Shell::defaultMaxOutput);
    const auto lines = splitAt(probe.output, '\n');

    // A missing marker and an empty PATH are treated alike: both start from the fallback.
    std::string probed = lastMarked(lines, pathMarker).value_or("");
    if (probed.empty()) {
        probed = std::string(fallbackPATH);
    }

    const std::filesystem::path home = LirmPaths::home();
    std::vector<std::string> extras = {(home / ".local/bin").string(), (home / ".npm-global/bin").string(),
                                       (home / ".bun/bin").string(), (home / ".fly/bin").string()};
    // A prefix of "/usr/local" adds "/usr/local/bin". An empty one must be skipped, since joining
    // it with "bin" would give the relative entry "bin".
    if (auto npm = lastMarked(lines, npmMarker); npm && !npm->empty()) {
        extras.push_back((std::filesystem::path(*npm) / "bin").string());
    }

    // The order is the lookup priority: the shell's own entries, then the extras, then the
    // fallback. A probed "/usr/bin:/opt/x" keeps those two in front, and the fallback's "/usr/bin"
    // is not added again.
    std::vector<std::string> list = splitAt(probed, ':');
    for (const auto& extra : extras) {
        appendMissing(list, extra);
    }
    for (const auto& entry : splitAt(fallbackPATH, ':')) {
        appendMissing(list, entry);
    }

    std::string joined;
    for (const auto& entry : list) {
        if (!joined.empty()) {
            joined += ':';
        }
        joined += entry;
    }
    // Stored even when the probe gave nothing usable, so a broken start file costs the wait once
    // and not at every call. Only a refresh, or a request for a different shell, probes again.
    cache().set(Probed{shell, joined});
    return joined;
}

std::optional<std::string> cachedUserPATH() {
    if (auto cached = cache().get()) {
        return cached->path;
    }
    return std::nullopt;
}

std::optional<std::string> which(const std::string& program, const std::optional<std::string>& path) {
    if (program.find('/') != std::string::npos) {
        return executableFile(program) ? std::optional<std::string>(program) : std::nullopt;
    }
    if (program.empty()) {
        return std::nullopt;
    }
    const std::string shims = LirmPaths::shimDirectory().string();
    const std::string searchPath = path ? *path : userPATH(false);
    for (const auto& entry : splitAt(searchPath, ':')) {
        // A relative entry would make the answer depend on the application's working folder.
        if (!entry.starts_with('/') && entry != "~" && !entry.starts_with("~/")) {
            continue;
        }
        // absolute expands "~" and removes doubled or trailing separators, so "~/.lirm/bin/"
        // equals the shim folder's text. Without this skip the lookup could answer the
        // application's own shim in place of the real program. Links are not resolved for the
        // comparison.
        const std::string folder = LirmPaths::absolute(entry, "/");
        if (folder == shims) {
            continue;
        }
        // The root folder already ends in the separator; joining as usual would give "//program".
        std::string candidate = folder == "/" ? "/" + program : folder + "/" + program;
        if (executableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> baseEnvironment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        // Only the first "=" splits, so a value may contain more of them. When a name occurs
        // twice, emplace keeps the first.
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    // Assigned, so it replaces the inherited PATH, whereas emplace below only fills gaps: an
    // inherited "LANG=" counts as present and stays empty.
    environment["PATH"] = userPATH(false);
    environment.emplace("TERM", "xterm-256color");
    environment.emplace("LANG", "en_US.UTF-8");
    return environment;
}

} // namespace lirm::LoginShell
