#pragma once
// The metadata of one stored secret (a token or key) of an account. The secret
// itself is never in the record: it lives in the vault under vaultKey().
//
// JSON: {"accountId", "createdAt", "expiresAt"?, "fingerprint", "id", "kind",
// "note"?, "role"}. fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm {

struct Credential {
    // The two kinds the system writes. `kind` itself is plain text, kept unchanged.
    static constexpr std::string_view full = "full";
    static constexpr std::string_view readOnly = "read-only";

    std::string id;
    std::string accountId;
    std::string kind;
    // A role name of the platform manifest: where the injector passes the secret.
    std::string role;
    // Short fingerprint of the secret value (16 lower-case hex characters).
    std::string fingerprint;
    std::optional<std::string> note;
    Date createdAt;
    std::optional<Date> expiresAt;

    // "cred:" + id. Fixed: secrets saved earlier are read back under it.
    std::string vaultKey() const;
    // True only for the kind "read-only" exactly (case-sensitive).
    bool isReadOnly() const;

    // All eight fields, createdAt included.
    bool operator==(const Credential&) const = default;

    Json toJSON() const;
    static Credential fromJSON(const Json& json);
};

} // namespace lirm
