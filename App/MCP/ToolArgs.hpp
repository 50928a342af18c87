#pragma once
// The read-only arguments of one MCP tool call. Whatever the agent sent is kept
// as it came; a value that is not an object has no members, so every lookup
// finds nothing. Numbers, Booleans, arrays and null never count as strings.
#include "LirmCore/Support/JSONValue.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

struct ToolArgs {
    JSONValue json;

    // The member under the key, if the arguments are an object holding it.
    std::optional<JSONValue> member(std::string_view key) const;
    // A JSON string, trimmed of white space and new lines at both ends; nothing
    // when missing, not a string, or blank.
    std::optional<std::string> string(std::string_view key) const;
    // As string(); otherwise ServiceError::invalid "Missing argument: <key>".
    std::string require(std::string_view key) const;
    // A Boolean, or "true"/"yes"/"1"/"false"/"no"/"0" in any letter case.
    std::optional<bool> boolean(std::string_view key) const;
    // A number or numeric string; the integer part.
    std::optional<long long> integer(std::string_view key) const;
    // An array's string elements, or a single string as a list of one.
    std::optional<std::vector<std::string>> strings(std::string_view key) const;
    // A JSON string exactly as sent, untrimmed.
    std::optional<std::string> raw(std::string_view key) const;
};

} // namespace lirm
