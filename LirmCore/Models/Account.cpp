/*
 * Gives an account its status texts, its reference, its equality and its JSON form. Reading a
 * status compares against the same texts that writing uses, so renaming one changes both
 * directions together and makes records with the old text unreadable.
 */
#include "LirmCore/Models/Account.hpp"

namespace lirm {

std::string_view toString(AccountStatus status) {
    switch (status) {
    case AccountStatus::verified:
        return "verified";
    case AccountStatus::unverified:
        return "unverified";
    case AccountStatus::failed:
        return "failed";
    }
    // Reached only by a value that is none of the enumerators, such as one cast from an integer.
    return "unverified";
}

std::optional<AccountStatus> accountStatusFromString(std::string_view text) {
    // A new status must also be listed here, or its text would be written but refused on reading.
    for (AccountStatus status : {AccountStatus::verified, AccountStatus::unverified, AccountStatus::failed}) {
        if (toString(status) == text) {
            return status;
        }
    }
    return std::nullopt;
}

std::string Account::ref() const {
    // Built in one buffer: planning asks for it several times per account.
    std::string out;
    out.reserve(platform.size() + 1 + name.size());
    out += platform;
    out += '/';
    out += name;
    return out;
}

// A field added to the struct must be added here too, otherwise accounts differing only in it
// compare equal. Comparing the id keeps equality in step with the hash, which uses the id alone.
bool Account::operator==(const Account& other) const {
    // createdAt is left out on purpose: a record read back from the store (whole
    // seconds) must still equal the one that was saved.
    return id == other.id && platform == other.platform && name == other.name && alias == other.alias &&
           nicknames == other.nicknames && identity == other.identity && fields == other.fields &&
           enabled == other.enabled && isDefault == other.isDefault && configDir == other.configDir &&
           policy == other.policy && status == other.status && verifiedAt == other.verifiedAt;
}

Json Account::toJSON() const {
    Json json = Json::object();
    json["id"] = id;
    json["platform"] = platform;
    json["name"] = name;
    JSONCoding::setOptional(json, "alias", alias);
    json["nicknames"] = Json(nicknames);
    JSONCoding::setOptional(json, "identity", identity);
    json["fields"] = Json(fields);
    json["enabled"] = enabled;
    json["isDefault"] = isDefault;
    json["configDir"] = configDir;
    json["policy"] = policy.toJSON();
    json["status"] = std::string(toString(status));
    json["createdAt"] = JSONCoding::dateJSON(createdAt);
    JSONCoding::setOptional(json, "verifiedAt", verifiedAt);
    return json;
}

Account Account::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "account");
    const auto status = accountStatusFromString(JSONCoding::requiredString(json, "status"));
    if (!status) {
        throw JSONError("The member \"status\" is not one of verified, unverified or failed.");
    }
    // The values follow the declaration order of the struct; neighbours of the same type, such as
    // id, platform and name, could be swapped without a compile error. Braces evaluate from left
    // to right, so after the status the first bad member in this order is the one reported.
    return Account{
        JSONCoding::requiredString(json, "id"),
        JSONCoding::requiredString(json, "platform"),
        JSONCoding::requiredString(json, "name"),
        JSONCoding::optionalString(json, "alias"),
        JSONCoding::requiredStringList(json, "nicknames"),
        JSONCoding::optionalString(json, "identity"),
        JSONCoding::requiredStringMap(json, "fields"),
        JSONCoding::requiredBool(json, "enabled"),
        JSONCoding::requiredBool(json, "isDefault"),
        JSONCoding::requiredString(json, "configDir"),
        Policy::fromJSON(JSONCoding::member(json, "policy")),
        *status,
        JSONCoding::requiredDate(json, "createdAt"),
        JSONCoding::optionalDate(json, "verifiedAt"),
    };
}

} // namespace lirm
