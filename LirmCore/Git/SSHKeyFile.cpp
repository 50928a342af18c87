#include "LirmCore/Git/SSHKeyFile.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <system_error>

namespace lirm::SSHKeyFile {

namespace {

bool taken(const std::filesystem::path& path) {
    std::error_code error;
    // Not followed: ssh-keygen would write through a link that points nowhere yet.
    const auto status = std::filesystem::symlink_status(path, error);
    // A name that cannot be looked at at all ends the search: ssh-keygen then says why.
    return std::filesystem::exists(status);
}

} // namespace

std::string baseName(std::string_view platform, std::string_view account) {
    std::string name = "lirm_" + Slug::make(platform) + "_" + Slug::make(account);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::filesystem::path freePath(const std::filesystem::path& folder, const std::string& baseName) {
    std::filesystem::path path = folder / baseName;
    for (int n = 2; taken(path); ++n) {
        path = folder / (baseName + "_" + std::to_string(n));
    }
    return path;
}

std::string expanded(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        return LirmPaths::home().string() + path.substr(1);
    }
    return path;
}

} // namespace lirm::SSHKeyFile
