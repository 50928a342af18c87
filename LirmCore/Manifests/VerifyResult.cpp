/*
 * Writes a check result as a JSON object and reads it back, leaving the nested identity to its own
 * conversion and throwing on an unknown outcome or an exit code that does not fit.
 */
#include "LirmCore/Manifests/VerifyResult.hpp"

#include <limits>

namespace lirm {

Json VerifyResult::toJSON() const {
    Json json = Json::object();
    json["outcome"] = std::string(toString(outcome));
    json["exitCode"] = exitCode;
    json["output"] = output;
    json["identity"] = identity.toJSON();
    return json;
}

VerifyResult VerifyResult::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "verify result");
    const std::string outcomeText = JSONCoding::requiredString(json, "outcome");
    const auto outcome = checkOutcomeFromString(outcomeText);
    if (!outcome) {
        throw JSONError("The member \"outcome\" holds an unknown outcome \"" + outcomeText + "\".");
    }
    const long long exitCode = JSONCoding::requiredInt(json, "exitCode");
    // Checked while still in the wider type, because the cast below would silently change the
    // value: 4294967296 would become 0, which reads as success.
    if (exitCode < std::numeric_limits<std::int32_t>::min() ||
        exitCode > std::numeric_limits<std::int32_t>::max()) {
        throw JSONError("The member \"exitCode\" is out of range.");
    }
    return VerifyResult{*outcome, static_cast<std::int32_t>(exitCode),
                        JSONCoding::requiredString(json, "output"),
                        IdentityResult::fromJSON(JSONCoding::member(json, "identity"))};
}

} // namespace lirm
