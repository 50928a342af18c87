/*
 * Checks how a typed token is resolved to one account out of a list. The lookups go through
 * found(), which asks both AccountLookup::find and an AccountIndex built from the same accounts,
 * records a failure if they disagree, and returns the matched id, or "-" for no match. The cases
 * cover trimming, platform prefixes and filters, precedence between kinds of match, and Unicode
 * case. Ids must differ within a list, since the id is how a test tells which account won.
 */
#include "LirmCore/Models/AccountLookup.hpp"

#include <gtest/gtest.h>

using namespace lirm;

namespace {

// Identity comes before nicknames in these parameters, but Account takes nicknames first, so the
// two cross over in the initializer below. Keep that crossing when changing either list.
Account account(std::string id, std::string platform, std::string name, std::optional<std::string> alias = {},
                std::optional<std::string> identity = {}, std::vector<std::string> nicknames = {}) {
    return Account{std::move(id),
                   std::move(platform),
                   std::move(name),
                   std::move(alias),
                   std::move(nicknames),
                   std::move(identity),
                   {},
                   true,
                   false,
                   "/cfg",
                   Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::unverified,
                   JSONCoding::parseDate("2025-01-01T00:00:00Z"),
                   std::nullopt};
}

std::string found(std::string_view token, const std::vector<Account>& accounts,
                  std::optional<std::string_view> platform = std::nullopt) {
    const auto result = AccountLookup::find(token, accounts, platform);
    // The index of the accounts by platform must answer the same in every case.
    const Account* indexed = AccountIndex(accounts).locate(token, platform);
    // A non-fatal check is needed here: ASSERT_EQ works only in functions returning void. After a
    // mismatch the direct lookup's answer is still returned.
    EXPECT_EQ(indexed ? indexed->id : "-", result ? result->id : "-")
        << "index for \"" << token << "\" on " << platform.value_or("(any)");
    return result ? result->id : "-";
}

} // namespace

TEST(AccountLookup, FindsByNameAliasAndPlatform) {
    const std::vector<Account> accounts = {
        account("A", "gh", "work"),
        account("B", "vercel", "work"),
        account("C", "vercel", "site", "w"),
    };
    struct Case {
        const char* token;
        std::optional<std::string_view> platform;
        const char* expected;
    };
    // A and B share a name, so without a platform the first in the list wins. A prefix in the
    // token overrides the platform argument: "gh/work" with "vercel" still gives A. Names match in
    // any case, but platforms match exactly, so "GH" finds nothing either as prefix or as filter.
    // A credential suffix such as ":read-only" does not affect the match.
    const std::vector<Case> cases = {
        {"work", std::nullopt, "A"},
        {"work", "vercel", "B"},
        {"WORK", "vercel", "B"},
        {"  work\t", "vercel", "B"},
        {"\u00A0work\u3000", "vercel", "B"},
        {"\tgh/work ", "vercel", "A"},
        {"gh/work", "vercel", "A"},
        {"vercel/w:read-only", std::nullopt, "C"},
        {"w", "gh", "-"},
        {"w", std::nullopt, "C"},
        {"work", "GH", "-"},
        {"   ", std::nullopt, "-"},
        {"", std::nullopt, "-"},
        {"nobody", std::nullopt, "-"},
        {"GH/work", std::nullopt, "-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(found(c.token, accounts, c.platform), c.expected)
            << '"' << c.token << "\" on " << c.platform.value_or("(any)");
    }
}

TEST(AccountLookup, PassesRunInOrderAcrossTheWholePool) {
    // A name match on a later account beats an alias match on an earlier one, and an
    // alias beats an identity, which beats a nickname.
    const std::vector<Account> accounts = {
        account("alias-x", "gh", "first", "x"),
        account("name-x", "gh", "x"),
        account("nick", "gh", "n1", std::nullopt, std::nullopt, {"other", "Dev-User"}),
        account("ident", "gh", "i1", std::nullopt, "Dev-User"),
        account("alias-dev", "gh", "a1", "dev-user"),
    };
    EXPECT_EQ(found("x", accounts), "name-x");
    // Three accounts answer to "dev-user" here: nick by nickname, ident by identity and alias-dev
    // by alias. The last one in the list wins because its kind of match ranks highest.
    EXPECT_EQ(found("dev-user", accounts, "gh"), "alias-dev");

    // Leaves out alias-dev, the fifth account, so identity now competes with the nickname of an
    // earlier account.
    const std::vector<Account> noAlias(accounts.begin(), accounts.begin() + 4);
    EXPECT_EQ(found("dev-user", noAlias, "gh"), "ident");
    EXPECT_EQ(found("DEV-USER", noAlias, "gh"), "ident");
    EXPECT_EQ(found("dev-user", noAlias, "vercel"), "-");

    const std::vector<Account> nickOnly(accounts.begin(), accounts.begin() + 3);
    EXPECT_EQ(found("dev-user", nickOnly, "gh"), "nick");
    EXPECT_EQ(found("gh/OTHER", nickOnly), "nick");
}

TEST(AccountLookup, WholeTokenAliasFindsAliasesHoldingASlash) {
    const std::vector<Account> accounts = {
        account("p1", "team", "p1", "team/prod"),
        account("p2", "other", "p2", "team/prod"),
    };
    // No account on platform team is called prod, so the token matches as a whole alias instead.
    // The part before the slash still acts as an exact platform filter, which is why "TEAM/PROD"
    // fails.
    EXPECT_EQ(found("team/prod", accounts), "p1");
    EXPECT_EQ(found("team/PROD", accounts), "p1");
    EXPECT_EQ(found("TEAM/PROD", accounts), "-");

    // Only the first account with that alias is looked at; its platform must pass the filter.
    const std::vector<Account> reversed = {accounts[1], accounts[0]};
    EXPECT_EQ(found("team/prod", reversed), "-");
    EXPECT_EQ(found("team/prod", {accounts[1]}), "-");
}

TEST(AccountLookup, IgnoresEnabledAndMatchesUnicodeCaseFully) {
    Account off = account("off", "gh", "Straße");
    off.enabled = false;
    const std::vector<Account> accounts = {off};
    EXPECT_EQ(found("straße", accounts), "off");
    EXPECT_EQ(found("STRASSE", accounts), "-"); // lower-casing, not case folding
    // The capital ẞ lower-cases to ß and so matches, whereas "STRASSE" becomes "strasse", which is
    // a different text.
    EXPECT_EQ(found("gh/STRAẞE", accounts), "off");
}
