#pragma once
// Where the application's own data files (the built-in platform manifests and the tool catalog)
// are read from: <prefix>/share/lirm of an installed application, whose executables lie in
// <prefix>/bin and <prefix>/libexec/lirm, else the source tree's Resources folder, which a
// build tree uses in place.
#include <filesystem>
#include <string_view>

namespace lirm::ResourceFolder {

// For the running executable (/proc/self/exe); looked up afresh at each call.
std::filesystem::path root();

// For an executable at that absolute path: the share/lirm folder of the prefix one or two levels
// above its folder, when that folder exists; else the source tree's Resources.
std::filesystem::path rootFor(const std::filesystem::path& executable);

// root() / name, for "Manifests" and "Tools".
std::filesystem::path named(std::string_view name);

} // namespace lirm::ResourceFolder
