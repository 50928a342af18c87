#include "App/MCP/AgentText.hpp"

#include "LirmCore/Resolve/PrintableText.hpp"

#include <cstdio>

namespace lirm::AgentText {

namespace {

// The three-byte UTF-8 forms of the separators and direction controls that
// printableText lets through as ordinary characters.
bool isLineOrDirectionControl(char32_t code) {
    return code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string escaped(std::string_view text) {
    // printableText leaves only valid UTF-8, so every lead byte E2 below starts a
    // whole three-byte sequence.
    const std::string printable = printableText(text);
    std::string out;
    out.reserve(printable.size());
    for (std::size_t at = 0; at < printable.size(); ++at) {
        const auto lead = static_cast<unsigned char>(printable[at]);
        if (lead == 0xE2 && at + 2 < printable.size()) {
            const auto second = static_cast<unsigned char>(printable[at + 1]);
            const auto third = static_cast<unsigned char>(printable[at + 2]);
            const char32_t code =
                (char32_t(lead & 0x0F) << 12) | (char32_t(second & 0x3F) << 6) | (third & 0x3F);
            if (isLineOrDirectionControl(code)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(code));
                out += escape;
                at += 2;
                continue;
            }
        }
        out += printable[at];
    }
    return out;
}

} // namespace lirm::AgentText
