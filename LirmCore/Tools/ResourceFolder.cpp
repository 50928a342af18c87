/*
 * Finds the data folder by testing for share/lirm near the running executable, and falls back to
 * the path in BuildInfo.
 */
#include "LirmCore/Tools/ResourceFolder.hpp"

#include "BuildInfo.hpp"

#include <array>
#include <system_error>

namespace lirm::ResourceFolder {

namespace fs = std::filesystem;

std::filesystem::path rootFor(const std::filesystem::path& executable) {
    if (executable.is_absolute()) {
        // bin/lirm-app and libexec/lirm/lirm: one or two levels below the prefix.
        const fs::path folder = executable.parent_path();
        // The nearer prefix wins. For /usr/libexec/lirm/lirm, /usr/libexec/share/lirm is tried
        // before /usr/share/lirm.
        for (const fs::path& prefix : std::array{folder.parent_path(), folder.parent_path().parent_path()}) {
            fs::path installed = prefix / "share" / "lirm";
            std::error_code error;
            if (fs::is_directory(installed, error)) {
                return installed;
            }
        }
    }
    return fs::path(BuildInfo::sourceResources);
}

std::filesystem::path root() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    // An empty path is not absolute, so a failed link read leads straight to the source tree's
    // folder.
    return rootFor(error ? fs::path() : self);
}

std::filesystem::path named(std::string_view name) {
    return root() / fs::path(name);
}

} // namespace lirm::ResourceFolder
