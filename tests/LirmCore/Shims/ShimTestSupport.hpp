/*
 * Builds the Platform and Account values of the shim tests from the few fields those tests vary,
 * with fixed values for the rest, and adds a mode reader and a printer that gtest picks up for
 * ShimStatus.
 */
#pragma once
// Platforms and accounts for the shim tests, and reading a file's mode.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Shims/ShimStatus.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace lirm {

// Readable failures: the status as its JSON.
inline void PrintTo(const ShimStatus& status, std::ostream* out) {
    *out << status.toJSON().dump();
}

} // namespace lirm

namespace lirm::test {

inline Platform shimPlatform(std::string name, std::vector<std::string> binaries) {
    return Platform{PlatformManifest(std::move(name), std::nullopt, std::move(binaries)), true, {}};
}

inline Account shimAccount(std::string platform, std::string name, std::optional<std::string> alias,
                           bool enabled = true) {
    // The id joins both names, as in "gh-work". Braced initializers run from left to right, so it
    // is built before the moves below empty the two strings.
    return Account{platform + "-" + name,
                   std::move(platform),
                   std::move(name),
                   std::move(alias),
                   {},
                   std::nullopt,
                   {},
                   enabled,
                   false,
                   "/config",
                   Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::unverified,
                   {},
                   std::nullopt};
}

// Follows links, so a link gives the mode of its target. Masking with 07777 drops the file type:
// 0100644 becomes 0644. A failed stat gives 0.
inline mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

} // namespace lirm::test
