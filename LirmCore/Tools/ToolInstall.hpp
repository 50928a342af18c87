#pragma once
// One way to install a catalog tool: a Homebrew formula or cask, a global npm package, or the
// vendor's own install command.
//
// JSON: {"via", "pkg"?, "cmd"?}; "via" is required and must be one of the four stored texts;
// fromJSON throws JSONError. Two methods are equal, and hash alike, when all three fields are.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

struct ToolInstall {
    enum class Via { brew, cask, npm, script };

    Via via = Via::brew;
    // The package name, for brew, cask and npm.
    std::optional<std::string> pkg;
    // The whole command line, for script.
    std::optional<std::string> cmd;

    ToolInstall() = default;
    ToolInstall(Via via, std::optional<std::string> pkg, std::optional<std::string> cmd)
        : via(via), pkg(std::move(pkg)), cmd(std::move(cmd)) {}

    // "brew install <pkg>", "brew install --cask <pkg>", "npm install -g <pkg>", or cmd (empty
    // when missing). The package name is shell-quoted where it needs it; a missing one counts
    // as the empty text and leaves the trailing space ("brew install ").
    std::string command() const;
    // "brew upgrade <pkg>", "brew upgrade --cask <pkg>", "npm install -g <pkg>@latest"; none
    // for a script.
    std::optional<std::string> updateCommand() const;
    // "Homebrew", "Homebrew (app)", "npm", "Official installer".
    std::string_view label() const;

    bool operator==(const ToolInstall&) const = default;

    Json toJSON() const;
    static ToolInstall fromJSON(const Json& json);
};

inline constexpr std::array allToolInstallVias{ToolInstall::Via::brew, ToolInstall::Via::cask,
                                               ToolInstall::Via::npm, ToolInstall::Via::script};

// The stored text: "brew", "cask", "npm", "script".
std::string_view toString(ToolInstall::Via via);
// Exact stored text only.
std::optional<ToolInstall::Via> toolInstallViaFromString(std::string_view text);

} // namespace lirm

template <> struct std::hash<lirm::ToolInstall> {
    std::size_t operator()(const lirm::ToolInstall& install) const noexcept;
};
