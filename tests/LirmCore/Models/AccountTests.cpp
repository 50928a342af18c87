/*
 * Checks the stored form and the value semantics of Account and Credential: status texts,
 * equality, hashing and JSON reading and writing. The fixtures build a fresh object on each call,
 * so a test can alter its copy, or the JSON made from it, and compare with an untouched one. The
 * failure tests start from valid JSON and spoil one key at a time, so that a JSONError can be
 * traced to that key. The two types differ on createdAt: Account equality ignores it, while
 * Credential equality includes it.
 */
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Credential.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

using namespace lirm;

namespace {

// The credential fixture further down uses this helper too, since both unnamed namespaces are the
// same one within this source file.
Date at(const char* text) {
    return JSONCoding::parseDate(text);
}

Policy noAskPolicy() {
    return Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt};
}

// Every optional is filled in, and nicknames holds two entries so that their order can be tested.
// The equality test replaces these values one by one; a value changed here must still differ from
// its replacement there.
Account fullAccount() {
    return Account{
        "3f1c0e7a-0000-4000-8000-000000000001",
        "gh",
        "work",
        "ghw",
        {"job", "office"},
        "octo-work",
        {{"git_email", "octo@example.com"}, {"git_name", "Octo"}},
        true,
        false,
        "/home/u/.local/share/Lirm/accounts/gh/3f1c0e7a",
        Policy{ApproveMode::risky,
               AIAccess::readOnly,
               true,
               {"gh repo delete*"},
               std::vector<std::string>{"/src"}},
        AccountStatus::verified,
        at("2025-03-01T12:00:00Z"),
        at("2025-03-02T08:30:00Z"),
    };
}

// The counterpart of fullAccount(): alias, identity and verifiedAt are absent and both collections
// are empty, which shows how missing data is written.
Account minimalAccount() {
    return Account{"id-1",
                   "vercel",
                   "site",
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   false,
                   false,
                   "/cfg",
                   noAskPolicy(),
                   AccountStatus::unverified,
                   at("2025-01-01T00:00:00Z"),
                   std::nullopt};
}

} // namespace

TEST(AccountStatus, ConvertsOnlyTheExactStoredTexts) {
    EXPECT_EQ(toString(AccountStatus::verified), "verified");
    EXPECT_EQ(toString(AccountStatus::unverified), "unverified");
    EXPECT_EQ(toString(AccountStatus::failed), "failed");
    for (AccountStatus s : {AccountStatus::verified, AccountStatus::unverified, AccountStatus::failed}) {
        EXPECT_EQ(accountStatusFromString(toString(s)), s);
    }
    // Reading a status forgives nothing: a different case, a leading space or an empty text gives
    // no value rather than a default.
    for (const char* bad : {"Verified", "FAILED", " failed", "ok", ""}) {
        EXPECT_FALSE(accountStatusFromString(bad)) << bad;
    }
}

TEST(Account, RefIsPlatformSlashName) {
    EXPECT_EQ(fullAccount().ref(), "gh/work");
}

TEST(Account, EqualityIgnoresOnlyCreatedAt) {
    Account other = fullAccount();
    other.createdAt = at("1999-01-01T00:00:00Z");
    EXPECT_EQ(fullAccount(), other);

    // Every other field takes part: a forgotten one would make these equal.
    const std::vector<std::pair<const char*, std::function<void(Account&)>>> changes = {
        {"id", [](Account& a) { a.id = "other"; }},
        {"platform", [](Account& a) { a.platform = "gl"; }},
        {"name", [](Account& a) { a.name = "home"; }},
        {"alias absent", [](Account& a) { a.alias.reset(); }},
        {"nicknames order",
         [](Account& a) {
             a.nicknames = {"office", "job"};
         }},
        {"identity absent", [](Account& a) { a.identity.reset(); }},
        {"fields value", [](Account& a) { a.fields["git_name"] = "Other"; }},
        {"fields key", [](Account& a) { a.fields["ssh_key"] = "k"; }},
        {"enabled", [](Account& a) { a.enabled = false; }},
        {"isDefault", [](Account& a) { a.isDefault = true; }},
        {"configDir", [](Account& a) { a.configDir = "/elsewhere"; }},
        {"policy", [](Account& a) { a.policy.prod = false; }},
        {"policy aiFolders empty", [](Account& a) { a.policy.aiFolders = std::vector<std::string>{}; }},
        {"status", [](Account& a) { a.status = AccountStatus::failed; }},
        {"verifiedAt", [](Account& a) { a.verifiedAt = at("2025-03-02T08:30:01Z"); }},
        {"verifiedAt absent", [](Account& a) { a.verifiedAt.reset(); }},
    };
    for (const auto& [what, change] : changes) {
        Account changed = fullAccount();
        change(changed);
        EXPECT_NE(fullAccount(), changed) << what;
    }
}

TEST(Account, HashesByIdAlone) {
    Account renamed = fullAccount();
    renamed.name = "renamed";
    renamed.createdAt = at("2020-01-01T00:00:00Z");
    // These two accounts are unequal because of their names, yet share a hash, which is allowed.
    // The reverse is not: equality ignores createdAt, so a hash that used it could give equal
    // accounts different hashes and break unordered_set.
    EXPECT_EQ(std::hash<Account>{}(fullAccount()), std::hash<Account>{}(renamed));

    std::unordered_set<Account> set{fullAccount(), minimalAccount()};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(fullAccount()));
}

TEST(Account, JSONRoundTripAndKeys) {
    const Account account = fullAccount();
    const Json json = account.toJSON();
    // Eleven required keys plus alias, identity and verifiedAt, all of which are set in this
    // fixture.
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json["status"], "verified");
    EXPECT_EQ(json["createdAt"], "2025-03-01T12:00:00Z");
    EXPECT_EQ(json["policy"]["ai"], "read-only");
    // Equality leaves out createdAt, so this comparison says nothing about the creation date; its
    // written form is checked above.
    EXPECT_EQ(JSONCoding::decode<Account>(JSONCoding::encodeString(account)), account);

    const Json minimal = minimalAccount().toJSON();
    // An absent optional is left out of the object rather than written as null. Empty nicknames
    // and fields are still written, as [] and {}, because reading requires both keys.
    for (const char* key : {"alias", "identity", "verifiedAt"}) {
        EXPECT_FALSE(minimal.contains(key)) << key;
    }
    EXPECT_EQ(minimal["nicknames"], Json::array());
    EXPECT_EQ(minimal["fields"], Json::object());
    EXPECT_EQ(Account::fromJSON(minimal), minimalAccount());
}

TEST(Account, ReadingFailsOnAnyMissingOrNullRequiredKey) {
    // These are the keys without a default. Null counts as missing for them, so both forms are
    // tried on a fresh copy.
    for (const char* key : {"id", "platform", "name", "nicknames", "fields", "enabled", "isDefault",
                            "configDir", "policy", "status", "createdAt"}) {
        Json missing = fullAccount().toJSON();
        missing.erase(key);
        EXPECT_THROW(Account::fromJSON(missing), JSONError) << key;
        Json null = fullAccount().toJSON();
        null[key] = nullptr;
        EXPECT_THROW(Account::fromJSON(null), JSONError) << key;
    }
}

TEST(Account, ReadingTreatsMissingOrNullOptionalsAsAbsent) {
    // Covers both ways an optional can be absent, with alias erased and the other two set to null.
    // The unknown key must be ignored and must not disturb the rest.
    Json json = fullAccount().toJSON();
    json.erase("alias");
    json["identity"] = nullptr;
    json["verifiedAt"] = nullptr;
    json["unknownKey"] = 42;
    const Account read = Account::fromJSON(json);
    EXPECT_FALSE(read.alias);
    EXPECT_FALSE(read.identity);
    EXPECT_FALSE(read.verifiedAt);
    EXPECT_EQ(read.name, "work");
}

TEST(Account, ReadingFailsOnWrongTypesAndUnknownTexts) {
    // The types are strict and nothing is converted: the text "true" is no boolean, and one number
    // among the nicknames spoils the whole list. An optional key may be absent, but a value of the
    // wrong type, such as alias 7, is still an error. The policy entry fails because it holds only
    // one of its members.
    const std::vector<std::pair<const char*, Json>> bad = {
        {"status", "Verified"},
        {"status", 1},
        {"enabled", "true"},
        {"nicknames", "job"},
        {"nicknames", Json::array({"a", 1})},
        {"fields", Json::object({{"k", 1}})},
        {"alias", 7},
        {"createdAt", "yesterday"},
        {"policy", Json::object({{"approve", "never"}})},
    };
    for (const auto& [key, value] : bad) {
        Json json = fullAccount().toJSON();
        json[key] = value;
        EXPECT_THROW(Account::fromJSON(json), JSONError) << key << " = " << value.dump();
    }
    // The top level must be an object; an array is refused with the same error type.
    EXPECT_THROW(Account::fromJSON(Json::array()), JSONError);
}

// --- Credential ------------------------------------------------------------------

namespace {

// Only the kind varies between tests. It is a free string and not an enum, which is what lets the
// tests pass in unknown kinds.
Credential credential(std::string kind) {
    return Credential{"abc",
                      "acc-1",
                      std::move(kind),
                      "token",
                      "0123456789abcdef",
                      "CI token",
                      at("2025-03-01T12:00:00Z"),
                      at("2026-03-01T00:00:00Z")};
}

} // namespace

TEST(Credential, VaultKeyAndReadOnlyKind) {
    // The vault key is the credential's id with "cred:" in front, so it does not depend on the
    // kind or the account.
    EXPECT_EQ(credential("full").vaultKey(), "cred:abc");
    EXPECT_EQ(Credential::full, "full");
    EXPECT_EQ(Credential::readOnly, "read-only");
    // Only the exact text counts as read-only. A variant in case, spelling or trailing space is
    // treated as not read-only instead of being corrected.
    const std::vector<std::pair<std::string, bool>> kinds = {
        {"read-only", true},  {"full", false},     {"READ-ONLY", false},
        {"Read-only", false}, {"readonly", false}, {"read-only ", false},
    };
    for (const auto& [kind, readOnly] : kinds) {
        EXPECT_EQ(credential(kind).isReadOnly(), readOnly) << kind;
    }
}

TEST(Credential, JSONRoundTripKeepsKindUnchanged) {
    // An unknown kind must survive writing and reading as it is, since reading neither checks nor
    // normalizes it.
    const Credential c = credential("Weird Kind");
    const Json json = c.toJSON();
    // Six required keys plus note and expiresAt, which are left out below once they are reset.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(json["kind"], "Weird Kind");
    EXPECT_EQ(JSONCoding::decode<Credential>(JSONCoding::encodeString(c)), c);

    Credential bare = c;
    bare.note.reset();
    bare.expiresAt.reset();
    const Json bareJSON = bare.toJSON();
    EXPECT_FALSE(bareJSON.contains("note"));
    EXPECT_FALSE(bareJSON.contains("expiresAt"));
    EXPECT_EQ(Credential::fromJSON(bareJSON), bare);
}

TEST(Credential, EqualityIncludesCreatedAt) {
    Credential later = credential("full");
    // Uses a whole second, the smallest step that the stored date format shows.
    later.createdAt += std::chrono::seconds(1);
    EXPECT_NE(credential("full"), later);
}

TEST(Credential, ReadingFailsOnMissingRequiredKeys) {
    for (const char* key : {"id", "accountId", "kind", "role", "fingerprint", "createdAt"}) {
        Json json = credential("full").toJSON();
        json.erase(key);
        EXPECT_THROW(Credential::fromJSON(json), JSONError) << key;
    }
}
