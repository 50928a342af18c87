/*
 * Converts a credential's metadata to and from JSON and derives the key its secret is stored
 * under. The key depends on the id alone, so editing the kind, role or note does not move the
 * secret.
 */
#include "LirmCore/Models/Credential.hpp"

namespace lirm {

std::string Credential::vaultKey() const {
    constexpr std::string_view prefix = "cred:";
    std::string out;
    // Room for both parts is set aside once: the id "ab12" needs 5 + 4 = 9 characters.
    out.reserve(prefix.size() + id.size());
    out += prefix;
    out += id;
    return out;
}

bool Credential::isReadOnly() const {
    return kind == readOnly;
}

Json Credential::toJSON() const {
    Json json = Json::object();
    json["id"] = id;
    json["accountId"] = accountId;
    json["kind"] = kind;
    json["role"] = role;
    json["fingerprint"] = fingerprint;
    JSONCoding::setOptional(json, "note", note);
    json["createdAt"] = JSONCoding::dateJSON(createdAt);
    JSONCoding::setOptional(json, "expiresAt", expiresAt);
    return json;
}

Credential Credential::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "credential");
    // Values are matched to fields by position, and five strings come first, so a swapped pair
    // would compile and mix up the record.
    return Credential{
        JSONCoding::requiredString(json, "id"),          JSONCoding::requiredString(json, "accountId"),
        JSONCoding::requiredString(json, "kind"),        JSONCoding::requiredString(json, "role"),
        JSONCoding::requiredString(json, "fingerprint"), JSONCoding::optionalString(json, "note"),
        JSONCoding::requiredDate(json, "createdAt"),     JSONCoding::optionalDate(json, "expiresAt"),
    };
}

} // namespace lirm
