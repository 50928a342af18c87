#pragma once
// The end of another program's output, for a message that has room for only part of it.
#include <cstddef>
#include <string>
#include <string_view>

namespace lirm::OutputTail {

// The last `count` Unicode scalars of UTF-8 text, never cutting one apart.
inline std::string last(std::string_view text, std::size_t count) {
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

} // namespace lirm::OutputTail
