/*
 * Writes text as TOML strings and keys: key() passes plain names through and hands the rest to
 * quote(), which escapes code point by code point.
 */
#include "LirmCore/TOML/TOMLWriter.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <cstdio>

namespace lirm::TOML {

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char32_t c : Unicode::codePoints(text)) {
        switch (c) {
        case U'\t':
            out += "\\t";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
                out += buffer;
            } else {
                Unicode::appendUTF8(out, c);
            }
        }
    }
    out += '"';
    return out;
}

std::string key(std::string_view text) {
    // An empty key has no bare form, so it starts as not bare and comes out as "".
    bool bare = !text.empty();
    for (char c : text) {
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (!allowed) {
            bare = false;
            break;
        }
    }
    return bare ? std::string(text) : quote(text);
}

} // namespace lirm::TOML
