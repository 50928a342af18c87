/*
 * Converts activity entries to and from JSON, and callers to and from their stored words. Both
 * directions for a caller rest on toString, since callerFromString compares its input with what
 * toString gives. Writing takes the entry as it is, while reading checks the members and throws at
 * the first one that does not fit.
 */
#include "LirmCore/Models/Audit.hpp"

#include <limits>

namespace lirm {

namespace {

std::optional<std::int32_t> exitCodeOf(const Json& json) {
    const auto code = JSONCoding::optionalInt(json, "exitCode");
    if (!code) {
        return std::nullopt;
    }
    // The range is tested before the cast, while the value is still wide: 2147483648 is refused
    // here, where the cast alone would turn it into a negative status.
    if (*code < std::numeric_limits<std::int32_t>::min() ||
        *code > std::numeric_limits<std::int32_t>::max()) {
        throw JSONError("The member \"exitCode\" is outside the range of an exit status.");
    }
    return static_cast<std::int32_t>(*code);
}

} // namespace

std::string_view toString(Caller caller) {
    switch (caller) {
    case Caller::user:
        return "user";
    case Caller::shim:
        return "shim";
    case Caller::ai:
        return "ai";
    case Caller::app:
        return "app";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so
    // compilers can warn when a new one is not handled.
    return "app";
}

std::optional<Caller> callerFromString(std::string_view text) {
    // A new caller must also be added to allCallers, or its entries could be written but not read
    // back.
    for (Caller caller : allCallers) {
        if (toString(caller) == text) {
            return caller;
        }
    }
    return std::nullopt;
}

Json AuditEntry::toJSON() const {
    Json json = Json::object();
    json["id"] = id;
    json["time"] = JSONCoding::dateJSON(time);
    json["caller"] = std::string(toString(caller));
    json["action"] = action;
    JSONCoding::setOptional(json, "command", command);
    JSONCoding::setOptional(json, "cwd", cwd);
    json["accounts"] = Json(accounts);
    json["credentials"] = Json(credentials);
    JSONCoding::setOptional(json, "scope", scope);
    json["decision"] = decision;
    JSONCoding::setOptional(json, "exitCode", exitCode);
    JSONCoding::setOptional(json, "detail", detail);
    JSONCoding::setOptional(json, "agent", agent);
    return json;
}

AuditEntry AuditEntry::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "activity entry");
    // The values are matched to AuditEntry's fields by position, so their order must follow the
    // declaration. Swapping neighbours of one type, such as command and cwd, would still compile.
    // Braces also fix the evaluation order, so the earliest bad member decides the error.
    return AuditEntry{
        JSONCoding::requiredString(json, "id"),
        JSONCoding::requiredDate(json, "time"),
        [&] {
            const auto caller = callerFromString(JSONCoding::requiredString(json, "caller"));
            if (!caller) {
                throw JSONError("The member \"caller\" is not one of user, shim, ai or app.");
            }
            return *caller;
        }(),
        JSONCoding::requiredString(json, "action"),
        JSONCoding::optionalString(json, "command"),
        JSONCoding::optionalString(json, "cwd"),
        JSONCoding::requiredStringList(json, "accounts"),
        JSONCoding::requiredStringList(json, "credentials"),
        JSONCoding::optionalString(json, "scope"),
        JSONCoding::requiredString(json, "decision"),
        exitCodeOf(json),
        JSONCoding::optionalString(json, "detail"),
        JSONCoding::optionalString(json, "agent"),
    };
}

} // namespace lirm
