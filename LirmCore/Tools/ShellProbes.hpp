#pragma once
// Three questions put to the user's own zsh, as a terminal tab would start it: does it know a
// command, may npm install globally without help, is a folder on its PATH. Each runs
// /bin/zsh -lic with one script (a login, interactive shell, so the user's start files are
// read) in the application's own environment, standard error merged, and looks for its
// marker in the output, ignoring whatever else the start files print; the last marked line
// wins. A shell that cannot start, times out or prints no marker gives the stated answer;
// nothing here throws.
//
// Each call blocks until its shell ends or its time-out (plus Shell::run's 3 s grace) has
// passed: never on the main thread. Safe from any thread.
#include "LirmCore/Tools/InstallCommand.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm::ShellProbes {

inline constexpr double shellHasTimeout = 20;
inline constexpr double npmPrefixTimeout = 30;
inline constexpr double pathTimeout = 15;

// "whence <command> >/dev/null 2>&1 && print __HAS__"; true when "__HAS__" is anywhere in
// the output, false otherwise.
bool shellHas(const std::string& command);
// npm's global prefix ("npm prefix -g"); true when there is none (npm missing or failing),
// else whether the user may write to <prefix>/lib/node_modules, or to the prefix itself when
// that folder does not exist.
bool npmGlobalWritable();
// The shell's PATH holds exactly this text as one entry (no normalising: "/a/" is not "/a");
// true when the shell printed no PATH.
bool shellPATHContains(const std::string& folder);

// The rest of the last non-empty line (lines end at line feeds) that starts with the marker.
std::optional<std::string> lastMarked(std::string_view output, std::string_view marker);
// The writability answer for the prefix npm printed (trimmed of spaces and tabs first).
bool prefixWritable(std::string_view prefix);
// One of the ":"-separated, non-empty entries equals the folder.
bool pathListContains(std::string_view list, std::string_view folder);

// The machine as InstallCommand asks it: brew on a freshly probed LoginShell::userPATH, and
// the probes above; a Homebrew command gives way to its catalog tool's other method.
InstallCommand::Machine machine();

} // namespace lirm::ShellProbes
