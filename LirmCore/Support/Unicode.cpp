/*
 * Works on UTF-8 text by decoding it, to UTF-16 for ICU's case, normalization and boundary
 * services or to code points for tests on single characters, and encoding the result again.
 * Several functions answer pure ASCII text directly from its bytes and skip that round trip.
 * Invalid input raises no error: decoding turns it into U+FFFD, so text that went through a decode
 * comes out as valid UTF-8. The only state kept between calls is one break iterator per thread.
 */
#include "LirmCore/Support/Unicode.hpp"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lirm::Unicode {

namespace {

// ICU lengths are 32-bit, so the text must be shorter than 2 GiB.
icu::UnicodeString toICU(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string fromICU(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The bytes are read as unsigned because a signed char would make those from 0x80 up negative and
// the test would miss them. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string lowercased(std::string_view text) {
    // Most words are ASCII; skip the round trip through UTF-16 for them.
    if (isASCII(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString s = toICU(text);
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // would turn "I" into a dotless i.
    s.toLower(icu::Locale::getRoot());
    return fromICU(s);
}

// Full case mapping can lengthen the text: "ß" becomes "SS".
std::string uppercased(std::string_view text) {
    icu::UnicodeString s = toICU(text);
    s.toUpper(icu::Locale::getRoot());
    return fromICU(s);
}

// Both sides must be ASCII before lengths may decide: the Kelvin sign U+212A takes three bytes yet
// lowercases to "k". The general path compares lowercase forms, not case foldings, so "ß" and "SS"
// stay different.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            char x = a[i];
            char y = b[i];
            x = x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x;
            y = y >= 'A' && y <= 'Z' ? static_cast<char>(y - 'A' + 'a') : y;
            if (x != y) {
                return false;
            }
        }
        return true;
    }
    return lowercased(a) == lowercased(b);
}

// Tab is a control character, not a space separator, so it is tested apart. Line breaks are not
// blank; a no-break space is.
bool isBlank(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }

// The macro turns the general category into a single bit, so one AND covers all the letter
// categories.
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

// Covers more than decimal digits: letter-like numbers such as "Ⅳ" and others such as "½" count
// too.
bool isNumber(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

bool isMark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool isWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string trimmedWhitespace(std::string_view text) {
    const std::u32string cps = codePoints(text);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && isWhitespace(cps[begin])) {
        ++begin;
    }
    while (end > begin && isWhitespace(cps[end - 1])) {
        --end;
    }
    return fromCodePoints(std::u32string_view(cps).substr(begin, end - begin));
}

std::string trimmedBlanks(std::string_view text) {
    // In ASCII the only blanks are space and tab, and the text is valid UTF-8 as it stands.
    if (isASCII(text)) {
        std::size_t begin = 0;
        std::size_t end = text.size();
        while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
            ++begin;
        }
        while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
            --end;
        }
        return std::string(text.substr(begin, end - begin));
    }
    std::u32string cps = codePoints(text);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && isBlank(cps[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(cps[end - 1])) {
        --end;
    }
    // Untouched valid text is returned as it came; invalid text goes on to the re-encoding, which
    // puts U+FFFD in place of the bad bytes.
    if (begin == 0 && end == cps.size() && isValidUTF8(text)) {
        return std::string(text);
    }
    return fromCodePoints(std::u32string_view(cps).substr(begin, end - begin));
}

// Steps back over continuation bytes (10xxxxxx) to each lead byte, without decoding. For "aé" (61
// C3 A9) and count 1, start goes 3, 2, 1 and the result is "é". A count beyond the text's length
// gives the whole text.
std::string lastScalars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    std::size_t taken = 0;
    while (start > 0 && taken < count) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        ++taken;
    }
    return std::string(text.substr(start));
}

// Counts characters as a reader sees them: "e" followed by the combining accent U+0301 is one.
std::size_t characterCount(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    // In ASCII every byte is a character of its own but for CR LF, which is one; the
    // masker counts every secret of every plan, so they skip ICU's iterator.
    if (isASCII(text)) {
        std::size_t pairs = 0;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i - 1] == '\r' && text[i] == '\n') {
                ++pairs;
            }
        }
        // "a\r\nb" has 4 bytes and one pair, so 3 characters.
        return text.size() - pairs;
    }
    // Making an iterator loads its rules each time; each thread keeps one.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    // A failed creation is remembered for the thread's lifetime; its counts are then of code
    // points.
    if (!it) {
        return codePoints(text).size();
    }
    icu::UnicodeString s = toICU(text);
    // The iterator refers to s rather than copying it, and s dies with this call, so each call
    // must set the text anew before moving the iterator.
    it->setText(s);
    std::size_t count = 0;
    for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) {
        ++count;
    }
    return count;
}

namespace {
// When ICU reports an error, the text comes back unnormalized. The normalizer belongs to ICU and
// must not be deleted.
std::string normalize(std::string_view text, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = composed ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    icu::UnicodeString out = n->normalize(toICU(text), status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    return fromICU(out);
}
} // namespace

std::string nfc(std::string_view text) { return isASCII(text) ? std::string(text) : normalize(text, true); }
std::string nfd(std::string_view text) { return isASCII(text) ? std::string(text) : normalize(text, false); }

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (isASCII(a) && isASCII(b)) {
        return false;
    }
    // Makes a precomposed "é" equal to "e" plus U+0301, though their bytes differ.
    return nfc(a) == nfc(b);
}

bool isValidUTF8(std::string_view text) {
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        // Advances i past the sequence and makes c negative when it is ill-formed, overlong forms
        // and encoded surrogates included.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    // Each code point consumes at least one byte, so this capacity is enough.
    out.reserve(text.size());
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// Expects a Unicode scalar value and does not check it; a surrogate would be written as invalid
// UTF-8. U+00E9 takes the two-byte branch: 0xC0 | 3 gives C3, 0x80 | 0x29 gives A9.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string fromCodePoints(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        appendUTF8(out, c);
    }
    return out;
}

} // namespace lirm::Unicode
