/*
 * Pins down how text is made fit to print: control characters and bytes that do not form valid
 * UTF-8 come out as visible escapes, while valid non-ASCII text passes unchanged.
 */
#include "LirmCore/Resolve/PrintableText.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace lirm;

TEST(PrintableText, ControlsAreEscapedAndTextStaysReadable) {
    // A backslash already in the input is not doubled, so C:\path\x1B comes out as it went in.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain ~/src/app", "plain ~/src/app"},
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\x91", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x94\x91"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1B]0;owned\\x07\\x1B[2J"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"csi\xc2\x9b"
         "2J next\xc2\x85",
         "csi\\u009B2J next\\u0085"},
        {"bad\xff\xfe utf8 \xc3", "bad\\xFF\\xFE utf8 \\xC3"},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", "overlong \\xC0\\xAF and surrogate \\xED\\xA0\\x80"},
        {"C:\\path\\x1B", "C:\\path\\x1B"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printableText(c.in), c.out) << c.in;
    }
}

TEST(PrintableText, LinesKeepTheirOwnBreaksOnly) {
    // The break inside "sec\nond" is escaped while the joining breaks stay real; the empty last
    // item leaves the trailing newline.
    EXPECT_EQ(printableLines({"first", "sec\nond", ""}), "first\nsec\\nond\n");
    EXPECT_EQ(printableLines({}), "");
}
