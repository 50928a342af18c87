#pragma once
// The `.env` text format of the whole system: pure functions on text, no state, no
// file access, no errors. Generated per-command env files are written with render,
// so these rules are also the format of those files.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm::DotEnv {

// One line "KEY=<format(value)>" per pair, in the order given, each ending with a
// line feed; no pairs give the empty text. Keys are written as they are.
std::string render(const std::vector<std::pair<std::string, std::string>>& pairs);

// A value as written after the equals sign: bare when it is not empty and every
// character is a Unicode letter or number or one of "-_./:@%+,="; otherwise in
// double quotes with backslashes doubled, double quotes escaped and line feeds
// written as \n. The empty value is "".
std::string format(std::string_view value);

} // namespace lirm::DotEnv
