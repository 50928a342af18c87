#pragma once
// The table through which the helper reaches the ICU-backed text functions of
// LirmCore/Support/Unicode in lirm-unicode.so, a module beside the helper that is
// loaded only when a text needs more than ASCII (masking always does). Keeping ICU
// out of the executable keeps it off the helper's start path.
//
// Both sides are built from this header in one build; `size` guards against a
// module left over from another build.
#include <cstddef>
#include <string>
#include <string_view>

namespace lirm {

struct UnicodeFunctions {
    std::size_t size;
    std::string (*lowercased)(std::string_view);
    std::string (*uppercased)(std::string_view);
    bool (*equalsIgnoringCase)(std::string_view, std::string_view);
    bool (*isBlank)(char32_t);
    std::string (*trimmedBlanks)(std::string_view);
    bool (*isLetter)(char32_t);
    bool (*isNumber)(char32_t);
    bool (*isMark)(char32_t);
    bool (*isWhitespace)(char32_t);
    std::size_t (*characterCount)(std::string_view);
    std::string (*nfc)(std::string_view);
    std::string (*nfd)(std::string_view);
    bool (*canonicallyEqual)(std::string_view, std::string_view);
    bool (*isValidUTF8)(std::string_view);
    std::u32string (*codePoints)(std::string_view);
    std::string (*fromCodePoints)(std::u32string_view);
    void (*appendUTF8)(std::string&, char32_t);
};

// The module's one exported symbol.
inline constexpr const char* unicodeFunctionsSymbol = "lirm_unicode_functions";
inline constexpr const char* unicodeModuleName = "lirm-unicode.so";

} // namespace lirm
