/*
 * Converts an account's policy to and from JSON and decides whether an AI agent may use the
 * account in a given folder. The two enums travel as fixed texts, and parsing searches the same
 * texts that writing produces, so each spelling exists once. The folder check reads only
 * aiFolders; the approve, ai and prod members play no part in it.
 */
#include "LirmCore/Models/Policy.hpp"

#include "LirmCore/Support/Paths.hpp"

#include <utility>

namespace lirm {

namespace {

// Folder and entries go through the same standardization, so an entry written
// with "~", a "." component or a trailing "/" still matches the folder it names.
std::optional<std::string> standardized(std::string_view path) {
    try {
        return LirmPaths::absolute(path, ".");
    } catch (const Error&) {
        // Only a relative text whose working folder cannot be read gets here.
        return std::nullopt;
    }
}

} // namespace

std::string_view toString(ApproveMode mode) {
    switch (mode) {
    case ApproveMode::always:
        return "always";
    case ApproveMode::risky:
        return "risky";
    case ApproveMode::never:
        return "never";
    }
    // Reached only by a value outside the enumerators, such as a bad cast; it then reads as the
    // mode that asks most.
    return "always";
}

std::optional<ApproveMode> approveModeFromString(std::string_view text) {
    // A mode missing from allApproveModes would still be written by toString but refused when read
    // back.
    for (ApproveMode mode : allApproveModes) {
        if (toString(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view toString(AIAccess access) {
    switch (access) {
    case AIAccess::yes:
        return "yes";
    case AIAccess::readOnly:
        return "read-only";
    case AIAccess::no:
        return "no";
    }
    // An out-of-range value falls back to no access.
    return "no";
}

std::optional<AIAccess> aiAccessFromString(std::string_view text) {
    for (AIAccess access : allAIAccesses) {
        if (toString(access) == text) {
            return access;
        }
    }
    return std::nullopt;
}

bool Policy::allowsAI(std::string_view folder) const {
    if (!aiFolders || aiFolders->empty()) {
        return true;
    }
    const auto target = standardized(folder);
    if (!target) {
        return false;
    }
    for (const std::string& entry : *aiFolders) {
        auto allowed = standardized(entry);
        if (!allowed) {
            // An entry that cannot be standardized admits nothing, but later entries still count.
            continue;
        }
        // Equality needs its own test before the separator is added: "/w/app" does not start with
        // "/w/app/".
        if (*allowed == *target) {
            return true;
        }
        // The separator keeps a sibling that merely shares the prefix (app2 for app) out.
        if (!allowed->ends_with('/')) {
            *allowed += '/';
        }
        // Entry "/w/app" is now "/w/app/", which admits "/w/app/src"; entry "/" stays as it is.
        if (target->starts_with(*allowed)) {
            return true;
        }
    }
    return false;
}

Json Policy::toJSON() const {
    Json json = Json::object();
    json["approve"] = std::string(toString(approve));
    json["ai"] = std::string(toString(ai));
    json["prod"] = prod;
    json["risky"] = Json(risky);
    JSONCoding::setOptional(json, "aiFolders", aiFolders);
    return json;
}

Policy Policy::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "policy");
    const auto approve = approveModeFromString(JSONCoding::requiredString(json, "approve"));
    if (!approve) {
        throw JSONError("The member \"approve\" is not one of always, risky or never.");
    }
    const auto ai = aiAccessFromString(JSONCoding::requiredString(json, "ai"));
    if (!ai) {
        throw JSONError("The member \"ai\" is not one of yes, read-only or no.");
    }
    // Initialization is positional, so this order must follow the field order in Policy.
    return Policy{
        *approve,
        *ai,
        JSONCoding::requiredBool(json, "prod"),
        JSONCoding::requiredStringList(json, "risky"),
        JSONCoding::optionalStringList(json, "aiFolders"),
    };
}

} // namespace lirm
