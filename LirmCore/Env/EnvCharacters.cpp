#include "LirmCore/Env/EnvCharacters.hpp"

#include <algorithm>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace lirm::EnvCharacters {

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Every byte is a character of its own, except that a carriage return and the line
        // feed after it form one.
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) {
            const std::size_t length =
                (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            out.push_back(text.substr(i, length));
            i += length - 1;
        }
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        out.push_back(text);
        return out;
    }
    // The iterator works on UTF-16; the text is decoded here scalar by scalar so that each
    // boundary maps back to a byte offset (an ill-formed byte counts as one U+FFFD unit,
    // exactly as it is handed to the iterator).
    icu::UnicodeString wide;
    std::vector<std::size_t> byteAtUnit;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            c = 0xFFFD;
        }
        const int32_t before = wide.length();
        wide.append(c);
        for (int32_t unit = before; unit < wide.length(); ++unit) {
            byteAtUnit.push_back(static_cast<std::size_t>(start));
        }
    }
    byteAtUnit.push_back(text.size());
    it->setText(wide);
    std::size_t previous = 0;
    for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
        const std::size_t at = byteAtUnit[static_cast<std::size_t>(next)];
        out.push_back(text.substr(previous, at - previous));
        previous = at;
    }
    return out;
}

} // namespace lirm::EnvCharacters
