/*
 * Turns JSON5 text into a JSONValue, or only checks it, with one hand-written recursive descent
 * parser. The free functions at the end each set up a Parser over the caller's text and call one
 * entry method, which drives the private ones. Those share a cursor, p_, that moves forward
 * through the bytes and steps back only to the start of a character that ends a token. A failure
 * leaves as a thrown JSON5Error whose position is worked out at that moment. The parser keeps
 * pointers into the text, so the text must outlive it, and one Parser serves one entry call.
 */
#include "LirmCore/Agents/JSON5Reader.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <unicode/uchar.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <type_traits>
#include <utility>

namespace lirm {

JSON5Error::JSON5Error(std::size_t offset, std::size_t line, std::size_t column, const std::string& message)
    : Error("JSON5 line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message),
      offset_(offset), line_(line), column_(column) {}

namespace JSON5Reader {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The -1 for anything else lets callers use the sign as their end-of-digits test. whole() uses
// this for decimal digits too, where the values are the same.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One well-formed UTF-8 sequence at p: no overlong forms, no surrogates, nothing above
// U+10FFFF. Moves p past it; false (p unmoved) when the bytes are ill-formed.
bool decodeUTF8(const char*& p, const char* end, char32_t& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const std::size_t available = static_cast<std::size_t>(end - p);
    // The first byte is read without a bounds check, so p must be below end; callers test for the
    // end before they come here.
    const unsigned char b0 = s[0];
    // The bounds test comes first, so a sequence cut off by the end of the text counts as
    // ill-formed and is not read past.
    auto continuation = [&](std::size_t i) { return i < available && (s[i] & 0xC0) == 0x80; };
    if (b0 < 0x80) {
        out = b0;
        p += 1;
        return true;
    }
    // 0x80 to 0xBF are continuation bytes with no lead, and 0xC0 and 0xC1 could only begin
    // overlong forms of ASCII.
    if (b0 < 0xC2) {
        return false;
    }
    if (b0 < 0xE0) {
        if (!continuation(1)) {
            return false;
        }
        out = (char32_t(b0 & 0x1F) << 6) | (s[1] & 0x3F);
        p += 2;
        return true;
    }
    if (b0 < 0xF0) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one from 0xA0 up would
        // encode a surrogate. For a valid case, E2 82 AC gives 0x2000 + 0x80 + 0x2C = U+20AC.
        if (!continuation(1) || !continuation(2) || (b0 == 0xE0 && s[1] < 0xA0) ||
            (b0 == 0xED && s[1] >= 0xA0)) {
            return false;
        }
        out = (char32_t(b0 & 0x0F) << 12) | (char32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        p += 3;
        return true;
    }
    if (b0 < 0xF5) {
        // After 0xF0 a second byte below 0x90 would be overlong, and after 0xF4 one from 0x90 up
        // would pass U+10FFFF.
        if (!continuation(1) || !continuation(2) || !continuation(3) || (b0 == 0xF0 && s[1] < 0x90) ||
            (b0 == 0xF4 && s[1] >= 0x90)) {
            return false;
        }
        out = (char32_t(b0 & 0x07) << 18) | (char32_t(s[1] & 0x3F) << 12) | (char32_t(s[2] & 0x3F) << 6) |
              (s[3] & 0x3F);
        p += 4;
        return true;
    }
    return false;
}

bool isSpace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x2028:
    case 0x2029:
    case 0xFEFF:
        return true;
    default:
        // U+2028, U+2029 and U+FEFF are listed above because their Unicode categories are not the
        // space separator tested here. ASCII is kept out of the table lookup.
        return c >= 0x80 && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    }
}

bool isIdentifierStart(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    }
    // UnicodeLetter of ECMAScript 5.1: Lu, Ll, Lt, Lm, Lo and Nl.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_NL_MASK)) != 0;
}

bool isIdentifierPart(char32_t c) {
    if (c < 0x80) {
        return isIdentifierStart(c) || (c >= '0' && c <= '9');
    }
    constexpr auto mask =
        U_GC_L_MASK | U_GC_NL_MASK | U_GC_MN_MASK | U_GC_MC_MASK | U_GC_ND_MASK | U_GC_PC_MASK;
    // The two joiners U+200C and U+200D are format characters, which the mask does not cover, yet
    // they may stand inside a name after its first character.
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & mask) != 0 || c == 0x200C || c == 0x200D;
}

// strtod reads the decimal point of the process's locale, which the application sets from
// the user's; numbers in files always use ".".
locale_t cLocale() {
    // Created on first use and kept for the life of the process. Initialisation of a function's
    // static is thread-safe, so concurrent readers share one locale.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// strtod_l needs a terminated string, which a slice of the document is not, hence the copy. The
// end pointer is not asked for because the parser has already checked the form of the token.
double nearestDouble(const char* begin, const char* end) {
    const std::string token(begin, end);
    return strtod_l(token.c_str(), nullptr, cLocale());
}

// With Build true the parse yields values; with false it yields only kinds and leaves out the
// storing. Both run the same grammar code, which is what keeps check and read in agreement, so a
// new syntax rule belongs outside the "if constexpr (Build)" branches.
template <bool Build> class Parser {
public:
    using Value = std::conditional_t<Build, JSONValue, JSONValue::Kind>;

    explicit Parser(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Value document() {
        skipSpace();
        Value v = value(0);
        finish();
        return v;
    }

    // Goes straight to objectMembers so the members come back without a JSONValue around them.
    // Depth 1 is what value(0) would pass for a top-level object, so the nesting limit is the same
    // on both routes.
    JSONValue::Object objectDocument() {
        skipSpace();
        if (p_ == end_ || *p_ != '{') {
            // Read the value first, so a malformed text is told as such.
            value(0);
            fail(begin_, "the top-level value is not an object");
        }
        JSONValue::Object members = objectMembers(1);
        finish();
        return members;
    }

    Shape shape() {
        const Value v = document();
        JSONValue::Kind kind;
        if constexpr (Build) {
            kind = v.kind();
        } else {
            kind = v;
        }
        const bool container = kind == JSONValue::Kind::object || kind == JSONValue::Kind::array;
        // An outer container finishes after everything inside it, so lastSize_ now holds the top
        // level's count: for [[1,2,3],4] it was 3, then became 2. A scalar never sets it, hence
        // the explicit 0.
        return Shape{kind, container ? lastSize_ : 0};
    }

    // Unlike document(), this skips no white space on either side. Text that does not open with a
    // quote, or goes on after the closing one, gives none; a malformed string throws, which
    // decodeString turns into none.
    std::optional<std::string> literal() {
        if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) {
            return std::nullopt;
        }
        std::string out;
        string(out);
        if (p_ != end_) {
            return std::nullopt;
        }
        return out;
    }

private:
    // Line and column are counted here by rescanning from the start, so a successful parse pays
    // nothing for tracking them.
    [[noreturn]] void fail(const char* at, const std::string& message) const {
        std::size_t line = 1;
        const char* lineStart = begin_;
        for (const char* q = begin_; q < at; ++q) {
            if (*q == '\n') {
                ++line;
                lineStart = q + 1;
            }
        }
        std::size_t column = 1;
        for (const char* q = lineStart; q < at; ++q) {
            // Continuation bytes do not advance the column, so a two-byte "é" counts as one
            // character.
            if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) {
                ++column;
            }
        }
        throw JSON5Error(static_cast<std::size_t>(at - begin_), line, column, message);
    }

    // Describes the character at a position for an error message. Control characters, spaces and
    // non-ASCII are shown as a code point, and ill-formed bytes as a raw byte, so the message
    // itself stays printable ASCII.
    std::string found(const char* at) const {
        if (at == end_) {
            return "the end of the text";
        }
        const unsigned char c = static_cast<unsigned char>(*at);
        if (c >= 0x21 && c < 0x7F) {
            return std::string("'") + static_cast<char>(c) + "'";
        }
        char buffer[16];
        const char* q = at;
        char32_t cp = 0;
        if (decodeUTF8(q, end_, cp)) {
            std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
        } else {
            std::snprintf(buffer, sizeof buffer, "byte 0x%02X", static_cast<unsigned>(c));
        }
        return buffer;
    }

    [[noreturn]] void unexpected(const char* at, const char* wanted) const {
        fail(at, std::string("expected ") + wanted + ", found " + found(at));
    }

    [[noreturn]] void notUTF8(const char* at) const { fail(at, "the text is not UTF-8"); }

    char32_t nextCodePoint() {
        const char* at = p_;
        char32_t cp = 0;
        if (!decodeUTF8(p_, end_, cp)) {
            notUTF8(at);
        }
        return cp;
    }

    // Without this check "1 2" would be read as 1 and the rest silently dropped.
    void finish() {
        skipSpace();
        if (p_ != end_) {
            unexpected(p_, "the end of the text after the value");
        }
    }

    void skipSpace() {
        while (p_ != end_) {
            const unsigned char c = static_cast<unsigned char>(*p_);
            switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case '\v':
            case '\f':
                ++p_;
                continue;
            case '/':
                comment();
                // Inside the switch, continue goes on with the while loop, while break falls
                // through to the tests below it.
                continue;
            default:
                break;
            }
            if (c < 0x80) {
                return;
            }
            const char* at = p_;
            if (!isSpace(nextCodePoint())) {
                // The character is not a space, so the cursor goes back to its first byte for the
                // caller to read, for example as the start of a key.
                p_ = at;
                return;
            }
        }
    }

    void comment() {
        const char* open = p_;
        // A slash that is the last byte has no second character; '\0' then matches neither comment
        // form and the failure below reports it.
        const char kind = p_ + 1 == end_ ? '\0' : p_[1];
        if (kind == '/') {
            p_ += 2;
            while (p_ != end_) {
                const unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '\n' || c == '\r') {
                    return;
                }
                if (c < 0x80) {
                    ++p_;
                    continue;
                }
                const char* at = p_;
                const char32_t cp = nextCodePoint();
                if (cp == 0x2028 || cp == 0x2029) {
                    // The line end is left in place, as with '\n' above; skipSpace consumes it as
                    // white space. A // comment may also end with the text.
                    p_ = at;
                    return;
                }
            }
            return;
        }
        if (kind == '*') {
            p_ += 2;
            while (p_ != end_) {
                const unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '*' && p_ + 1 != end_ && p_[1] == '/') {
                    p_ += 2;
                    return;
                }
                if (c < 0x80) {
                    ++p_;
                } else {
                    // Bytes in comments are decoded although their value is unused, because the
                    // whole text must be UTF-8.
                    nextCodePoint();
                }
            }
            fail(open, "the comment is not closed");
        }
        fail(open, "a / that opens no comment");
    }

    // Chooses the rule from the first character and leaves the cursor just past the value. White
    // space before it must already be skipped. The depth is that of the enclosing container, 0 at
    // the top, and each container adds one.
    Value value(int depth) {
        if (p_ == end_) {
            unexpected(p_, "a value");
        }
        switch (*p_) {
        case '{':
            if constexpr (Build) {
                return JSONValue(objectMembers(depth + 1));
            } else {
                objectMembers(depth + 1);
                return JSONValue::Kind::object;
            }
        case '[':
            return array(depth + 1);
        case '"':
        case '\'':
            if constexpr (Build) {
                std::string text;
                string(text);
                return JSONValue(std::move(text));
            } else {
                std::string unused;
                string(unused);
                return JSONValue::Kind::string;
            }
        case 't':
            word("true");
            return make(true);
        case 'f':
            word("false");
            return make(false);
        case 'n':
            word("null");
            if constexpr (Build) {
                return JSONValue(nullptr);
            } else {
                return JSONValue::Kind::null;
            }
        case '+':
        case '-':
        case '.':
        case 'I':
        case 'N':
            return number();
        default:
            if (isDigit(*p_)) {
                return number();
            }
            unexpected(p_, "a value");
        }
    }

    // bool is told apart by its type, since anything else passed here is a number.
    template <class T> Value make(T v) {
        if constexpr (Build) {
            return JSONValue(v);
        } else if constexpr (std::is_same_v<T, bool>) {
            return JSONValue::Kind::boolean;
        } else {
            return JSONValue::Kind::number;
        }
    }

    void word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) {
            const char* at = p_;
            // Walks to the first character that differs so the error points there: "trux" is
            // reported at the "x". The loop stays within w because the text either ends first or
            // differs somewhere inside it.
            while (at != end_ && *at == w[static_cast<std::size_t>(at - p_)]) {
                ++at;
            }
            unexpected(at, (std::string("\"") + std::string(w) + "\"").c_str());
        }
        p_ += w.size();
    }

    // Called before a container's bracket is consumed, so the error points at that bracket. It
    // also bounds the recursion of value(), objectMembers() and array(), so deeply nested input
    // fails here and does not use up the stack.
    void enter(int depth) const {
        if (depth > JSONValue::maxDepth) {
            fail(p_,
                 "arrays and objects nest deeper than " + std::to_string(JSONValue::maxDepth) + " levels");
        }
    }

    JSONValue::Object objectMembers(int depth) {
        enter(depth);
        ++p_; // "{"
        JSONValue::Object members;
        std::size_t count = 0;
        std::string key;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            lastSize_ = 0;
            return members;
        }
        for (;;) {
            key.clear();
            memberKey(key);
            skipSpace();
            if (p_ == end_ || *p_ != ':') {
                unexpected(p_, "':' after the key");
            }
            ++p_;
            skipSpace();
            Value v = value(depth);
            // Counted apart from the map, which merges duplicates: {a:1,a:2} has count 2 but one
            // member, holding 2.
            ++count;
            if constexpr (Build) {
                members.insert_or_assign(key, std::move(v));
            }
            skipSpace();
            if (p_ != end_ && *p_ == ',') {
                ++p_;
                skipSpace();
                // A closing bracket right after a comma is the trailing comma. A lone comma, as in
                // "{,}", still fails, because the loop asks for a key first.
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    break;
                }
                continue;
            }
            if (p_ != end_ && *p_ == '}') {
                ++p_;
                break;
            }
            unexpected(p_, "',' or '}' after a member");
        }
        // Set at the end, since each nested container parsed in the loop has overwritten it.
        lastSize_ = count;
        return members;
    }

    Value array(int depth) {
        enter(depth);
        ++p_; // "["
        JSONValue::Array elements;
        std::size_t count = 0;
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                Value v = value(depth);
                ++count;
                if constexpr (Build) {
                    elements.push_back(std::move(v));
                }
                skipSpace();
                if (p_ != end_ && *p_ == ',') {
                    ++p_;
                    skipSpace();
                    if (p_ != end_ && *p_ == ']') {
                        ++p_;
                        break;
                    }
                    continue;
                }
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    break;
                }
                unexpected(p_, "',' or ']' after an element");
            }
        }
        lastSize_ = count;
        if constexpr (Build) {
            return JSONValue(std::move(elements));
        } else {
            return JSONValue::Kind::array;
        }
    }

    void memberKey(std::string& out) {
        if (p_ != end_ && (*p_ == '"' || *p_ == '\'')) {
            string(out);
        } else {
            identifier(out);
        }
    }

    // An ECMAScript 5.1 IdentifierName; an escape must stand for a character that may stand
    // at its place unescaped.
    void identifier(std::string& out) {
        bool first = true;
        while (p_ != end_) {
            const char* at = p_;
            char32_t c = 0;
            bool escaped = false;
            if (*p_ == '\\') {
                ++p_;
                if (p_ == end_ || *p_ != 'u') {
                    unexpected(p_, "'u' of a \\u escape in a key");
                }
                ++p_;
                c = hex(4);
                escaped = true;
            } else if (static_cast<unsigned char>(*p_) < 0x80) {
                c = static_cast<unsigned char>(*p_);
                ++p_;
            } else {
                c = nextCodePoint();
            }
            if (!(first ? isIdentifierStart(c) : isIdentifierPart(c))) {
                if (first) {
                    // Also reached by an escape that may not begin a name; the error then points
                    // at its backslash.
                    unexpected(at, "a key");
                }
                if (escaped) {
                    fail(at, "the escape stands for a character a key cannot hold");
                }
                // An unescaped character that cannot continue the name ends it, and is handed
                // back: in "ab:" the colon stays for objectMembers to check.
                p_ = at;
                return;
            }
            if constexpr (Build) {
                Unicode::appendUTF8(out, c);
            }
            first = false;
        }
        if (first) {
            unexpected(p_, "a key");
        }
    }

    // Reads exactly the given number of digits, so "\x4" followed by a quote fails at the quote.
    // Four digits may yield half a surrogate pair; put() joins those in strings, while
    // identifier() refuses them because a surrogate is no letter.
    char32_t hex(int digits) {
        char32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            const int d = p_ == end_ ? -1 : hexValue(*p_);
            if (d < 0) {
                unexpected(p_, "a hexadecimal digit");
            }
            v = v * 16 + static_cast<char32_t>(d);
            ++p_;
        }
        return v;
    }

    // Strings are built from UTF-16 code units as ECMAScript builds them, so that an escaped
    // surrogate pair becomes one character even with a line continuation between its halves;
    // only a half without its partner is repaired.
    struct Pending {
        // A high half waiting for its low half; 0 means none, which is unambiguous because 0 is
        // not a surrogate.
        char32_t high = 0;
    };

    static void flush(std::string& out, Pending& pending) {
        if (pending.high != 0) {
            Unicode::appendUTF8(out, replacementCharacter);
            pending.high = 0;
        }
    }

    static void put(std::string& out, Pending& pending, char32_t c) {
        if constexpr (Build) {
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            const bool low = c >= 0xDC00 && c <= 0xDFFF;
            if (pending.high != 0 && low) {
                Unicode::appendUTF8(out, 0x10000 + ((pending.high - 0xD800) << 10) + (c - 0xDC00));
                pending.high = 0;
                return;
            }
            flush(out, pending);
            if (high) {
                pending.high = c;
            } else {
                Unicode::appendUTF8(out, low ? replacementCharacter : c);
            }
        } else {
            (void)out;
            (void)pending;
            (void)c;
        }
    }

    // Starts on the opening quote and ends just past the matching one; the other kind of quote is
    // plain text. Runs without escapes are copied in one piece, after each character has been
    // checked as UTF-8.
    void string(std::string& out) {
        const char* open = p_;
        const char quote = *p_++;
        Pending pending;
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                const char c = *p_;
                if (c == quote || c == '\\' || c == '\n' || c == '\r') {
                    break;
                }
                if (static_cast<unsigned char>(c) < 0x80) {
                    ++p_;
                } else {
                    nextCodePoint();
                }
            }
            if constexpr (Build) {
                // An empty run must not flush: between two adjacent escapes, or around a line
                // continuation, the waiting high half still needs its chance to pair.
                if (p_ != run) {
                    flush(out, pending);
                    out.append(run, p_);
                }
            }
            if (p_ == end_) {
                fail(open, "the string is not closed");
            }
            if (*p_ == quote) {
                ++p_;
                break;
            }
            if (*p_ != '\\') {
                fail(p_, "a line break inside a string (write \\n, or end the line with \\)");
            }
            escape(out, pending);
        }
        if constexpr (Build) {
            // A high half at the very end of the string has no partner left to come.
            flush(out, pending);
        }
    }

    void escape(std::string& out, Pending& pending) {
        ++p_; // the backslash
        if (p_ == end_) {
            fail(p_, "the string is not closed");
        }
        const char c = *p_;
        switch (c) {
        case 'b':
            ++p_;
            return put(out, pending, 0x08);
        case 'f':
            ++p_;
            return put(out, pending, 0x0C);
        case 'n':
            ++p_;
            return put(out, pending, 0x0A);
        case 'r':
            ++p_;
            return put(out, pending, 0x0D);
        case 't':
            ++p_;
            return put(out, pending, 0x09);
        case 'v':
            ++p_;
            return put(out, pending, 0x0B);
        case '0':
            ++p_;
            // Only a lone \0 is the null character; "\01" would look like an octal escape and is
            // refused.
            if (p_ != end_ && isDigit(*p_)) {
                fail(p_ - 1, "\\0 followed by a digit (octal escapes are not JSON5)");
            }
            return put(out, pending, 0);
        case 'x':
            ++p_;
            return put(out, pending, hex(2));
        case 'u':
            ++p_;
            return put(out, pending, hex(4));
        case '\n':
            ++p_;
            // Returns without calling put(), so the continuation adds no text and leaves a waiting
            // high half as it is.
            return;
        case '\r':
            ++p_;
            // A carriage return and line feed pair is one line break; stopping after the first
            // would leave the line feed to fail as a raw break in the string.
            if (p_ != end_ && *p_ == '\n') {
                ++p_;
            }
            return;
        default:
            break;
        }
        if (isDigit(c)) {
            fail(p_ - 1, "\\" + std::string(1, c) + " (octal escapes are not JSON5)");
        }
        if (static_cast<unsigned char>(c) < 0x80) {
            ++p_;
            return put(out, pending, static_cast<unsigned char>(c));
        }
        const char32_t cp = nextCodePoint();
        if (cp == 0x2028 || cp == 0x2029) {
            return; // a line continuation, like a backslash before a line feed
        }
        put(out, pending, cp);
    }

    // Only finds where the token ends and which form it has; the conversion is left to whole() or
    // nearestDouble(). start includes the sign, digits does not, because strtod wants the sign and
    // whole() takes it as a flag.
    Value number() {
        const char* start = p_;
        bool negative = false;
        if (*p_ == '+' || *p_ == '-') {
            negative = *p_ == '-';
            ++p_;
        }
        if (p_ != end_ && *p_ == 'I') {
            word("Infinity");
            return make(negative ? -std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::infinity());
        }
        if (p_ != end_ && *p_ == 'N') {
            word("NaN");
            return make(std::numeric_limits<double>::quiet_NaN());
        }
        if (p_ + 1 < end_ && *p_ == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
            p_ += 2;
            const char* digits = p_;
            while (p_ != end_ && hexValue(*p_) >= 0) {
                ++p_;
            }
            if (p_ == digits) {
                unexpected(p_, "a hexadecimal digit");
            }
            return whole(start, digits, 16, negative);
        }
        const char* digits = p_;
        if (p_ != end_ && *p_ == '0') {
            ++p_; // a leading zero stands alone: "01" is a zero and a stray digit
        } else {
            while (p_ != end_ && isDigit(*p_)) {
                ++p_;
            }
        }
        // Remembered so that "5." and ".5" pass while a lone "." fails.
        const bool integerPart = p_ != digits;
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            ++p_;
            const char* fraction = p_;
            while (p_ != end_ && isDigit(*p_)) {
                ++p_;
            }
            if (!integerPart && p_ == fraction) {
                unexpected(p_, "a digit after the decimal point");
            }
        } else if (!integerPart) {
            unexpected(p_, "a number");
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            const char* exponent = p_;
            while (p_ != end_ && isDigit(*p_)) {
                ++p_;
            }
            if (p_ == exponent) {
                unexpected(p_, "a digit of the exponent");
            }
        }
        // The written form decides, not the value: 1000 is held as a whole number, while 1e3 and
        // 1000.0 become doubles.
        if (integral) {
            return whole(start, digits, 10, negative);
        }
        if constexpr (Build) {
            return JSONValue(nearestDouble(start, p_));
        } else {
            return JSONValue::Kind::number;
        }
    }

    // Digits from `digits` to the current position in the base: exact when the magnitude
    // fits 64 bits (a negative one 2^63), else the nearest double.
    Value whole(const char* start, const char* digits, int base, bool negative) {
        if constexpr (Build) {
            unsigned long long magnitude = 0;
            bool fits = true;
            for (const char* q = digits; q != p_ && fits; ++q) {
                const auto d = static_cast<unsigned long long>(hexValue(*q));
                // Tests before multiplying, since unsigned overflow would wrap unnoticed. With the
                // maximum 18446744073709551615, a magnitude of 1844674407370955161 may still take
                // the digit 5, but a 6 lowers the limit to ...160 and the number becomes a double.
                if (magnitude > (std::numeric_limits<unsigned long long>::max() - d) / base) {
                    fits = false;
                } else {
                    magnitude = magnitude * base + d;
                }
            }
            constexpr unsigned long long lowest = 1ULL << 63;
            if (!fits || (negative && magnitude > lowest)) {
                // strtod reads "0x" digits as a hexadecimal float, rounded to nearest.
                return JSONValue(nearestDouble(start, p_));
            }
            if (!negative) {
                return JSONValue(magnitude);
            }
            // An integer has no negative zero, so the sign survives only as a double.
            if (magnitude == 0) {
                return JSONValue(-0.0);
            }
            // 2^63 does not fit a long long, so it cannot be cast and then negated like the
            // smaller magnitudes below; its negative is exactly the minimum.
            if (magnitude == lowest) {
                return JSONValue(std::numeric_limits<long long>::min());
            }
            return JSONValue(-static_cast<long long>(magnitude));
        } else {
            (void)start;
            (void)digits;
            (void)base;
            (void)negative;
            return JSONValue::Kind::number;
        }
    }

    const char* begin_;
    // The next unread byte. It may equal end_, and the text need not be terminated, so each read
    // has to be preceded by a test against end_.
    const char* p_;
    const char* end_;
    // The member or element count of the object or array finished last.
    std::size_t lastSize_ = 0;
};

} // namespace

JSONValue read(std::string_view text) {
    return Parser<true>(text).document();
}

JSONValue::Object readObject(std::string_view text) {
    return Parser<true>(text).objectDocument();
}

Shape check(std::string_view text) {
    return Parser<false>(text).shape();
}

// Both ways to fail, the none from literal() and a JSON5Error thrown midway, become the same empty
// result; other exceptions, such as running out of memory, pass through.
std::optional<std::string> decodeString(std::string_view literal) {
    try {
        return Parser<true>(literal).literal();
    } catch (const JSON5Error&) {
        return std::nullopt;
    }
}

} // namespace JSON5Reader

} // namespace lirm
