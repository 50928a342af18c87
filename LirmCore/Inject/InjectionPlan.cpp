/*
 * Writes a plan as a JSON object and rebuilds it from one. Both directions spell out the same
 * eight keys, so a member added to one must be added to the other.
 */
#include "LirmCore/Inject/InjectionPlan.hpp"

namespace lirm {

Json InjectionPlan::toJSON() const {
    Json json = Json::object();
    json["env"] = env;
    json["args"] = args;
    // Set before the loop so that a plan without platform arguments still writes an empty object,
    // which fromJSON requires.
    json["platformArgs"] = Json::object();
    for (const auto& [platform, list] : platformArgs) {
        json["platformArgs"][platform] = list;
    }
    json["secrets"] = secrets;
    json["accounts"] = accounts;
    json["credentials"] = credentials;
    json["files"] = JSONCoding::listJSON(files);
    json["warnings"] = warnings;
    return json;
}

InjectionPlan InjectionPlan::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "injection plan");
    // Filled step by step; an exception from a later member discards the partial plan.
    InjectionPlan plan;
    plan.env = JSONCoding::requiredStringMap(json, "env");
    plan.args = JSONCoding::requiredStringList(json, "args");
    // Checked to be an object before the loop walks its platform names.
    const Json& grouped = JSONCoding::requireObject(JSONCoding::member(json, "platformArgs"), "platformArgs");
    for (const auto& [platform, list] : grouped.items()) {
        plan.platformArgs[platform] = JSONCoding::requiredStringList(grouped, platform);
    }
    plan.secrets = JSONCoding::requiredStringList(json, "secrets");
    plan.accounts = JSONCoding::requiredStringList(json, "accounts");
    plan.credentials = JSONCoding::requiredStringList(json, "credentials");
    plan.files = JSONCoding::requiredList<GeneratedFile>(json, "files");
    plan.warnings = JSONCoding::requiredStringList(json, "warnings");
    return plan;
}

} // namespace lirm
