#pragma once
// The command palette's entries and how a typed query picks and orders them.
//
// An entry matches when every word of the query (split at spaces) is a substring
// of its lower-cased "title subtitle"; it scores 5 when its lower-cased title
// begins with the whole query, 2 when the title contains it, else 0; the kept
// entries are sorted by score, stably. An empty query (after trimming blanks)
// keeps the catalogue's order and leaves out the start and terminal entries.
// Plain substring search: no fuzzy matching.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

struct PaletteItem {
    // What running the entry does; `argument` is the account id, platform name,
    // variable set id or folder path it needs.
    enum class Action {
        startCLI,
        openShell,
        openShellInFolder,
        showAccounts,
        addAccount,
        showVarSet,
        showFolder,
        showScan,
        showAgent,
        showActivity,
        toggleTerminal,
        showSettings
    };

    std::string id;
    std::string title;
    std::string subtitle;
    std::string icon;
    Action action = Action::showAccounts;
    std::string argument;

    // Lower-cased once when the catalogue is built, so a keystroke only searches.
    std::string lowerTitle;
    std::string lowerText;
    // Listed only once the user types (start and terminal entries).
    bool typedOnly = false;

    PaletteItem(std::string id, std::string title, std::string subtitle, std::string icon, Action action,
                std::string argument = {});
};

namespace PaletteRanking {

// The query as it is matched: blanks trimmed from both ends, lower-cased.
std::string normalized(std::string_view query);
// Positions into `catalogue`, best first.
std::vector<std::size_t> rank(const std::vector<PaletteItem>& catalogue, std::string_view query);

} // namespace PaletteRanking

} // namespace lirm
