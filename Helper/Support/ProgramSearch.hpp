#pragma once
// Finding the real program behind a shim: the PATH search of the shell, with the
// shim folder left out, so that a shim never finds (and calls) itself.
#include <optional>
#include <string>
#include <string_view>

namespace lirm::ProgramSearch {

// A name holding "/" is the program itself. Otherwise the first executable regular
// file of that name in the folders of pathValue (an empty entry is the working
// folder, as in the shell), skipping every entry that names the shim folder
// (LirmPaths::shimDirectory, its PATH text, or the same folder by another path).
// An absent PATH searches /usr/local/bin:/usr/bin:/bin.
std::optional<std::string> find(std::string_view name, const std::optional<std::string>& pathValue);

} // namespace lirm::ProgramSearch
