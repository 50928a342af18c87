/*
 * Checks the Regex wrapper: compiling, searching, groups, options, replacement and copying. A
 * pattern is compiled once, then searched for matches that carry a byte offset, a length and
 * optional groups. A bad pattern surfaces as an exception from the constructor or as an empty
 * result from compile.
 */
#include "LirmCore/Support/Regex.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lirm;

TEST(Regex, CompileFailures) {
    EXPECT_THROW(Regex("(unclosed"), RegexError);
    EXPECT_FALSE(Regex::compile("[a-"));
    // The repeat count is invalid because its minimum, 2, exceeds its maximum, 1.
    EXPECT_FALSE(Regex::isValid("a{2,1}"));
    EXPECT_TRUE(Regex::isValid("(?i)logged in (?:to \\S+ )?as\\s+(\\w+)"));
    try {
        Regex("(unclosed");
        FAIL();
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("(unclosed"), std::string::npos);
    }
}

// The offset is 7 because "é" takes 2 bytes, "✓" takes 3 and the two spaces take 1 each. Group 1
// also shows that \w accepts "ü".
TEST(Regex, GroupsAndByteOffsetsOverUTF8) {
    // "é" and "✓" are several bytes each; offsets must stay byte offsets.
    const std::string text = "\xC3\xA9 \xE2\x9C\x93 user=\xC3\xBCml\n";
    const Regex regex("user=(\\w+)(x)?");
    EXPECT_EQ(regex.groupCount(), 2u);
    const auto match = regex.firstMatch(text);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->offset, 7u);
    EXPECT_EQ(text.substr(match->offset, match->length), "user=\xC3\xBCml");
    EXPECT_EQ(match->group(0), "user=\xC3\xBCml");
    EXPECT_EQ(match->group(1), "\xC3\xBCml");
    EXPECT_FALSE(match->group(2)); // took no part
    EXPECT_FALSE(match->group(3)); // does not exist
}

TEST(Regex, OptionsAndWholeMatches) {
    const std::string output = "header\nuser: alice\nUSER: bob\n";
    // Without multiline, ^ matches only at the start of the text, where "header" stands.
    EXPECT_FALSE(Regex("^user: (\\w+)$").contains(output));
    const auto lines = Regex("^user: (\\w+)$", Regex::multiline | Regex::caseInsensitive).allMatches(output);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].group(1), "alice");
    EXPECT_EQ(lines[1].group(1), "bob");
    EXPECT_TRUE(Regex("(?i)USER").contains(output)); // inline flags
    EXPECT_FALSE(Regex("a.b").contains("a\nb"));
    EXPECT_TRUE(Regex("a.b", Regex::dotAll).contains("a\nb"));
    EXPECT_TRUE(Regex("\\d+(\\.\\d+)+").matches("2.63.1"));
    EXPECT_FALSE(Regex("\\d+").matches("v2"));
    EXPECT_FALSE(Regex("x").firstMatch(""));
}

TEST(Regex, AllMatchesAndLiteralReplacement) {
    // Empty matches advance instead of repeating in place.
    EXPECT_EQ(Regex("x*").allMatches("abc").size(), 4u);
    const Regex ansi("\\x1b\\[[0-9;?]*[ -/]*[@-~]|\\x1b\\][^\\x07]*\\x07");
    // The literal is split because d is a hex digit and would otherwise join the \x07 escape.
    EXPECT_EQ(ansi.replacingAll("\x1b[1;32mok\x1b[0m \x1b]0;title\x07"
                                "done",
                                ""),
              "ok done");
    // The replacement "$1" is inserted as plain text, not as group 1.
    EXPECT_EQ(Regex("(a)").replacingAll("banana", "$1"), "b$1n$1n$1");
    EXPECT_EQ(Regex("z").replacingAll("banana", "-"), "banana");
}

TEST(Regex, CopiesShareThePattern) {
    const Regex original("(\\w+)@example\\.com", Regex::caseInsensitive);
    const Regex copy = original; // NOLINT
    EXPECT_EQ(copy.pattern(), original.pattern());
    EXPECT_EQ(copy.options(), Regex::caseInsensitive);
    EXPECT_EQ(copy.firstMatch("mail DEV@Example.com")->group(1), "DEV");
}
