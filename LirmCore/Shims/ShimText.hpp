#pragma once
// The texts the application writes for the shell: the shim scripts, the rule
// for shim and alias names, and the PATH lines of the shell start files.
//
// A shim is three lines: "#!/bin/sh", the marker line, and one exec line that
// calls the helper with the user's arguments unchanged:
//     exec <helper> "$@"                                    (the shim "lirm")
//     exec <helper> exec <binary> [--account <ref>] -- "$@" (every other shim)
// each piece quoted with Shell::quote, so no helper path, executable name or
// reference can change what the line does.
//
// The PATH lines name the shim folder: the literal $HOME/.lirm/bin, or when
// isolated the absolute folder, escaped for the double quotes it stands in.
// Every line ends with `tag`, which is how the lines are found again.
//
// Pure functions, except that the lines read LirmPaths (the environment).
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Platform.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::ShimText {

// A file in the shim folder is the application's exactly when it holds this.
inline constexpr std::string_view marker = "# lirm shim";
// Every line the application adds to a shell start file ends with this.
inline constexpr std::string_view tag = "# added by lirm";
// The shim that runs the helper itself.
inline constexpr std::string_view helperShimName = "lirm";

// Not empty, at most 40 characters, only ASCII letters, digits, "-", "." and
// "_", and not beginning with "." or "-".
bool isValidName(std::string_view name);

// The text of the shim "lirm". Throws ShimError when the helper's path is not
// absolute or holds a NUL character (a relative path would run whatever lies
// at that path below the user's current folder).
std::string helperScript(std::string_view helper);
// The text of a command shim; with an account reference, an account shim.
// Throws ShimError like helperScript.
std::string script(std::string_view helper, std::string_view binary,
                   const std::optional<std::string>& account = std::nullopt);

// File name -> script text of every shim that should exist: the helper shim;
// for each platform with an enabled account, with `plain` its binaries with a
// valid name, and an alias shim (the primary binary with the account's
// reference) for each of its enabled accounts whose alias is valid and is no
// platform's binary. A later name replaces an earlier one, except that no
// binary or alias ever replaces the helper shim. Throws like helperScript.
std::map<std::string, std::string> desired(std::string_view helper, const std::vector<Platform>& platforms,
                                           const std::vector<Account>& accounts, bool plain);

// export PATH="<folder>:$PATH" # added by lirm
std::string zshenvLine();
// path=("<folder>" ${path:#"<folder>"}) # added by lirm
std::string zshrcLine();
// The folder at the front of PATH and every other copy of it removed, as
// zshrcLine does for zsh; without a trailing ":" when PATH was empty.
std::string bashrcLine();
// The three lines above throw ShimError when the isolated shim folder holds a
// line break or a ":" (PATH would split it into other, maybe relative,
// folders).

// The account reference an account shim's text runs with: the first word after
// "--account ", its single quotes trimmed, "?" when no word follows; none for a
// text without "--account ".
std::optional<std::string> accountIn(std::string_view scriptText);

} // namespace lirm::ShimText
