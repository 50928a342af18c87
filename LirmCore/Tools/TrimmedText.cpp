/*
 * Decodes the text to code points, narrows a range from both ends and encodes what remains, since
 * one white space character may span several UTF-8 bytes.
 */
#include "LirmCore/Tools/TrimmedText.hpp"

#include "LirmCore/Support/Unicode.hpp"

namespace lirm::TrimmedText {

std::string of(std::string_view text) {
    const std::u32string cps = Unicode::codePoints(text);
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && Unicode::isWhitespace(cps[begin])) {
        ++begin;
    }
    // Stops at begin, so text of white space alone leaves an empty range.
    while (end > begin && Unicode::isWhitespace(cps[end - 1])) {
        --end;
    }
    return Unicode::fromCodePoints(std::u32string_view(cps).substr(begin, end - begin));
}

} // namespace lirm::TrimmedText
