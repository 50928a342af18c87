/*
 * Converts the records of an env scan to JSON and back, and derives a file's folder from its path.
 * Writing starts at the scan result and goes down through its files to their entries, with the
 * duplicate groups beside them; reading takes the same path in reverse. Both directions spell the
 * key names out separately, so a renamed key must change in both.
 */
#include "LirmCore/Env/EnvScanResult.hpp"

namespace lirm {

using namespace JSONCoding;

Json EnvKeyReport::toJSON() const {
    Json json = Json::object();
    json["key"] = key;
    json["classification"] = classification;
    setOptional(json, "platform", platform);
    setOptional(json, "role", role);
    setOptional(json, "reason", reason);
    json["secret"] = secret;
    json["preview"] = preview;
    setOptional(json, "fingerprint", fingerprint);
    json["line"] = line;
    // Absent and false differ: absent means the history was not searched for this value, false
    // that the search did not find it.
    setOptional(json, "inGitHistory", inGitHistory);
    return json;
}

EnvKeyReport EnvKeyReport::fromJSON(const Json& json) {
    requireObject(json, "env key report");
    EnvKeyReport report;
    report.key = requiredString(json, "key");
    report.classification = requiredString(json, "classification");
    report.platform = optionalString(json, "platform");
    report.role = optionalString(json, "role");
    report.reason = optionalString(json, "reason");
    report.secret = requiredBool(json, "secret");
    report.preview = requiredString(json, "preview");
    report.fingerprint = optionalString(json, "fingerprint");
    report.line = requiredInt(json, "line");
    report.inGitHistory = optionalBool(json, "inGitHistory");
    return report;
}

// Cuts at the last slash: "/srv/app/.env" gives "/srv/app", "/.env" gives "/" and a bare ".env"
// gives an empty string.
std::string EnvFileReport::folder() const {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return "";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

Json EnvFileReport::toJSON() const {
    Json json = Json::object();
    json["path"] = path;
    json["entries"] = listJSON(entries);
    json["inGitRepo"] = inGitRepo;
    // Stays unset without an answer from git, because the scanner warns about unignored secrets
    // only on an explicit false.
    setOptional(json, "gitignored", gitignored);
    json["warnings"] = warnings;
    return json;
}

EnvFileReport EnvFileReport::fromJSON(const Json& json) {
    requireObject(json, "env file report");
    EnvFileReport report;
    report.path = requiredString(json, "path");
    report.entries = requiredList<EnvKeyReport>(json, "entries");
    report.inGitRepo = requiredBool(json, "inGitRepo");
    report.gitignored = optionalBool(json, "gitignored");
    report.warnings = requiredStringList(json, "warnings");
    return report;
}

Json DuplicateGroup::toJSON() const {
    Json json = Json::object();
    json["fingerprint"] = fingerprint;
    // A key set twice to the same value in one file puts the same location here twice.
    json["locations"] = locations;
    return json;
}

DuplicateGroup DuplicateGroup::fromJSON(const Json& json) {
    requireObject(json, "duplicate group");
    return DuplicateGroup{requiredString(json, "fingerprint"), requiredStringList(json, "locations")};
}

Json EnvScanResult::toJSON() const {
    Json json = Json::object();
    json["root"] = root;
    json["files"] = listJSON(files);
    json["duplicates"] = listJSON(duplicates);
    return json;
}

EnvScanResult EnvScanResult::fromJSON(const Json& json) {
    requireObject(json, "env scan result");
    // The braces fill the fields in declaration order, so reordering the struct's members means
    // reordering these reads. Duplicates are read as stored, not rebuilt from the entries'
    // fingerprints.
    return EnvScanResult{requiredString(json, "root"), requiredList<EnvFileReport>(json, "files"),
                         requiredList<DuplicateGroup>(json, "duplicates")};
}

} // namespace lirm
