/*
 * Pins the exact text the TOML writer gives for strings and keys, then hands that text to the
 * reader and expects the original back, so that writer and reader stay in step.
 */
#include "LirmCore/TOML/TOMLReader.hpp"
#include "LirmCore/TOML/TOMLWriter.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lirm;

TEST(TOMLWriter, QuoteEscapesControlsAndKeepsNonASCII) {
    EXPECT_EQ(TOML::quote(std::string("\t\"\\\x01\u00e9")), "\"\\t\\\"\\\\\\u0001\u00e9\"");
    EXPECT_EQ(TOML::quote("a\nb\rc\x7f"), "\"a\\nb\\rc\\u007F\"");
    EXPECT_EQ(TOML::quote(std::string("\x1b\x1f", 2)), "\"\\u001B\\u001F\"");
    EXPECT_EQ(TOML::quote(""), "\"\"");
}

TEST(TOMLWriter, KeyIsBareOnlyForASCIIWordCharacters) {
    EXPECT_EQ(TOML::key("aws"), "aws");
    EXPECT_EQ(TOML::key("my-key_2"), "my-key_2");
    EXPECT_EQ(TOML::key("a.b"), "\"a.b\"");
    EXPECT_EQ(TOML::key("a b"), "\"a b\"");
    EXPECT_EQ(TOML::key(""), "\"\"");
    EXPECT_EQ(TOML::key("cl\u00e9"), "\"cl\u00e9\"");
}

TEST(TOMLWriter, ReaderReadsQuotedStringsAndKeysBackUnchanged) {
    std::string allControls;
    for (char c = 1; c < 0x20; ++c) {
        allControls += c;
    }
    allControls += '\x7f';
    // NUL is appended as a one-character string, since the loop above starts at 1 and a C string
    // literal would end at it.
    allControls += std::string(1, '\0');
    for (std::string text :
         {std::string("\t\"\\\x01\u00e9"), allControls, std::string("\"\"\" ''' # [x] {y}"),
          std::string("\u00a0\u2028\U0001F600 \u0661"), std::string(""), std::string("back\\\nslash")}) {
        // The same text serves as key and as value, so one line covers both; the empty text
        // becomes "" = "".
        TOMLTable doc = TOML::parse(TOML::key(text) + " = " + TOML::quote(text) + "\n");
        EXPECT_EQ(doc, (TOMLTable{{text, TOMLValue::string(text)}})) << TOML::quote(text);
    }
}
