#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#include <optional>
#include <string>
#include <string_view>

namespace lirm::Base64 {

std::string encode(std::string_view bytes);
// Absent when the text is not canonical padded Base64.
std::optional<std::string> decode(std::string_view text);

} // namespace lirm::Base64
