/*
 * Packs a whole setup into one JSON object and rebuilds it, leaving each record's form to that
 * record's own toJSON and fromJSON. Reading fills a local LirmBackup, so an error midway reaches
 * the caller without a half-read result.
 */
#include "LirmCore/Models/BackupFile.hpp"

namespace lirm {

Json LirmBackup::toJSON() const {
    Json json = Json::object();
    json["version"] = version;
    json["exported"] = JSONCoding::dateJSON(exported);
    json["platforms"] = JSONCoding::listJSON(platforms);
    json["accounts"] = JSONCoding::listJSON(accounts);
    json["globalBinding"] = globalBinding.toJSON();
    Json bindings = Json::object();
    for (const auto& [path, binding] : folderBindings) {
        bindings[path] = binding.toJSON();
    }
    // Written even without any folder, as an empty object, because reading requires the member.
    json["folderBindings"] = std::move(bindings);
    json["varsets"] = JSONCoding::listJSON(varsets);
    return json;
}

LirmBackup LirmBackup::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "backup");
    LirmBackup backup;
    backup.version = JSONCoding::requiredInt(json, "version");
    backup.exported = JSONCoding::requiredDate(json, "exported");
    backup.platforms = JSONCoding::requiredList<Platform>(json, "platforms");
    backup.accounts = JSONCoding::requiredList<Account>(json, "accounts");
    backup.globalBinding = FolderConfig::fromJSON(JSONCoding::member(json, "globalBinding"));
    // This refers to data inside json rather than a copy, so it is valid only as long as json is.
    const Json& bindings =
        JSONCoding::requireObject(JSONCoding::member(json, "folderBindings"), "folderBindings");
    for (const auto& [path, binding] : bindings.items()) {
        backup.folderBindings.emplace(path, FolderConfig::fromJSON(binding));
    }
    backup.varsets = JSONCoding::requiredList<VarSet>(json, "varsets");
    return backup;
}

} // namespace lirm
