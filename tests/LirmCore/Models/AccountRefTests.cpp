/*
 * Checks how texts of the form platform/account:credential are parsed into an AccountRef, written
 * back by description(), and compared and hashed. Parsing yields no value when the platform or the
 * account is empty, while the credential may be left out.
 */
#include "LirmCore/Models/AccountRef.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace lirm;

TEST(AccountRef, ParsesReferences) {
    struct Case {
        std::string text;
        std::string platform;
        std::string account;
        std::optional<std::string> credential;
    };
    // The text is cut at the first slash, and the rest at its first colon. So "gh/team/work" has
    // the account "team/work", "gh/work:full:x" has the credential "full:x", and in "a:b/c" the
    // colon belongs to the platform. An empty credential is read as absent. Blanks are trimmed at
    // the outer ends only, and case is kept.
    const std::vector<Case> cases = {
        {" gh/work:read-only\t", "gh", "work", "read-only"},
        {"gh/work", "gh", "work", std::nullopt},
        {"gh/work:", "gh", "work", std::nullopt},
        {"gh/work:full:x", "gh", "work", "full:x"},
        {"gh/team/work", "gh", "team/work", std::nullopt},
        {"a:b/c", "a:b", "c", std::nullopt},
        {"gh /work", "gh ", "work", std::nullopt},
        {"GH/Work", "GH", "Work", std::nullopt},
        // Other Unicode space separators are trimmed too (no-break space, ideographic space).
        {"\u00a0gh/work\u3000", "gh", "work", std::nullopt},
        // Line breaks are not blanks: they stay in the part they end.
        {"gh/work\n", "gh", "work\n", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto ref = AccountRef::parse(c.text);
        // Fatal, because the checks below dereference the parsed reference.
        ASSERT_TRUE(ref) << c.text;
        EXPECT_EQ(ref->platform, c.platform) << c.text;
        EXPECT_EQ(ref->account, c.account) << c.text;
        EXPECT_EQ(ref->credential, c.credential) << c.text;
    }
}

TEST(AccountRef, RejectsTextsThatAreNoReference) {
    // A credential does not make up for an empty account, so "gh/:full" is refused as well.
    for (const char* text : {"gh/", "/work", "gh/:full", "work", "", "   ", "/", "gh/:"}) {
        EXPECT_FALSE(AccountRef::parse(text)) << '"' << text << '"';
    }
}

TEST(AccountRef, DescriptionRoundTrips) {
    EXPECT_EQ(AccountRef::parse(" gh/work:read-only ")->description(), "gh/work:read-only");
    EXPECT_EQ(AccountRef::parse("gh/work:")->description(), "gh/work");
    EXPECT_EQ((AccountRef{"gh", "team/work", "full:x"}).description(), "gh/team/work:full:x");
}

TEST(AccountRef, EqualityAndHashUseAllThreeFields) {
    const AccountRef plain{"gh", "work", std::nullopt};
    const AccountRef full{"gh", "work", "full"};
    EXPECT_EQ(*AccountRef::parse("gh/work"), plain);
    EXPECT_NE(plain, full);
    // An empty credential is not the same as an absent one, although parsing "gh/work:" gives the
    // absent form.
    EXPECT_NE(plain, (AccountRef{"gh", "work", ""}));
    EXPECT_EQ(std::hash<AccountRef>{}(full), std::hash<AccountRef>{}(*AccountRef::parse("gh/work:full")));

    // Each of the other three entries differs from plain in exactly one field, so an equality that
    // skipped a field would shrink the set.
    const std::unordered_set<AccountRef> set{plain, full, AccountRef{"gh", "home", std::nullopt},
                                             AccountRef{"gl", "work", std::nullopt}};
    EXPECT_EQ(set.size(), 4u);
    EXPECT_TRUE(set.contains(AccountRef{"gh", "work", "full"}));
    EXPECT_FALSE(set.contains(AccountRef{"gh", "work", "read-only"}));
}
