#pragma once
// One login of one platform CLI, with its own isolated configuration folder, the
// identity the platform's check reported, free-form fields, an on/off switch, a
// default flag and a run policy.
//
// JSON: {"alias"?, "configDir", "createdAt", "enabled", "fields", "id", "identity"?,
// "isDefault", "name", "nicknames", "platform", "policy", "status", "verifiedAt"?}.
// fromJSON throws JSONError.
#include "LirmCore/Models/Policy.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// The result of the last login check. Hashable; there is deliberately no list of all cases.
enum class AccountStatus {
    verified,   // the platform's check confirmed the login (at verifiedAt)
    unverified, // no check has run yet
    failed,     // the last check did not confirm the login
};

// The stored text: "verified", "unverified", "failed".
std::string_view toString(AccountStatus status);
// Exact stored text only, letter case included.
std::optional<AccountStatus> accountStatusFromString(std::string_view text);

struct Account {
    // Permanent; credentials refer to it and the default configuration folder is named after it.
    std::string id;
    // The `name` of the account's platform manifest.
    std::string platform;
    std::string name;
    std::optional<std::string> alias;
    std::vector<std::string> nicknames;
    // Who is logged in, as the platform's check reported it.
    std::optional<std::string> identity;
    std::map<std::string, std::string> fields;
    bool enabled;
    bool isDefault;
    std::string configDir;
    Policy policy;
    AccountStatus status;
    Date createdAt;
    std::optional<Date> verifiedAt;

    // "platform/name": the form in messages, activity entries and tool results.
    std::string ref() const;

    // Every field except createdAt.
    bool operator==(const Account& other) const;

    Json toJSON() const;
    static Account fromJSON(const Json& json);
};

} // namespace lirm

// By id alone, so an account keeps its place in a set or map when other fields change.
template <> struct std::hash<lirm::Account> {
    std::size_t operator()(const lirm::Account& account) const noexcept {
        return std::hash<std::string>{}(account.id);
    }
};
