#pragma once
// Unicode text helpers on ICU, in one place: every comparison of words that users
// or agents type goes through here. All texts are UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace lirm::Unicode {

// Full lower-case mapping with the root locale (so "İ" becomes "i̇", not "i").
std::string lowercased(std::string_view text);
// Full upper-case mapping with the root locale.
std::string uppercased(std::string_view text);

// Compares by lower-casing both sides with the full mapping.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// True for space, tab and the other Unicode space separators (general category Zs);
// never for line breaks.
bool isBlank(char32_t c);
// Removes blanks (isBlank) from both ends; line breaks stay.
std::string trimmedBlanks(std::string_view text);
// Removes white space (isWhitespace: blanks and line breaks) from both ends, as the
// output of other programs and lines of their files are read.
std::string trimmedWhitespace(std::string_view text);

// Unicode general categories L* and N*.
bool isLetter(char32_t c);
bool isNumber(char32_t c);
// Unicode general category M* (combining marks).
bool isMark(char32_t c);
bool isWhitespace(char32_t c);

// The last `count` Unicode scalars of UTF-8 text, never cutting one apart.
std::string lastScalars(std::string_view text, std::size_t count);

// User-perceived characters (extended grapheme clusters).
std::size_t characterCount(std::string_view text);

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Canonical equivalence: equal after NFC.
bool canonicallyEqual(std::string_view a, std::string_view b);

bool isValidUTF8(std::string_view text);

// Decodes UTF-8 into code points; ill-formed sequences become U+FFFD.
std::u32string codePoints(std::string_view text);
std::string fromCodePoints(std::u32string_view cps);
void appendUTF8(std::string& out, char32_t c);

} // namespace lirm::Unicode
