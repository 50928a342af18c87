/*
 * Converts import plans and their items to JSON and back, and maps the two enumerations to and
 * from their stored texts. The toString switches are the one source of those texts: the reverse
 * lookups compare against them, so writing and reading cannot drift apart. fromJSON hands the
 * lookups to requiredCase, which turns a failed one into a JSONError.
 */
#include "LirmCore/Env/EnvImportPlan.hpp"

namespace lirm {

namespace {

// An enumeration member must hold one of its stored texts exactly; anything else is data
// this version cannot act on, so reading stops rather than guessing.
template <class T, class Parse> T requiredCase(const Json& object, std::string_view key, Parse parse) {
    const std::string text = JSONCoding::requiredString(object, key);
    if (std::optional<T> value = parse(text)) {
        return *value;
    }
    // The message names the member but not the text it held. "Skip" ends here too, since the
    // lookup compares letter case.
    throw JSONError("The member \"" + std::string(key) + "\" holds an unknown value.");
}

} // namespace

std::string_view toString(ImportAction action) {
    switch (action) {
    case ImportAction::credential:
        return "credential";
    case ImportAction::varset:
        return "varset";
    case ImportAction::field:
        return "field";
    case ImportAction::skip:
        return "skip";
    }
    // Reached only by a number cast to the enumeration that is none of its members; it then reads
    // as the action that stores nothing.
    return "skip";
}

std::optional<ImportAction> importActionFromString(std::string_view text) {
    // A new action has to be added to allImportActions as well as to the switch, or its text could
    // be written but not read back.
    for (ImportAction action : allImportActions) {
        if (toString(action) == text) {
            return action;
        }
    }
    return std::nullopt;
}

std::string_view toString(RewriteMode mode) {
    switch (mode) {
    case RewriteMode::references:
        return "references";
    case RewriteMode::remove:
        return "remove";
    case RewriteMode::keep:
        return "keep";
    }
    return "keep";
}

std::optional<RewriteMode> rewriteModeFromString(std::string_view text) {
    for (RewriteMode mode : allRewriteModes) {
        if (toString(mode) == text) {
            return mode;
        }
    }
    return std::nullopt;
}

Json ImportItem::toJSON() const {
    Json json = Json::object();
    json["key"] = key;
    json["action"] = std::string(toString(action));
    JSONCoding::setOptional(json, "account", account);
    JSONCoding::setOptional(json, "kind", kind);
    JSONCoding::setOptional(json, "varset", varset);
    JSONCoding::setOptional(json, "secret", secret);
    return json;
}

ImportItem ImportItem::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "import item");
    // The values are matched to the fields by position. Account, kind and varset share one type,
    // so reordering them in the struct without reordering them here would compile and swap their
    // contents.
    return ImportItem{
        JSONCoding::requiredString(json, "key"),
        requiredCase<ImportAction>(json, "action", importActionFromString),
        JSONCoding::optionalString(json, "account"),
        JSONCoding::optionalString(json, "kind"),
        JSONCoding::optionalString(json, "varset"),
        JSONCoding::optionalBool(json, "secret"),
    };
}

Json EnvImportPlan::toJSON() const {
    Json json = Json::object();
    json["file"] = file;
    json["items"] = JSONCoding::listJSON(items);
    json["rewrite"] = std::string(toString(rewrite));
    json["bindFolder"] = bindFolder;
    return json;
}

EnvImportPlan EnvImportPlan::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "import plan");
    return EnvImportPlan{
        JSONCoding::requiredString(json, "file"),
        JSONCoding::requiredList<ImportItem>(json, "items"),
        requiredCase<RewriteMode>(json, "rewrite", rewriteModeFromString),
        JSONCoding::requiredBool(json, "bindFolder"),
    };
}

} // namespace lirm
