/*
 * Follows raw command output through to a usable account name: escape codes are stripped, an
 * identity and named fields are picked out by patterns, and a short unique slug is suggested from
 * the identity. Manifest patterns are tried first, then a built-in e-mail pattern, then generic
 * login phrases, with filler words rejected on the way. Fields are collected separately under
 * their own, looser rules. The functions are called with plain strings, so no process or file is
 * involved.
 */
#include "LirmCore/Manifests/IdentityParser.hpp"

#include <gtest/gtest.h>

using namespace lirm;

namespace {

PlatformManifest manifest(std::vector<std::string> identityPatterns,
                          std::map<std::string, std::string> fieldPatterns = {}) {
    PlatformManifest m("demo");
    m.identityPatterns = std::move(identityPatterns);
    m.fieldPatterns = std::move(fieldPatterns);
    return m;
}

TEST(StripANSI, RemovesControlSequencesAndOperatingSystemCommands) {
    // The sequences removed include one with a question mark and one with a space before its final
    // letter; only "ok" and the space between the codes are left.
    EXPECT_EQ(IdentityParser::stripANSI("\x1b[1;32mok\x1b[0m \x1b[?25l\x1b[2 q"), "ok ");
    // The literal is split because a hex escape takes in as many hex digits as follow: in one
    // piece, \x07 would also swallow the a and f of "after".
    EXPECT_EQ(IdentityParser::stripANSI("\x1b]0;title\x07"
                                        "after"),
              "after");
    // An escape that starts no known sequence stays, and so does an unterminated title.
    EXPECT_EQ(IdentityParser::stripANSI("a\x1b"
                                        "b \x1b]0;open"),
              "a\x1b"
              "b \x1b]0;open");
}

struct ParseCase {
    const char* name;
    std::vector<std::string> identityPatterns;
    std::string output;
    std::optional<std::string> identity;
};

class ParseIdentity : public ::testing::TestWithParam<ParseCase> {};

// Only the identity is compared here; the fields have their own test below.
TEST_P(ParseIdentity, FindsTheIdentity) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(IdentityParser::parse(c.output, manifest(c.identityPatterns)).identity, c.identity) << c.name;
}

const std::string name120(120, 'a');
const std::string name121(121, 'b');
// The address has 130 + 12 = 142 characters, more than the 120 a manifest capture may have, so
// that limit does not apply to the e-mail pattern.
const std::string longAddress = std::string(130, 'x') + "@example.com";

INSTANTIATE_TEST_SUITE_P(
    Table, ParseIdentity,
    ::testing::Values(
        ParseCase{"colour codes around an address", {}, "\x1b[1mada@example.com\x1b[0m\n", "ada@example.com"},
        ParseCase{"noise capture skipped, next manifest pattern used",
                  {"user: (\\S+)", "id=(\\S+)"},
                  "user: NONE\nid=u-42\n",
                  "u-42"},
        ParseCase{"noise capture skipped, e-mail pattern next",
                  {"user: (\\S+)"},
                  "user: None\ncontact ada@example.com\n",
                  "ada@example.com"},
        ParseCase{"120 characters accepted", {"id=(\\S+)"}, "id=" + name120, name120},
        ParseCase{"121 characters rejected", {"id=(\\S+)"}, "id=" + name121, std::nullopt},
        ParseCase{"long address accepted", {}, longAddress, longAddress},
        ParseCase{"no capture group gives the trimmed whole match",
                  {"'team-[a-z]+'"},
                  "in 'team-red' now",
                  "team-red"},
        ParseCase{"capture of only quotes skips to the next match",
                  {"name=(\\S*)"},
                  "name=\"\"\nname=`bob`\n",
                  "bob"},
        ParseCase{"caret anchors at every line", {"^as (\\w+)$"}, "intro\nas carol\n", "carol"},
        ParseCase{"group that took no part is skipped", {"(?:x(\\d+)|y)"}, "y then x7", "7"},
        ParseCase{"invalid manifest pattern ignored", {"([unclosed", "who=(\\w+)"}, "who=dave", "dave"},
        ParseCase{"first generic pattern", {}, "Logged in to example as alice\n", "alice"},
        ParseCase{"second generic pattern", {}, "Username: bob\n", "bob"},
        ParseCase{"generic pattern rejects filler word", {}, "Logged in as you\nuser: null\n", std::nullopt},
        ParseCase{"nothing usable", {}, "Error: please run login\n", std::nullopt}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            // Row names hold spaces and punctuation, which GoogleTest does not accept in test
            // names. Two rows that differ only in such characters would end up with the same name,
            // and names must be unique.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(ParseFields, FieldPatternsAndTheEmailField) {
    // The manifest's own "email" field wins over an identity that is another address.
    const IdentityResult own = IdentityParser::parse(
        "account ada@example.com\nbilling: ops@example.com\norg: \"acme\"\n",
        manifest({}, {{"email", "billing: (\\S+)"}, {"org", "org: (.+)"}, {"team", "team: (\\S+)"}}));
    // The identity is the first address in the text, while the "email" field keeps what its own
    // pattern captured. The "team" pattern matches nothing and so leaves no key, and the quotes
    // around acme are trimmed.
    EXPECT_EQ(own.identity, "ada@example.com");
    EXPECT_EQ(own.fields,
              (std::map<std::string, std::string>{{"email", "ops@example.com"}, {"org", "acme"}}));

    // Otherwise an address identity becomes the "email" field; a plain name does not.
    EXPECT_EQ(IdentityParser::parse("ada@example.com", manifest({})).fields.at("email"), "ada@example.com");
    EXPECT_TRUE(IdentityParser::parse("Username: bob", manifest({})).fields.empty());
    // Field values get no noise test.
    EXPECT_EQ(IdentityParser::parse("plan: none", manifest({}, {{"plan", "plan: (\\w+)"}})).fields.at("plan"),
              "none");
}

TEST(LooksLikeNoise, ExactWordsInAnyCase) {
    for (const char* word : {"not", "ERROR", "Warning", "usage", "you", "the", "logged", "None", "null"}) {
        EXPECT_TRUE(IdentityParser::looksLikeNoise(word)) << word;
    }
    // The whole word has to match: "nothing" begins with "not" and "nulls" contains "null", yet
    // neither is noise. The empty string is not noise either.
    for (const char* word : {"nothing", "the-team", "", "nulls"}) {
        EXPECT_FALSE(IdentityParser::looksLikeNoise(word)) << word;
    }
}

// The existing names are those the suggestion must not repeat.
struct NameCase {
    const char* name;
    std::optional<std::string> identity;
    std::vector<std::string> existing;
    std::string expected;
};

class SuggestName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SuggestName, MakesAShortUniqueSlug) {
    const NameCase& c = GetParam();
    EXPECT_EQ(IdentityParser::suggestName(c.identity, c.existing), c.expected) << c.name;
}

// These are 26 + 14 = 40 letters; the first 24 run from a to x.
const std::string letters40 = "Abcdefghijklmnopqrstuvwxyzabcdefghijklmn";

// An address gives its part before the @, lower-cased, with other characters turned into dashes.
// Taken names are compared without regard to case, so "Ada-Lovelace-2" blocks the suffix 2 and the
// result ends in -3. The suffix comes after the cut to 24, so the last row's name has 26
// characters. Without a usable identity the name is "main" if there are no accounts, otherwise
// "account".
INSTANTIATE_TEST_SUITE_P(
    Table, SuggestName,
    ::testing::Values(NameCase{"local part", "Ada.Lovelace@example.com", {}, "ada-lovelace"},
                      NameCase{"taken in other case",
                               "Ada.Lovelace@example.com",
                               {"ada-lovelace", "Ada-Lovelace-2"},
                               "ada-lovelace-3"},
                      NameCase{
                          "ARN resource name", "arn:aws:iam::123456789012:user/deploy-bot", {}, "deploy-bot"},
                      NameCase{"upper-case ARN prefix is not an ARN", "ARN:x/y", {}, "arn-x-y"},
                      NameCase{"no identity, no accounts", std::nullopt, {}, "main"},
                      NameCase{"no identity, one account", std::nullopt, {"work"}, "account"},
                      NameCase{"no identity, account taken", std::nullopt, {"account"}, "account-2"},
                      NameCase{"nothing sluggable", "@@@", {"x"}, "account"},
                      NameCase{"40 letters cut to 24", letters40, {}, "abcdefghijklmnopqrstuvwx"},
                      NameCase{"cut name taken gets a suffix after the cut",
                               letters40,
                               {"abcdefghijklmnopqrstuvwx"},
                               "abcdefghijklmnopqrstuvwx-2"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
