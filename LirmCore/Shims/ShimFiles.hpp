#pragma once
// The file work behind the shim manager: the shim folder (LirmPaths::
// shimDirectory) brought in line with the platforms and accounts, the PATH
// lines added to or cut from the start files, and the state read back.
//
// Files in the shim folder without ShimText::marker are never changed or
// removed; a marked shim that cannot be deleted is left. Start files are
// edited through StartFile (its errors and modes apply).
//
// Each shell the user has gets its lines: zsh a line in ~/.zshenv and one kept
// last in ~/.zshrc, bash one kept last in ~/.bashrc (isolated: the same names
// without the dot, below the support folder).
//
// Any thread, one call at a time: the calls are not safe against each other.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Shims/ShimStatus.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm::ShimFiles {

struct Shells {
    bool zsh = false;
    bool bash = false;
    bool operator==(const Shells&) const = default;
};

// A shell counts when one of its start files exists (a link counts, dangling
// or not) or its executable lies in /bin, /usr/bin, /usr/local/bin,
// /opt/homebrew/bin or an absolute folder of the process's PATH.
Shells detectShells();

// Reads the shim folder and the start files; never throws (what cannot be read
// counts as absent).
ShimStatus readStatus();

// Creates the shim folder and its parents, removes the marked shims that are no
// longer desired, writes the desired ones (ShimText::desired) that are missing,
// unreadable or marked with other text (0755), and, for each shell whose PATH
// line is installed, moves its rc line back to the end (ignoring errors there).
// Answers the state afterwards. The first failure throws; shims already written
// stay.
ShimStatus sync(std::string_view helper, const std::vector<Platform>& platforms,
                const std::vector<Account>& accounts, bool plain);

// Checks the lines and every start file it will change, then syncs, then adds
// the PATH lines for each of writableShells(shells). Nothing is written when the
// lines or a start file are refused.
ShimStatus install(std::string_view helper, const std::vector<Platform>& platforms,
                   const std::vector<Account>& accounts, bool plain, Shells shells);

// The shells install writes lines for: `shells` (zsh when it holds neither)
// without a shell one of whose start files the user made read-only. Throws
// ShimError::readOnly when none is left.
Shells writableShells(Shells shells);
// The start file and the line that install adds to it, for each of `shells`
// in the order written. Throws ShimError for a shim folder PATH cannot hold.
std::vector<std::pair<std::filesystem::path, std::string>> pathLines(Shells shells);

// Checks every start file that holds a PATH line, cuts those lines, then
// deletes every marked shim (the folder and unmarked files stay). A refused
// start file throws before anything is changed; a write error ends the
// operation with what was changed so far left changed.
ShimStatus uninstall();

} // namespace lirm::ShimFiles
