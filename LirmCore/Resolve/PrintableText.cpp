/*
 * Goes through text one UTF-8 sequence at a time and replaces what a terminal could act on with
 * visible escapes. sequence checks and decodes, and printableText chooses between copying and
 * escaping by the code point it gets back. printableLines applies this to each line before adding
 * its own line feeds.
 */
#include "LirmCore/Resolve/PrintableText.hpp"

#include <cstdio>

namespace lirm {

namespace {

void appendHexByte(std::string& out, unsigned char byte) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    out += escape;
}

// The length of the valid UTF-8 sequence starting at `at`, and its code point; 0 when
// the bytes there are no valid sequence (overlong forms and surrogates included).
std::size_t sequence(std::string_view text, std::size_t at, char32_t& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    // The smallest code point that needs this length. The bytes C0 AF decode to 0x2F, below 0x80,
    // and are refused as an overlong "/".
    char32_t least = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    // Comes before the loop, which would otherwise read past the end of a text cut off inside a
    // character.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    code = value;
    return length;
}

} // namespace

std::string printableText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        const std::size_t length = sequence(text, at, code);
        if (length == 0) {
            appendHexByte(out, static_cast<unsigned char>(text[at]));
            // Only one byte is skipped, so a good character right after a bad byte survives: C3 41
            // becomes \xC3 and "A".
            ++at;
            continue;
        }
        if (code == '\t') {
            out += "\\t";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code < 0x20 || code == 0x7F) {
            appendHexByte(out, static_cast<unsigned char>(code));
        } else if (code >= 0x80 && code <= 0x9F) {
            // These controls arrive as two valid bytes, U+009B as C2 9B, so only the decoded value
            // shows them. A lone 9B byte is invalid and has already become \x9B above.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

std::string printableLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += printableText(lines[i]);
    }
    return out;
}

} // namespace lirm
