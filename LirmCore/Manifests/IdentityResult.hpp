#pragma once
// Who is logged in to a CLI, as its output told it, and the extra named values the
// platform's field patterns found there (plus "email" when the identity is an address).
//
// JSON: {"fields", "identity"?}; "fields" is required when decoding. fromJSON throws
// JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <optional>
#include <string>

namespace lirm {

struct IdentityResult {
    // Absent when nothing usable was found.
    std::optional<std::string> identity;
    std::map<std::string, std::string> fields;

    bool operator==(const IdentityResult&) const = default;

    Json toJSON() const;
    static IdentityResult fromJSON(const Json& json);
};

} // namespace lirm
