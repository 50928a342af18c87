#pragma once
// What an import of one env file is to do, entry by entry, before it runs: the window's
// import sheet shows and edits it, the env-import tool adjusts it from its arguments, and
// EnvImporter carries it out.
//
// JSON: ImportItem {"account"?, "action", "key", "kind"?, "secret"?, "varset"?};
// EnvImportPlan {"bindFolder", "file", "items", "rewrite"}, all four required.
// Enumerations travel as their stored texts; fromJSON throws JSONError, also for an
// unknown action or rewrite mode.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// What happens to one entry.
enum class ImportAction {
    credential, // stored as a credential (token) of an account
    varset,     // stored as a variable of a variable set
    field,      // stored as a named field of an account
    skip,       // left alone
};

inline constexpr std::array allImportActions{ImportAction::credential, ImportAction::varset,
                                             ImportAction::field, ImportAction::skip};

// The stored text: "credential", "varset", "field", "skip".
std::string_view toString(ImportAction action);
// Exact stored text only, letter case included.
std::optional<ImportAction> importActionFromString(std::string_view text);

// What happens to the env file after the import. The order of allRewriteModes is the
// order the env-import tool's input schema offers.
enum class RewriteMode {
    references, // each handled entry's line becomes its reference text
    remove,     // each handled entry's line is deleted
    keep,       // the file is not touched
};

inline constexpr std::array allRewriteModes{RewriteMode::references, RewriteMode::remove, RewriteMode::keep};

// The stored text: "references", "remove", "keep".
std::string_view toString(RewriteMode mode);
// Exact stored text only, letter case included.
std::optional<RewriteMode> rewriteModeFromString(std::string_view text);

struct ImportItem {
    std::string key;
    ImportAction action;
    // Credential and field items: "platform/account"; "platform/new" asks for a new account.
    std::optional<std::string> account;
    // Credential items: the credential kind; absent means "full".
    std::optional<std::string> kind;
    // Variable items: the variable set's name; absent means "imported".
    std::optional<std::string> varset;
    // Variable items: true keeps the value in the vault as a secret variable.
    std::optional<bool> secret;

    bool operator==(const ImportItem&) const = default;

    Json toJSON() const;
    static ImportItem fromJSON(const Json& json);
};

struct EnvImportPlan {
    // The env file's path.
    std::string file;
    // One item per entry, in the file's order.
    std::vector<ImportItem> items;
    RewriteMode rewrite;
    // Whether the file's folder is bound to the accounts and variable sets the import used.
    bool bindFolder;

    bool operator==(const EnvImportPlan&) const = default;

    Json toJSON() const;
    static EnvImportPlan fromJSON(const Json& json);
};

} // namespace lirm
