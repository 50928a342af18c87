#include "LirmCore/Models/Slug.hpp"

#include "LirmCore/Support/Unicode.hpp"

namespace lirm::Slug {

std::string make(std::string_view text) {
    std::string out;
    bool lastWasDash = false;
    // Lower-casing first matters beyond ASCII: it can turn one scalar into several (İ gives
    // i and a combining dot), and only the ASCII ones among them survive.
    for (char32_t c : Unicode::codePoints(Unicode::lowercased(text))) {
        const bool asciiAlnum = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
        if (asciiAlnum) {
            out.push_back(static_cast<char>(c));
            lastWasDash = false;
        } else if (!lastWasDash && !out.empty()) {
            out.push_back('-');
            lastWasDash = true;
        }
    }
    while (!out.empty() && out.back() == '-') {
        out.pop_back();
    }
    return out;
}

} // namespace lirm::Slug
