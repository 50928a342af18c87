#pragma once
// One way to install a catalog tool: a Homebrew formula or cask, a global npm package, the
// vendor's own install command, or the vendor's release archive on GitHub.
//
// A release is installed by the release installer that ships with the catalog
// (Tools/install-release.sh): it reads the newest release's tag, fetches the archive and the
// checksum file published with it, refuses an archive whose SHA-256 the checksum file does not
// list, and only then unpacks it into ~/.local/opt/<owner>-<repo> and links the executable
// into ~/.local/bin. The names may hold {version} (the tag without a leading "v") and {arch}
// ("amd64" or "arm64").
//
// JSON: {"via", "pkg"?, "cmd"?, "asset"?, "sums"?, "bin"?}; "via" is required and must be one
// of the five stored texts; fromJSON throws JSONError. Two methods are equal, and hash alike,
// when all their fields are.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

struct ToolInstall {
    enum class Via { brew, cask, npm, script, release };

    Via via = Via::brew;
    // The package name, for brew, cask and npm; the GitHub project ("owner/repo"), for release.
    std::optional<std::string> pkg;
    // The whole command line, for script.
    std::optional<std::string> cmd;
    // For release: the archive's name, the checksum file's name, and the executable's path
    // inside the archive.
    std::optional<std::string> asset;
    std::optional<std::string> sums;
    std::optional<std::string> bin;

    ToolInstall() = default;
    ToolInstall(Via via, std::optional<std::string> pkg, std::optional<std::string> cmd)
        : via(via), pkg(std::move(pkg)), cmd(std::move(cmd)) {}
    static ToolInstall release(std::string repo, std::string asset, std::string sums, std::string bin);

    // "brew install <pkg>", "brew install --cask <pkg>", "npm install -g <pkg>", cmd (empty
    // when missing), or "sh <release installer> <pkg> <asset> <sums> <bin>". The names are
    // shell-quoted where they need it; a missing package counts as the empty text and leaves
    // the trailing space ("brew install ").
    std::string command() const;
    // "brew upgrade <pkg>", "brew upgrade --cask <pkg>", "npm install -g <pkg>@latest"; none
    // for a script or a release, whose install command fetches the newest release again.
    std::optional<std::string> updateCommand() const;
    // "Homebrew", "Homebrew (app)", "npm", "Official installer", "Release archive".
    std::string_view label() const;
    // Needs Homebrew to run (brew or cask).
    bool needsHomebrew() const { return via == Via::brew || via == Via::cask; }

    bool operator==(const ToolInstall&) const = default;

    Json toJSON() const;
    static ToolInstall fromJSON(const Json& json);
};

inline constexpr std::array allToolInstallVias{ToolInstall::Via::brew, ToolInstall::Via::cask,
                                               ToolInstall::Via::npm, ToolInstall::Via::script,
                                               ToolInstall::Via::release};

// The release installer that ships with the catalog.
std::filesystem::path releaseInstaller();

// The stored text: "brew", "cask", "npm", "script", "release".
std::string_view toString(ToolInstall::Via via);
// Exact stored text only.
std::optional<ToolInstall::Via> toolInstallViaFromString(std::string_view text);

} // namespace lirm

template <> struct std::hash<lirm::ToolInstall> {
    std::size_t operator()(const lirm::ToolInstall& install) const noexcept;
};
