#pragma once
// Small text helpers shared by the answers the application gives.
#include <string>
#include <string_view>
#include <vector>

namespace lirm::Text {

// The parts with the separator between each two of them.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

} // namespace lirm::Text
