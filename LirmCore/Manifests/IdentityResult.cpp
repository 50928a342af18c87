/*
 * Converts the identity record to and from a JSON object; an absent identity leaves its member
 * out, while the field map is written even when empty.
 */
#include "LirmCore/Manifests/IdentityResult.hpp"

namespace lirm {

Json IdentityResult::toJSON() const {
    Json json = Json::object();
    JSONCoding::setOptional(json, "identity", identity);
    json["fields"] = Json(fields);
    return json;
}

IdentityResult IdentityResult::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "identity");
    return IdentityResult{JSONCoding::optionalString(json, "identity"),
                          JSONCoding::requiredStringMap(json, "fields")};
}

} // namespace lirm
