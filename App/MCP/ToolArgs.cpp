/*
 * Looks up a tool call's arguments by key and hands them out as typed optionals. Every getter
 * rests on member, directly or through raw and string, so a missing key and a value of the wrong
 * type look the same to the caller: nothing. Only require turns that into an error.
 */
#include "App/MCP/ToolArgs.hpp"

#include "App/Model/ServiceError.hpp"
#include "LirmCore/Support/Unicode.hpp"

namespace lirm {

std::optional<JSONValue> ToolArgs::member(std::string_view key) const {
    if (json.kind() != JSONValue::Kind::object) {
        return std::nullopt;
    }
    return json[key];
}

std::optional<std::string> ToolArgs::string(std::string_view key) const {
    const std::optional<std::string> text = raw(key);
    if (!text) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimmedWhitespace(*text);
    // A string of blanks counts as missing, so require refuses "  " just as it refuses an absent
    // key; raw is the getter that keeps it.
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::string ToolArgs::require(std::string_view key) const {
    std::optional<std::string> text = string(key);
    if (!text) {
        throw ServiceError::invalid("Missing argument: " + std::string(key));
    }
    return std::move(*text);
}

std::optional<bool> ToolArgs::boolean(std::string_view key) const {
    const std::optional<JSONValue> value = member(key);
    return value ? value->boolValue() : std::nullopt;
}

std::optional<long long> ToolArgs::integer(std::string_view key) const {
    const std::optional<JSONValue> value = member(key);
    return value ? value->intValue() : std::nullopt;
}

std::optional<std::vector<std::string>> ToolArgs::strings(std::string_view key) const {
    const std::optional<JSONValue> value = member(key);
    return value ? value->stringArray() : std::nullopt;
}

std::optional<std::string> ToolArgs::raw(std::string_view key) const {
    const std::optional<JSONValue> value = member(key);
    return value ? value->stringValue() : std::nullopt;
}

} // namespace lirm
