#pragma once
// Variable sets: named, shared collections of environment variables that bindings,
// terminal sessions and single commands pull in by name. A secret variable's value
// never lives in the record; it is in the vault under VarSet::vaultKey.
//
// JSON: Var {"key", "kind", "note"?, "value"?}; VarSet {"createdAt", "id", "name",
// "nicknames", "vars"}, all five required. fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// How a variable's value is to be read. `template` is a C++ keyword, hence the
// trailing underscore; the stored text is "template".
enum class VarKind {
    config,    // a plain value, used unchanged
    secret,    // no value in the record; read from the vault
    reference, // a value of ${…} expressions referring to other values
    template_, // a text holding ${…} expressions
};

inline constexpr std::array allVarKinds{VarKind::config, VarKind::secret, VarKind::reference,
                                        VarKind::template_};

// The stored text, which is also the kind's identity: "config", "secret", "reference", "template".
std::string_view toString(VarKind kind);
// Exact stored text only, letter case included.
std::optional<VarKind> varKindFromString(std::string_view text);

struct Var {
    std::string key;
    VarKind kind;
    // Always absent for a secret variable.
    std::optional<std::string> value;
    std::optional<std::string> note;

    // A secret variable's value is discarded here, whatever the caller passes.
    Var(std::string key, VarKind kind, std::optional<std::string> value = std::nullopt,
        std::optional<std::string> note = std::nullopt);

    // A variable's identity in lists is its key.
    const std::string& id() const { return key; }

    // Non-empty; "_" or an ASCII letter first; then only "_", ASCII letters and
    // ASCII digits. Anything else (blanks, "-", ".", NUL, letters outside ASCII) is invalid.
    static bool isValidKey(std::string_view key);

    bool operator==(const Var&) const = default;

    // A key or value holding a NUL character is refused both ways (JSONError): both
    // end up in a command's environment.
    Json toJSON() const;
    static Var fromJSON(const Json& json);
};

struct VarSet {
    // Permanent; created sets get a fresh lower-case UUID.
    std::string id;
    std::string name;
    std::vector<std::string> nicknames;
    // Kept sorted by key with one variable per key by upsert.
    std::vector<Var> vars;
    Date createdAt;

    // By name, then by nickname, then by exact id; names and nicknames compare with
    // the full Unicode lower-case mapping. The word is used as given (not trimmed).
    static std::optional<VarSet> find(std::string_view word, const std::vector<VarSet>& sets);

    // The first variable whose key equals `key` exactly (case-sensitive).
    std::optional<Var> variable(std::string_view key) const;
    // Replaces the variable with the same key or appends it, then sorts all
    // variables by key (byte order, so upper-case letters first), stably.
    void upsert(Var variable);
    // Removes every variable whose key equals `key` exactly; order is kept.
    void remove(std::string_view key);

    // "var:<id>:<key>", the vault key of this set's secret variable `key`; the key is
    // not validated.
    std::string vaultKey(std::string_view key) const;

    bool operator==(const VarSet&) const = default;

    Json toJSON() const;
    static VarSet fromJSON(const Json& json);
};

} // namespace lirm
