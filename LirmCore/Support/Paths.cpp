/*
 * Works out the application's file locations as text from environment variables, with the passwd
 * entry as the fallback for the home folder. Most locations hang off support() or home(), and
 * isolated() decides for the shim folder, start files, log and defaults whether they move below
 * support(). standardForm tidies the values that come from outside, which is what lets callers
 * compare paths as plain text. Nothing here creates a folder or checks that a location exists.
 */
#include "LirmCore/Support/Paths.hpp"

#include "BuildInfo.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace lirm::LirmPaths {

namespace {

namespace fs = std::filesystem;

// Unset and empty look the same to callers. The view points into the process environment, so it
// must be used before that variable is changed.
std::string_view envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// Purely lexical, so that a path that does not exist yet can be shown and
// compared; symbolic links are left for the file system to follow.
std::string standardForm(std::string_view path) {
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    size_t pos = 0;
    // "/a/./b//../c/" becomes "/a/c": empty and "." parts are skipped, and ".." takes "b" away
    // again.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        std::string_view part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." that has nothing to remove is dropped at the root ("/../a" gives "/a") but
            // kept in a relative path, where "../../a" must stay as it is.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    // Only a relative path can end up empty here, such as "a/.."; a rooted one still has its "/".
    if (out.empty()) {
        out = ".";
    }
    return out;
}

std::string passwdHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The first size is only a hint, so the buffer doubles while the entry does not fit. Other
    // failures leave found null and end in "/".
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found && found->pw_dir && found->pw_dir[0] == '/') {
        return standardForm(found->pw_dir);
    }
    return "/";
}

std::string homeText() {
    std::string_view value = envValue("HOME");
    // A relative HOME would make every location depend on the working folder.
    if (!value.empty() && value.front() == '/') {
        return standardForm(value);
    }
    return passwdHome();
}

// "~" alone or before "/" only; "~name" is an ordinary file name here.
std::string expandTilde(std::string_view path) {
    if (path == "~" || path.starts_with("~/")) {
        // With "/" as home, "~/x" becomes "//x"; absolute passes its result through standardForm,
        // which removes the doubled separator.
        return homeText() + std::string(path.substr(1));
    }
    return std::string(path);
}

std::string currentFolder() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        // ERANGE means only that the buffer is too small. Any other error, such as a deleted
        // working folder, would not go away by retrying.
        if (errno != ERANGE) {
            throw Error("Cannot read the current folder: " + std::generic_category().message(errno));
        }
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The XDG rule: an unset, empty or relative value is ignored.
fs::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
    std::string_view value = envValue(variable);
    if (!value.empty() && value.front() == '/') {
        return standardForm(value);
    }
    return fs::path(homeText()) / fallbackBelowHome;
}

void checkAccountComponent(std::string_view text) {
    bool bad = text.empty();
    size_t pos = 0;
    while (!bad && pos <= text.size()) {
        size_t end = text.find('/', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view part = text.substr(pos, end - pos);
        // Only whole parts count: "a/../b" is refused, while "a..b" and "a/b" pass.
        bad = part == "." || part == "..";
        pos = end + 1;
    }
    if (bad) {
        throw Error("Not a valid account folder name: \"" + std::string(text) + "\"");
    }
}

} // namespace

fs::path home() {
    return homeText();
}

bool isolated() {
    return !envValue("LIRM_HOME").empty();
}

fs::path support() {
    std::string_view value = envValue("LIRM_HOME");
    if (!value.empty()) {
        // An empty base stands for the working folder, read only when needed.
        return absolute(value, "");
    }
    return xdgFolder("XDG_DATA_HOME", ".local/share") / "Lirm";
}

fs::path socket() {
    return support() / "lirm.sock";
}
fs::path tokenFile() {
    return support() / "ipc-token";
}
fs::path database() {
    return support() / "lirm.sqlite";
}
fs::path accountsRoot() {
    return support() / "accounts";
}

fs::path accountDirectory(std::string_view platform, std::string_view accountId) {
    // The checks must come before the join, because standardForm resolves "..": an id of "../../x"
    // would otherwise lead out of the accounts folder to support/x.
    checkAccountComponent(platform);
    checkAccountComponent(accountId);
    // Joined as text: a leading "/" in an id must nest, not replace the root.
    return standardForm(accountsRoot().string() + "/" + std::string(platform) + "/" + std::string(accountId));
}

fs::path agentRoot() {
    return support() / "agent";
}
fs::path agentWorkspace() {
    return agentRoot() / "workspace";
}

fs::path shimDirectory() {
    return isolated() ? support() / "bin" : home() / ".lirm/bin";
}
fs::path zshrc() {
    return isolated() ? support() / "zshrc" : home() / ".zshrc";
}
fs::path zshenv() {
    return isolated() ? support() / "zshenv" : home() / ".zshenv";
}
fs::path bashrc() {
    return isolated() ? support() / "bashrc" : home() / ".bashrc";
}

fs::path bundledHelper() {
    // The error_code form keeps read_symlink from throwing; an unreadable link leads to the fixed
    // program path instead.
    std::error_code failed;
    fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (failed) {
        self = "/usr/bin/lirm-app";
    }
    // Going up twice removes the program's name and its folder: "/opt/x/bin/app" gives "/opt/x",
    // and so "/opt/x/libexec/lirm/lirm".
    return self.parent_path().parent_path() / "libexec" / "lirm" / "lirm";
}

fs::path logDirectory() {
    return isolated() ? support() / "Logs" : xdgFolder("XDG_STATE_HOME", ".local/state") / "Lirm";
}

fs::path defaultsFile() {
    return isolated() ? support() / "defaults.json"
                      : xdgFolder("XDG_CONFIG_HOME", ".config") / "Lirm" / "defaults.json";
}

std::string shimDirectoryForPATH() {
    return isolated() ? shimDirectory().string() : "$HOME/.lirm/bin";
}

std::string_view bypassEnv() {
    return "LIRM_BYPASS";
}

std::string_view bundleIdentifier() {
    return BuildInfo::bundleIdentifier;
}

std::string_view keychainService() {
    // Static because the function returns a view: a local string would be gone before the caller
    // could read it.
    static const std::string service = std::string(BuildInfo::bundleIdentifier) + ".secrets";
    return service;
}

std::string tilde(std::string_view path) {
    const std::string h = homeText();
    if (path == h) {
        return "~";
    }
    // The separator check keeps a neighbour apart: with home "/home/u", the path "/home/u2" stays
    // whole and does not become "~2". The size check comes first so that the index is in range.
    if (path.size() > h.size() && path.starts_with(h) && path[h.size()] == '/') {
        return "~" + std::string(path.substr(h.size()));
    }
    return std::string(path);
}

std::string absolute(std::string_view path, std::string_view base) {
    std::string candidate = expandTilde(path);
    // The base matters only when the path is not absolute by now, so the working folder is read,
    // and can throw, only then. With home "/home/u", the path "x/../y" against "~/p" gives
    // "/home/u/p/y"; an empty path gives the base itself.
    if (candidate.empty() || candidate.front() != '/') {
        std::string folder = expandTilde(base);
        if (folder.empty() || folder.front() != '/') {
            folder = folder.empty() ? currentFolder() : currentFolder() + "/" + folder;
        }
        candidate = folder + "/" + candidate;
    }
    return standardForm(candidate);
}

} // namespace lirm::LirmPaths
