/*
 * Turns an import report into a JSON object and back; both directions spell out the same key
 * names, which must stay in step.
 */
#include "LirmCore/Env/EnvImportReport.hpp"

namespace lirm {

Json EnvImportReport::toJSON() const {
    Json json = Json::object();
    json["file"] = file;
    // Written even when empty, since fromJSON requires the key of each list.
    json["imported"] = imported;
    json["skipped"] = skipped;
    json["reused"] = reused;
    json["createdAccounts"] = createdAccounts;
    JSONCoding::setOptional(json, "varset", varset);
    json["rewritten"] = rewritten;
    JSONCoding::setOptional(json, "folderBinding", folderBinding);
    json["warnings"] = warnings;
    return json;
}

EnvImportReport EnvImportReport::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "import report");
    // Values fill the fields by position, so they must follow the struct's declaration order:
    // swapping "skipped" and "reused" would still compile, yet exchange the two lists.
    return EnvImportReport{
        JSONCoding::requiredString(json, "file"),
        JSONCoding::requiredStringList(json, "imported"),
        JSONCoding::requiredStringList(json, "skipped"),
        JSONCoding::requiredStringList(json, "reused"),
        JSONCoding::requiredStringList(json, "createdAccounts"),
        JSONCoding::optionalString(json, "varset"),
        JSONCoding::requiredBool(json, "rewritten"),
        JSONCoding::optionalString(json, "folderBinding"),
        JSONCoding::requiredStringList(json, "warnings"),
    };
}

} // namespace lirm
