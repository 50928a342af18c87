#pragma once
// Which installer put an executable where it is, told from its path alone, so that an update
// goes through the same installer that installed the tool.
//
// Stored as text: "brew", "cask", "npm", "other".
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

enum class InstallOrigin { brew, cask, npm, other };

inline constexpr std::array allInstallOrigins{InstallOrigin::brew, InstallOrigin::cask, InstallOrigin::npm,
                                              InstallOrigin::other};

std::string_view toString(InstallOrigin origin);
// Exact stored text only.
std::optional<InstallOrigin> installOriginFromString(std::string_view text);

// Follows one level of symbolic link (a relative target taken from the link's folder, then
// "." and ".." removed); a path that is no link, or whose link cannot be read, is taken as
// given. Then: "/Caskroom/" in it is cask; "/Cellar/" in it, or a Homebrew prefix's "opt"
// folder (/opt/homebrew/opt/ at its start, or a Linux prefix's /.linuxbrew/opt/) is brew;
// "/node_modules/" in it is npm; anything else is other. Reads the file system (the link);
// call it off the main thread.
InstallOrigin detectInstallOrigin(const std::string& binaryPath);

} // namespace lirm
