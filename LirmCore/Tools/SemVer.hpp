#pragma once
// Version texts as CLIs print them and registries publish them: find one in a command's output,
// clean it to its comparable core, take its numbers apart and compare two of them.
//
// Never throws. A text without digits parses to none, and so does one with a number too large
// for 64 bits: a comparison involving either is false, so no update is ever offered on a
// version that could not be read whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::SemVer {

// The leftmost part that looks like a version: "gh version 2.63.1 (2025-01-06)" gives "2.63.1",
// "v1.2.3-beta.1" gives "1.2.3-beta".
std::optional<std::string> find(std::string_view text);

// White space and line breaks trimmed; then cut before the first "," and before the first "_"
// (Homebrew's revisions and cask build suffixes); then one leading lower-case "v" dropped.
std::string clean(std::string_view version);

// The dotted numbers of the first run of them ("1.2.3-beta" gives 1, 2, 3; "build 7" gives 7).
std::optional<std::vector<std::int64_t>> parse(std::string_view version);

// a is newer than b: both cleaned and parsed, compared number by number with missing numbers as
// 0; false when either does not parse or when they are equal.
bool isNewer(std::string_view a, std::string_view b);

} // namespace lirm::SemVer
