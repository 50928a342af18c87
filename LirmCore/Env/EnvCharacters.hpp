#pragma once
// User-perceived characters (extended grapheme clusters) of env values, for the length and
// prefix rules of classification and previews. Values are nearly always ASCII, which skips
// the break iterator.
#include <string_view>
#include <vector>

namespace lirm::EnvCharacters {

// Each character of the UTF-8 text as its bytes, in order.
std::vector<std::string_view> split(std::string_view text);

} // namespace lirm::EnvCharacters
