/*
 * Matches typed text against the palette's entries and returns positions in the catalogue, not
 * copies of the entries. The PaletteItem constructor lower-cases the searched texts once, and
 * rank() lower-cases the query with the same function, so a plain substring search ignores case.
 * The positions hold only while the catalogue stays unchanged.
 */
#include "App/Shell/Window/PaletteRanking.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <utility>

namespace lirm {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

PaletteItem::PaletteItem(std::string id, std::string title, std::string subtitle, std::string icon,
                         Action action, std::string argument)
    : id(std::move(id)), title(std::move(title)), subtitle(std::move(subtitle)), icon(std::move(icon)),
      action(action), argument(std::move(argument)) {
    // The parameters hide the members and have been moved from by now, so this-> is needed to read
    // the stored strings. Renaming an id prefix in the catalogue without changing it below would
    // alter what an empty query lists.
    lowerTitle = Unicode::lowercased(this->title);
    lowerText = lowerTitle + " " + Unicode::lowercased(this->subtitle);
    typedOnly = startsWith(this->id, "acct-start-") || startsWith(this->id, "acct-term-") ||
                startsWith(this->id, "folder-term-");
}

namespace PaletteRanking {

std::string normalized(std::string_view query) {
    return Unicode::lowercased(Unicode::trimmedBlanks(query));
}

std::vector<std::size_t> rank(const std::vector<PaletteItem>& catalogue, std::string_view query) {
    const std::string q = normalized(query);
    std::vector<std::size_t> result;
    result.reserve(catalogue.size());
    if (q.empty()) {
        for (std::size_t i = 0; i < catalogue.size(); ++i) {
            if (!catalogue[i].typedOnly) {
                result.push_back(i);
            }
        }
        return result;
    }
    std::vector<std::string_view> words;
    // Empty pieces are skipped: for add, two spaces and git, the words are 0 to 3 and 5 to 8, with
    // nothing at 4.
    for (std::size_t start = 0; start <= q.size();) {
        const std::size_t end = std::min(q.find(' ', start), q.size());
        if (end > start) {
            words.push_back(std::string_view(q).substr(start, end - start));
        }
        start = end + 1;
    }
    // Three buckets in catalogue order are the stable sort by score.
    std::vector<std::size_t> prefixed;
    std::vector<std::size_t> containing;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        const PaletteItem& item = catalogue[i];
        const bool matches = std::all_of(words.begin(), words.end(), [&](std::string_view word) {
            return item.lowerText.find(word) != std::string::npos;
        });
        if (!matches) {
            continue;
        }
        // For "acc", "Accounts" comes first, "Add account" second, and entries with it only in the
        // subtitle last. "account add" still keeps "Add account", but in the last group, as the
        // title lacks the whole query.
        if (startsWith(item.lowerTitle, q)) {
            prefixed.push_back(i);
        } else if (item.lowerTitle.find(q) != std::string::npos) {
            containing.push_back(i);
        } else {
            result.push_back(i);
        }
    }
    prefixed.insert(prefixed.end(), containing.begin(), containing.end());
    prefixed.insert(prefixed.end(), result.begin(), result.end());
    return prefixed;
}

} // namespace PaletteRanking

} // namespace lirm
