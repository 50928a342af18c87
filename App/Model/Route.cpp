/*
 * Compares and hashes routes so that equal ones hash alike: both functions consult hasPayload
 * before they use the text.
 */
#include "App/Model/Route.hpp"

#include <functional>

namespace lirm {

bool Route::hasPayload(Case kind) {
    return kind == Case::platform || kind == Case::varset || kind == Case::folder;
}

bool Route::operator==(const Route& other) const {
    return case_ == other.case_ && (!hasPayload(case_) || payload_ == other.payload_);
}

} // namespace lirm

std::size_t std::hash<lirm::Route>::operator()(const lirm::Route& route) const noexcept {
    const std::size_t kind = std::hash<int>{}(static_cast<int>(route.kind()));
    if (!lirm::Route::hasPayload(route.kind())) {
        return kind;
    }
    // The kind is mixed in, so platform("a") and varset("a") normally get different hashes.
    return kind ^
           (std::hash<std::string>{}(route.payload()) + 0x9e3779b97f4a7c15ULL + (kind << 6) + (kind >> 2));
}
