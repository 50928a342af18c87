#pragma once
// Text as the tools' own output and files give it, trimmed of white space and line breaks at
// both ends (Unicode White_Space), for version texts, names and probe lines alike.
#include <string>
#include <string_view>

namespace lirm::TrimmedText {

std::string of(std::string_view text);

} // namespace lirm::TrimmedText
