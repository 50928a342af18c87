#include "LirmCore/Resolve/FuzzyMatcher.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lirm {
inline void PrintTo(const MatchResult& result, std::ostream* os) {
    *os << result.type << " " << result.ref << " " << result.score << " "
        << testing::PrintToString(result.matched);
}
} // namespace lirm

using namespace lirm;

namespace {

using Words = std::vector<std::string>;

Account fuzzyAccount(std::string platform, std::string name, bool enabled = true) {
    return Account{platform + "-" + name,
                   platform,
                   name,
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   enabled,
                   false,
                   "/cfg",
                   Policy{ApproveMode::risky, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::verified,
                   Date{},
                   std::nullopt};
}

VarSet fuzzySet(std::string name, std::vector<Var> vars = {}, Words nicknames = {}) {
    return VarSet{"id-" + name, name, std::move(nicknames), std::move(vars), Date{}};
}

PlatformManifest manifest(std::string name, std::string displayName, Words binaries) {
    return PlatformManifest(std::move(name), std::move(displayName), std::move(binaries));
}

} // namespace

TEST(FuzzyMatcher, TokensSplitLowerCaseAndDeduplicate) {
    struct Case {
        std::string text;
        Words expected;
    };
    const std::vector<Case> cases = {
        {"Deploy my-app to web.staging", {"deploy", "my", "app", "to", "web", "staging", "web.staging"}},
        {"", {}},
        {"!!! -- / :: ... @@ .@.", {}},
        {"a b c 1 é", {}},
        {"Me@Work.example.com", {"me@work", "example", "com", "me@work.example.com"}},
        {"Vercel_PROD/api:key\tx1\n42", {"vercel", "prod", "api", "key", "x1", "42"}},
        {"repeat Repeat REPEAT re.peat", {"repeat", "re", "peat", "re.peat"}},
        // Marks stay inside words; a base letter with its mark is one character.
        {"Cafe\u0301 e\u0301 ÉTÉ 日本", {"cafe\u0301", "été", "日本"}},
        {"..gh..", {"gh", "..gh.."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FuzzyMatcher::tokens(c.text), c.expected) << c.text;
    }
}

TEST(FuzzyMatcher, ScoreTakesTheBestFieldPerWord) {
    struct Case {
        Words words;
        std::vector<FuzzyMatcher::Field> fields;
        std::int64_t total;
        Words matched;
    };
    const std::vector<Case> cases = {
        // A field beginning with the word needs no length; the reverse needs a field of 3.
        {{"gi"}, {{"github", 5}}, 10, {"gi"}},
        {{"gh"}, {{"github", 5}}, 0, {}},
        {{"github"}, {{"gh", 5}}, 0, {}},
        {{"github"}, {{"git", 5}}, 10, {"github"}},
        {{"hub"}, {{"github", 5}}, 5, {"hub"}},
        {{"ab"}, {{"cabin", 5}}, 0, {}},
        {{"vercel"}, {{"VerCel", 2}}, 6, {"vercel"}},
        // Each word counts once, with its best field.
        {{"work"}, {{"workspace", 2}, {"work", 4}, {"homework", 5}, {"work", 1}}, 12, {"work"}},
        // An empty field never matches (every word would begin with it).
        {{"abc"}, {{"", 5}}, 0, {}},
        {{"zeta", "alpha", "none"}, {{"alpha", 1}, {"zeta", 2}}, 9, {"zeta", "alpha"}},
        {{}, {{"alpha", 1}}, 0, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FuzzyMatcher::score(c.words, c.fields), (FuzzyMatcher::Score{c.total, c.matched}))
            << testing::PrintToString(c.words);
    }
}

TEST(FuzzyMatcher, WorkedExampleRanksTheAccountFirst) {
    const std::vector<PlatformManifest> platforms = {manifest("vercel", "Vercel", {"vercel"})};
    const std::vector<Account> accounts = {fuzzyAccount("vercel", "work")};
    const std::vector<MatchResult> expected = {
        {"account", "vercel/work", 19, {"work", "vercel"}},
        {"platform", "vercel", 9, {"vercel"}},
    };
    EXPECT_EQ(FuzzyMatcher::match("work vercel", platforms, accounts, {}, 10), expected);
}

TEST(FuzzyMatcher, NoWordsOrNoLimitGiveNothing) {
    const std::vector<PlatformManifest> platforms = {manifest("vercel", "Vercel", {"vercel"})};
    for (const char* text : {"", "  !?;", "a b c"}) {
        EXPECT_TRUE(FuzzyMatcher::match(text, platforms, {}, {}, 10).empty()) << text;
    }
    EXPECT_TRUE(FuzzyMatcher::match("vercel", platforms, {}, {}, 0).empty());
    EXPECT_EQ(FuzzyMatcher::match("vercel", platforms, {}, {}, 100).size(), 1u);
}

TEST(FuzzyMatcher, AccountFields) {
    Account work = fuzzyAccount("gh", "work");
    work.alias = "ghw";
    work.identity = "Octo@Corp.example.com";
    work.nicknames = {"Job"};
    const std::vector<PlatformManifest> platforms = {manifest("GH", "Wrong", {"wrong"}),
                                                     manifest("gh", "GitHub", {"gh", "hub-cli"})};
    struct Case {
        std::string text;
        std::int64_t score; // with the enabled bonus
    };
    const std::vector<Case> cases = {
        {"ghw", 5 * 3 + 1}, // alias
        // octo@corp, example, com each equal a word of the identity (3×2); the whole equals it (3×3).
        {"octo@corp.example.com", 3 * 2 + 3 * 2 + 3 * 2 + 3 * 3 + 1},
        {"example", 3 * 2 + 1},         // a word of the identity beats containment in it
        {"job", 3 * 4 + 1},             // nickname, case-insensitive
        {"github", 3 * 2 + 1},          // the manifest's display name
        {"hub-cli", 2 * 2 + 1 * 2 + 1}, // hub begins the binary hub-cli, which contains cli
    };
    const auto accountScore = [&](const std::string& text) {
        for (const MatchResult& r : FuzzyMatcher::match(text, platforms, {work}, {}, 10)) {
            if (r.type == "account") {
                return r.score;
            }
        }
        return std::int64_t{0};
    };
    for (const Case& c : cases) {
        EXPECT_EQ(accountScore(c.text), c.score) << c.text;
    }
    // The manifest rows come only from the manifest whose name equals the platform exactly
    // (the earlier "GH" one does not count), and only when there is one.
    EXPECT_EQ(accountScore("wrong"), 0);
    EXPECT_TRUE(FuzzyMatcher::match("github", {}, {work}, {}, 10).empty());
}

TEST(FuzzyMatcher, DisabledAccountsScoreOneLessAndMisses) {
    const std::vector<Account> accounts = {fuzzyAccount("gh", "work", false),
                                           fuzzyAccount("gh", "home", true),
                                           fuzzyAccount("aws", "work", true)};
    const std::vector<MatchResult> expected = {
        {"account", "aws/work", 13, {"work"}},
        {"account", "gh/work", 12, {"work"}},
    };
    EXPECT_EQ(FuzzyMatcher::match("work", {}, accounts, {}, 10), expected);
}

TEST(FuzzyMatcher, VariableSetsMatchKeysAndConfigValuesOnly) {
    const VarSet staging = fuzzySet("Staging-EU",
                                    {Var("API_URL", VarKind::config, "https://staging.example.org"),
                                     Var("DB_PASSWORD", VarKind::secret, "hunter22"),
                                     Var("TOKEN_REF", VarKind::reference, "${swordfish}")},
                                    {"stg"});
    struct Case {
        std::string text;
        std::optional<std::int64_t> score;
    };
    const std::vector<Case> cases = {
        {"staging-eu", 3 * 3 + 3 * 3}, // words staging and eu, each equal to a word of the name
        {"stg", 3 * 4},                // nickname
        {"api_url", 3 * 1 + 3 * 1},    // api and url, each equal to a word of the key
        {"password", 3 * 1},           // a word of a secret variable's key
        {"example.org", 1 + 1 + 1},    // example, org, example.org each contained in the config value
        {"hunter22", std::nullopt},    // a secret value never matches
        {"swordfish", std::nullopt},   // nor a reference's
    };
    for (const Case& c : cases) {
        const std::vector<MatchResult> results = FuzzyMatcher::match(c.text, {}, {}, {staging}, 10);
        if (!c.score) {
            EXPECT_TRUE(results.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(results.size(), 1u) << c.text;
        EXPECT_EQ(results[0].type, "varset");
        EXPECT_EQ(results[0].ref, "Staging-EU");
        EXPECT_EQ(results[0].score, *c.score) << c.text;
    }
}

TEST(FuzzyMatcher, TiesGoByRefThenByKind) {
    const std::vector<Account> accounts = {fuzzyAccount("gh", "beta"), fuzzyAccount("gh", "alpha")};
    const std::vector<MatchResult> byRef = FuzzyMatcher::match("gh", {}, accounts, {}, 10);
    ASSERT_EQ(byRef.size(), 2u);
    EXPECT_EQ(byRef[0].ref, "gh/alpha");
    EXPECT_EQ(byRef[1].ref, "gh/beta");
    EXPECT_EQ(byRef[0].score, byRef[1].score);
    EXPECT_EQ(FuzzyMatcher::match("gh", {}, accounts, {}, 1).size(), 1u);

    // Platform: prod 9 + ab (begins abx) 6 = 15; set: prod 12 + zz (key) 3 = 15.
    const std::vector<MatchResult> sameRef =
        FuzzyMatcher::match("prod ab zz", {manifest("prod", "Prod", {"abx"})}, {},
                            {fuzzySet("prod", {Var("ZZ", VarKind::secret)})}, 10);
    const std::vector<MatchResult> expected = {
        {"platform", "prod", 15, {"prod", "ab"}},
        {"varset", "prod", 15, {"prod", "zz"}},
    };
    EXPECT_EQ(sameRef, expected);
}

TEST(MatchResult, JSONFormAndRequiredKeys) {
    const MatchResult result{"account", "gh/work", 19, {"work", "gh"}};
    EXPECT_EQ(JSONCoding::encodeString(result),
              R"({"matched":["work","gh"],"ref":"gh/work","score":19,"type":"account"})");
    EXPECT_EQ(JSONCoding::decode<MatchResult>(JSONCoding::encodeString(result)), result);
    for (const char* bad : {R"({"ref":"r","score":1,"type":"t"})", R"({"matched":[],"ref":"r","type":"t"})",
                            R"({"matched":[],"ref":"r","score":"1","type":"t"})",
                            R"({"matched":[],"ref":null,"score":1,"type":"t"})"}) {
        EXPECT_THROW(JSONCoding::decode<MatchResult>(bad), JSONError) << bad;
    }
}
