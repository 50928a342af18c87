/*
 * Classifies an executable's path by the folder names in it, after replacing a symbolic link with
 * its target, and turns the result into stored text and back. Detection reads only the link itself
 * and then compares strings, so it starts no installer.
 */
#include "LirmCore/Tools/InstallOrigin.hpp"

#include <filesystem>
#include <system_error>

namespace lirm {

namespace {

namespace fs = std::filesystem;

// One step suffices for a link such as /opt/homebrew/bin/x to ../Cellar/x/1.0/bin/x, which becomes
// /opt/homebrew/Cellar/x/1.0/bin/x. A missing path is no link and comes back unchanged.
std::string resolvedOnce(const std::string& path) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) {
        return path;
    }
    fs::path target = fs::read_symlink(path, error);
    if (error) {
        return path;
    }
    if (!target.is_absolute()) {
        target = fs::path(path).parent_path() / target;
    }
    std::string normal = target.lexically_normal().string();
    if (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

bool inBrewOptFolder(std::string_view path) {
    // The prefixes of Homebrew on macOS (Apple silicon) and on Linux (shared and per-user):
    // its opt/<formula> folders are links into the Cellar that a path may name directly.
    return path.starts_with("/opt/homebrew/opt/") || path.find("/.linuxbrew/opt/") != std::string_view::npos;
}

} // namespace

std::string_view toString(InstallOrigin origin) {
    switch (origin) {
    case InstallOrigin::brew:
        return "brew";
    case InstallOrigin::cask:
        return "cask";
    case InstallOrigin::npm:
        return "npm";
    case InstallOrigin::other:
        return "other";
    }
    return "other";
}

std::optional<InstallOrigin> installOriginFromString(std::string_view text) {
    // Searching through toString keeps both directions in step, as long as allInstallOrigins lists
    // each enumerator.
    for (InstallOrigin origin : allInstallOrigins) {
        if (toString(origin) == text) {
            return origin;
        }
    }
    return std::nullopt;
}

InstallOrigin detectInstallOrigin(const std::string& binaryPath) {
    const std::string path = resolvedOnce(binaryPath);
    if (path.find("/Caskroom/") != std::string::npos) {
        return InstallOrigin::cask;
    }
    // Tested before node_modules, because a formula may carry npm packages inside its Cellar
    // folder and still belongs to brew.
    if (path.find("/Cellar/") != std::string::npos || inBrewOptFolder(path)) {
        return InstallOrigin::brew;
    }
    if (path.find("/node_modules/") != std::string::npos) {
        return InstallOrigin::npm;
    }
    return InstallOrigin::other;
}

} // namespace lirm
