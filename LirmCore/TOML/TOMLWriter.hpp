#pragma once
// Writing aids whose output the TOML reader reads back unchanged.
#include <string>
#include <string_view>

namespace lirm::TOML {

// The text as a basic string: tab, line feed, carriage return, double quote and
// backslash get their short escapes, other control characters and U+007F become
// \uXXXX (upper-case hex), everything else (non-ASCII included) stays as it is.
std::string quote(std::string_view text);

// The text itself when it is a non-empty run of ASCII letters, digits, "-" and "_"
// (a bare key); otherwise quote(text).
std::string key(std::string_view text);

} // namespace lirm::TOML
