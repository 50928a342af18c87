/*
 * Resolves both paths afresh on each call and answers an empty path when the helper cannot find
 * itself.
 */
#include "Helper/Support/HelperLocation.hpp"

#include <cstdlib>
#include <system_error>

namespace lirm::HelperLocation {

std::filesystem::path executable() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

std::filesystem::path application() {
    if (const char* override = std::getenv("LIRM_APP"); override && *override) {
        return override;
    }
    std::filesystem::path self = executable();
    if (self.empty()) {
        return {};
    }
    // /usr/libexec/lirm/lirm gives /usr/bin/lirm-app, worked out on the text alone, without
    // checking that it exists.
    return (self.parent_path() / "../../bin/lirm-app").lexically_normal();
}

} // namespace lirm::HelperLocation
