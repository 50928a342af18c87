#pragma once
// The text rules of git configuration files: quoting a value, the block of conditional
// includes that the application keeps at the end of the user's global file, and putting
// a new block in place of the old one. Pure functions of their arguments (a leading "~"
// of a folder reads the home folder); safe on any thread.
//
// Nothing here ever writes a text that git would read differently from what was meant:
// a control character other than tab and line feed is refused (GitConfigError), and a
// block whose end cannot be found is refused rather than guessed.
#include "LirmCore/Git/GitConfigError.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace lirm::GitConfig {

inline constexpr std::string_view beginMarker =
    "# >>> lirm git identities (managed by Lirm.app, do not edit) >>>";
inline constexpr std::string_view endMarker = "# <<< lirm git identities <<<";

// The folder whose repositories use an identity, and the absolute path of the
// account's configuration file.
struct Include {
    std::string folder;
    std::string file;

    bool operator==(const Include&) const = default;
};

// True for C0 controls, DEL and C1 controls (U+0080 to U+009F); tab and line feed
// count only when allowTabAndLineFeed is false.
bool hasControlCharacter(std::string_view text, bool allowTabAndLineFeed);

// The value between double quotes, with backslash, double quote, line feed and tab
// escaped. Escapes go by single characters, never by user-perceived characters: a
// quote or backslash with a combining mark on it still has to be escaped for git.
// Throws GitConfigError::controlCharacter("A value") for any other control character.
std::string quote(std::string_view value);

// The glob characters of git's gitdir conditions ("*", "?", "[" and "\") each behind
// a backslash, so that the folder matches only itself.
std::string escapeGlob(std::string_view folder);

// The managed block, one includeIf per include in the given order; the empty text for
// no includes. Folders are put in standard form with a trailing "/". Throws
// GitConfigError::controlCharacter when a folder holds any control character (a section
// line has no escape for tab or line feed) or a file path holds one that quote refuses.
std::string block(const std::vector<Include>& includes);

// The file's text without any managed block, trailing empty lines collapsed, and the
// new block (when not empty) at the end after one empty line. Every block is removed.
// Throws GitConfigError::unclosedBlock when a begin marker line has no end marker line
// after it, so that the user's lines below it are never lost.
std::string replaceBlock(std::string_view current, std::string_view block);

} // namespace lirm::GitConfig
