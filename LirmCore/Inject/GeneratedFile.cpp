/*
 * Converts a generated file to and from a JSON object whose path, content and keep are all
 * required on reading.
 */
#include "LirmCore/Inject/GeneratedFile.hpp"

namespace lirm {

Json GeneratedFile::toJSON() const {
    Json json = Json::object();
    json["path"] = path;
    json["content"] = content;
    json["keep"] = keep;
    return json;
}

GeneratedFile GeneratedFile::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "generated file");
    return GeneratedFile{JSONCoding::requiredString(json, "path"),
                         JSONCoding::requiredString(json, "content"), JSONCoding::requiredBool(json, "keep")};
}

} // namespace lirm
