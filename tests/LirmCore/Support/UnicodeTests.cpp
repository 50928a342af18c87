#include "LirmCore/Support/Unicode.hpp"

#include <gtest/gtest.h>

using namespace lirm;

TEST(Unicode, LowerCasesWithTheFullRootMapping) {
    EXPECT_EQ(Unicode::lowercased("Work"), "work");
    EXPECT_EQ(Unicode::lowercased("ÄRGER"), "ärger");
    // Root locale: the dotted capital I keeps its dot as a combining mark.
    EXPECT_EQ(Unicode::lowercased("\u0130"), "i\u0307");
    EXPECT_TRUE(Unicode::equalsIgnoringCase("Straße", "STRAßE"));
}

TEST(Unicode, TrimsBlanksButNeverLineBreaks) {
    EXPECT_EQ(Unicode::trimmedBlanks(" \t\u00a0work\u2003 "), "work");
    EXPECT_EQ(Unicode::trimmedBlanks("\nwork\n"), "\nwork\n");
    EXPECT_EQ(Unicode::trimmedBlanks("   "), "");
}

TEST(Unicode, TrimsWhiteSpaceWithLineBreaks) {
    EXPECT_EQ(Unicode::trimmedWhitespace("\r\n\t\u00a0v1.2.3\u2028\n"), "v1.2.3");
    EXPECT_EQ(Unicode::trimmedWhitespace("a b\nc"), "a b\nc");
    EXPECT_EQ(Unicode::trimmedWhitespace(" \n "), "");
}

TEST(Unicode, CountsUserPerceivedCharacters) {
    EXPECT_EQ(Unicode::characterCount(""), 0u);
    EXPECT_EQ(Unicode::characterCount("abc"), 3u);
    EXPECT_EQ(Unicode::characterCount("e\u0301"), 1u);
    EXPECT_EQ(Unicode::characterCount("\U0001F469\u200D\U0001F4BB"), 1u);
    // ASCII is counted without ICU: CR LF stays one character, any other pair two.
    EXPECT_EQ(Unicode::characterCount("a\r\nb"), 3u);
    EXPECT_EQ(Unicode::characterCount("\n\r\r\n\r"), 4u);
    EXPECT_EQ(Unicode::characterCount(std::string_view("a\0b", 3)), 3u);
    // Text before and after an ASCII one still reads with the iterator a thread keeps.
    EXPECT_EQ(Unicode::characterCount("caf\u00e9\r\n"), 5u);
    EXPECT_EQ(Unicode::characterCount("e\u0301e\u0301"), 2u);
}

TEST(Unicode, NormalizesAndComparesCanonically) {
    EXPECT_EQ(Unicode::nfc("e\u0301"), "\u00e9");
    EXPECT_EQ(Unicode::nfd("\u00e9"), "e\u0301");
    EXPECT_TRUE(Unicode::canonicallyEqual("\u00e9", "e\u0301"));
    EXPECT_FALSE(Unicode::isValidUTF8("\xff"));
    EXPECT_TRUE(Unicode::isLetter(U'ß'));
    EXPECT_TRUE(Unicode::isNumber(U'٣'));
    EXPECT_FALSE(Unicode::isLetter(U'-'));
}
