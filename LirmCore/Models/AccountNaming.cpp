/*
 * Checks, trims and splits the text typed for accounts, proposes aliases and rewrites binding
 * values, changing nothing except the binding handed to renameIn. Alias suggestions run both words
 * through keptCharacters and then leading, so a letter and its marks travel together from
 * filtering to cutting. bindingWord and renamedValue both read a value through split, so they
 * agree on which piece is the account, and renameIn builds on the latter. The two word sets are
 * built on first use and handed out by reference.
 */
#include "LirmCore/Models/AccountNaming.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>

namespace lirm::AccountNaming {

namespace {

// The word's letters (and, for account names, numeric characters), lower-cased.
// A combining mark stays with the letter before it, so "é" written as two code
// points stays one non-ASCII character instead of turning into a plain "e".
std::u32string keptCharacters(std::string_view word, bool numbers) {
    // Lower-casing the whole word comes first, so the filter and the later cut both see the code
    // points that lower-casing yields.
    std::u32string kept;
    bool keptLast = false;
    for (char32_t c : Unicode::codePoints(Unicode::lowercased(word))) {
        if (Unicode::isLetter(c) || (numbers && Unicode::isNumber(c))) {
            kept.push_back(c);
            keptLast = true;
        } else if (keptLast && Unicode::isMark(c)) {
            // keptLast stays true here, so a letter may carry several marks in a row.
            kept.push_back(c);
        } else {
            // Marks after a dropped character must go too, or they would attach to the last kept
            // letter: in "a-" plus an accent plus "b", the accent belongs to the hyphen and the
            // result is "ab".
            keptLast = false;
        }
    }
    return kept;
}

// The first `count` characters, a character being a code point with the marks after it.
std::string leading(const std::u32string& word, std::size_t count) {
    std::size_t end = 0;
    std::size_t taken = 0;
    // With "e", an accent and "a", a count of 1 ends at 2 and a count of 2 ends at 3. A word
    // shorter than the count is returned whole.
    while (end < word.size() && taken < count) {
        ++end;
        while (end < word.size() && Unicode::isMark(word[end])) {
            ++end;
        }
        ++taken;
    }
    return Unicode::fromCodePoints(std::u32string_view(word).substr(0, end));
}

// Both members are views into the text given to split, so a Pieces must not outlive that text.
struct Pieces {
    std::string_view first;
    std::optional<std::string_view> rest;
};

// Split once at a ":", leading ones skipped: "work:read-only" and ":work:read-only"
// both give work and read-only. None when nothing but ":" is there.
std::optional<Pieces> split(std::string_view value) {
    const std::size_t start = value.find_first_not_of(':');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    // For "::work:a:b" the tail is "work:a:b" and its colon is at 4, giving "work" and "a:b":
    // later colons stay in the rest.
    const std::string_view tail = value.substr(start);
    const std::size_t colon = tail.find(':');
    if (colon == std::string_view::npos) {
        return Pieces{tail, std::nullopt};
    }
    // A colon at the very end makes colon + 1 equal the tail's size, which substr accepts; the
    // empty rest then counts as none, so "work:" reads like "work".
    const std::string_view rest = tail.substr(colon + 1);
    return Pieces{tail.substr(0, colon), rest.empty() ? std::nullopt : std::optional(rest)};
}

} // namespace

bool isValidAccountName(std::string_view name) {
    if (name.empty() || name.find_first_of("/: ") != std::string_view::npos) {
        return false;
    }
    // The limit counts characters, not bytes: 48 times "é" passes although it takes 96 bytes in
    // UTF-8.
    return Unicode::characterCount(name) <= maxNameLength;
}

std::string trimmedSpacesAndTabs(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Some other character is known to exist by now, so this search cannot fail. For a tab, a
    // space, "ab" and a space, first is 2 and last is 3, so two bytes are kept.
    const std::size_t last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The loop also runs with start equal to the size, which covers empty text and a trailing
    // comma; both give an empty piece that is dropped. It ends because the last round sets start
    // to the size plus one.
    while (start <= text.size()) {
        // Without a further comma, find gives npos and min turns it into the end of the text. For
        // "a,b" the rounds cut at 1 and then at 3.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        std::string piece = trimmedSpacesAndTabs(text.substr(start, comma - start));
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        start = comma + 1;
    }
    return pieces;
}

std::string nameTakenMessage(std::string_view platform, std::string_view name) {
    return std::string(platform) + "/" + std::string(name) + " already exists.";
}

std::string invalidAliasMessage(std::string_view alias) {
    return "Alias \"" + std::string(alias) + "\" is not a valid command name.";
}

std::string aliasTakenMessage(std::string_view alias) {
    return "Alias " + std::string(alias) + " is already used.";
}

std::string aliasIsToolMessage(std::string_view alias) {
    return "Alias " + std::string(alias) + " is a real tool name.";
}

std::string aliasHidesCommandMessage(std::string_view alias) {
    return "The alias \"" + std::string(alias) + "\" would hide the command " + std::string(alias) +
           "; choose another.";
}

std::string notAFolderMessage(std::string_view tildePath) {
    return std::string(tildePath) + " is not a folder.";
}

std::string folderTakenMessage(std::string_view ref, std::string_view tildePath) {
    return std::string(ref) + " already uses " + std::string(tildePath) + ".";
}

const std::set<std::string, std::less<>>& reservedNames() {
    // The transparent comparator lets callers look up a string_view without building a string.
    // This set and shellWords overlap, but neither contains the other: "ls" is only here and
    // "echo" only there, so a check against one does not replace a check against the other.
    static const std::set<std::string, std::less<>> names{
        "cd", "ls", "cp", "mv", "rm", "ln", "do", "if",   "fi",   "in",  "bg", "fg",
        "su", "id", "wc", "df", "du", "ps", "vi", "ed",   "sh",   "go",  "cc", "ar",
        "as", "nm", "od", "pr", "tr", "ul", "w",  "time", "test", "lirm"};
    return names;
}

const std::set<std::string, std::less<>>& shellWords() {
    static const std::set<std::string, std::less<>> words{
        // bash's reserved words and builtins.
        "!", "[[", "]]", "{", "}", "case", "coproc", "do", "done", "elif", "else", "esac", "fi", "for",
        "function", "if", "in", "select", "then", "time", "until", "while", ".", ":", "[", "alias", "bg",
        "bind", "break", "builtin", "caller", "cd", "command", "compgen", "complete", "compopt", "continue",
        "declare", "dirs", "disown", "echo", "enable", "eval", "exec", "exit", "export", "false", "fc", "fg",
        "getopts", "hash", "help", "history", "jobs", "kill", "let", "local", "logout", "mapfile", "popd",
        "printf", "pushd", "pwd", "read", "readarray", "readonly", "return", "set", "shift", "shopt",
        "source", "suspend", "test", "times", "trap", "true", "type", "typeset", "ulimit", "umask", "unalias",
        "unset", "wait",
        // zsh's, where they differ.
        "end", "float", "foreach", "integer", "nocorrect", "repeat", "-", "autoload", "bindkey", "bye",
        "chdir", "compadd", "comparguments", "compcall", "compctl", "compdescribe", "compfiles", "compgroups",
        "compquote", "compset", "comptags", "comptry", "compvalues", "disable", "echotc", "echoti", "emulate",
        "functions", "getln", "limit", "log", "noglob", "print", "private", "pushln", "r", "rehash", "sched",
        "setopt", "ttyctl", "unfunction", "unhash", "unlimit", "unsetopt", "vared", "whence", "where",
        "which", "zcompile", "zformat", "zle", "zmodload", "zparseopts", "zregexparse", "zstyle"};
    return words;
}

std::vector<std::string> aliasCandidates(const PlatformManifest& manifest, std::string_view accountName) {
    // base only views the manifest's strings; the filtered copies made below are what the
    // candidates are built from.
    std::string_view base = manifest.name;
    if (!manifest.binaries.empty()) {
        // The shortest name, counted in characters; min_element keeps the first of a tie.
        const auto shortest =
            std::min_element(manifest.binaries.begin(), manifest.binaries.end(),
                             [](const std::string& a, const std::string& b) {
                                 // The comparison must stay a strict "less than": min_element
                                 // requires it, and it is what leaves the first of equally short
                                 // names in place.
                                 return Unicode::characterCount(a) < Unicode::characterCount(b);
                             });
        base = *shortest;
    }
    const std::u32string b = keptCharacters(base, false);
    const std::u32string a = keptCharacters(accountName, true);
    // The manifest's name is not tried as a second choice when the shortest binary has no letters:
    // a binary "7" ends here with no candidates.
    if (b.empty() || a.empty()) {
        return {};
    }
    const std::string b1 = leading(b, 1);
    const std::string b2 = leading(b, 2);
    const std::string a1 = leading(a, 1);
    const std::string a2 = leading(a, 2);
    // Binary "gh" and account "work" give "gw", "ghw", "gwo" and "ghwo", then "gw2" to "gw9". When
    // a word has only one character its two cuts are equal, so the list repeats itself: "r" and
    // "work" start with "rw", "rw", "rwo", "rwo".
    std::vector<std::string> candidates{b1 + a1, b2 + a1, b1 + a2, b2 + a2};
    for (char digit = '2'; digit <= '9'; ++digit) {
        candidates.push_back(b1 + a1 + digit);
    }
    return candidates;
}

std::optional<std::string> bindingWord(std::string_view value) {
    const auto pieces = split(value);
    if (!pieces) {
        return std::nullopt;
    }
    // The word is copied because the piece is only a view into the caller's text.
    return std::string(pieces->first);
}

std::optional<std::string> renamedValue(std::string_view value, std::string_view from, std::string_view to) {
    const auto pieces = split(value);
    // Renaming "work" to "office" turns "Work:read-only" into "office:read-only", while "workshop"
    // is left alone because the whole piece must match.
    if (!pieces || !Unicode::equalsIgnoringCase(pieces->first, from)) {
        return std::nullopt;
    }
    std::string renamed(to);
    if (pieces->rest) {
        // The rest is carried over unchanged, but the value is rebuilt, so leading colons and a
        // bare trailing one disappear: ":work:" becomes "office".
        renamed += ":" + std::string(*pieces->rest);
    }
    return renamed;
}

bool renameIn(FolderConfig& binding, const std::string& platform, std::string_view from,
              std::string_view to) {
    const auto entry = binding.accounts.find(platform);
    if (entry == binding.accounts.end()) {
        return false;
    }
    auto renamed = renamedValue(entry->second, from, to);
    // Equal text is reported as no change, so renaming "work" to "work" gives false for a stored
    // "work". A change of letter case alone still counts, as the comparison here is exact.
    if (!renamed || *renamed == entry->second) {
        return false;
    }
    entry->second = std::move(*renamed);
    return true;
}

} // namespace lirm::AccountNaming
