#pragma once
// What one import of an env file did, as EnvImporter::apply fills it in. It names keys,
// accounts, variable sets and paths only, never a value.
//
// JSON: {"createdAccounts", "file", "folderBinding"?, "imported", "reused", "rewritten",
// "skipped", "varset"?, "warnings"}; every key but the two optional ones is required.
// fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct EnvImportReport {
    // The env file's path, copied from the plan.
    std::string file;
    // Keys whose values were stored, in item order.
    std::vector<std::string> imported;
    // Keys left alone, in item order.
    std::vector<std::string> skipped;
    // "<key> → existing credential of <platform>/<name>" ("?" for an owner not found).
    std::vector<std::string> reused;
    // "platform/name" of every account the import created.
    std::vector<std::string> createdAccounts;
    // The variable set written last.
    std::optional<std::string> varset;
    bool rewritten = false;
    // The folder that was bound.
    std::optional<std::string> folderBinding;
    // Notes for the user.
    std::vector<std::string> warnings;

    bool operator==(const EnvImportReport&) const = default;

    Json toJSON() const;
    static EnvImportReport fromJSON(const Json& json);
};

} // namespace lirm
