/*
 * Turns a ShimStatus into a JSON object and back; the two directions are tied only by their key
 * strings, so a key must change in both.
 */
#include "LirmCore/Shims/ShimStatus.hpp"

namespace lirm {

Json ShimStatus::toJSON() const {
    Json json = Json::object();
    json["directory"] = directory;
    json["installed"] = installed;
    json["inCurrentPATH"] = inCurrentPATH;
    json["shims"] = shims;
    json["aliases"] = aliases;
    json["readOnly"] = readOnly;
    return json;
}

ShimStatus ShimStatus::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "shim status");
    // Values fill the fields by position, in declaration order: swapping the two neighbouring
    // bools would still compile and exchange their meanings.
    return ShimStatus{
        JSONCoding::requiredString(json, "directory"),
        JSONCoding::requiredBool(json, "installed"),
        JSONCoding::requiredBool(json, "inCurrentPATH"),
        JSONCoding::requiredStringList(json, "shims"),
        JSONCoding::requiredStringMap(json, "aliases"),
        json.contains("readOnly") ? JSONCoding::requiredStringList(json, "readOnly")
                                  : std::vector<std::string>{},
    };
}

} // namespace lirm
