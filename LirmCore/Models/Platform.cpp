/*
 * Converts an added platform to and from its stored JSON; the manifest encodes and checks itself,
 * so a JSONError it throws passes through both functions.
 */
#include "LirmCore/Models/Platform.hpp"

namespace lirm {

Json Platform::toJSON() const {
    Json json = Json::object();
    json["manifest"] = manifest.toJSON();
    json["builtin"] = builtin;
    json["createdAt"] = JSONCoding::dateJSON(createdAt);
    return json;
}

Platform Platform::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "platform");
    return Platform{
        PlatformManifest::fromJSON(JSONCoding::member(json, "manifest")),
        JSONCoding::requiredBool(json, "builtin"),
        JSONCoding::requiredDate(json, "createdAt"),
    };
}

} // namespace lirm
