#include "LirmCore/Env/DotEnv.hpp"

#include "LirmCore/Support/Unicode.hpp"

namespace lirm::DotEnv {

namespace {

constexpr std::u32string_view safePunctuation = U"-_./:@%+,=";

bool isBare(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    // Ill-formed UTF-8 decodes to U+FFFD, which is neither letter nor number, so
    // such a value is quoted with its bytes kept as they are.
    for (char32_t c : Unicode::codePoints(value)) {
        if (!Unicode::isLetter(c) && !Unicode::isNumber(c) &&
            safePunctuation.find(c) == std::u32string_view::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string format(std::string_view value) {
    if (isBare(value)) {
        return std::string(value);
    }
    // One pass does the three replacements (backslashes, then quotes, then line
    // feeds) at once: none of them produces a character an earlier one would touch
    // again, and these ASCII bytes never occur inside a multi-byte sequence.
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string render(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        out += key;
        out += '=';
        out += format(value);
        out += '\n';
    }
    return out;
}

} // namespace lirm::DotEnv
