#pragma once
// The `.env` text format of the whole system: pure functions on text, no state, no
// file access, no errors. Generated per-command env files are written with render,
// so these rules are also the format of those files.
//
// Lines are the pieces between line feeds: a text ending in a line feed has an empty last
// line, and a carriage return before a line feed stays part of its line. Horizontal
// whitespace is the tab and the Unicode space separators.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

// One assignment found in env text.
struct DotEnvEntry {
    // First and last line the entry occupies, 1-based and inclusive.
    struct LineRange {
        std::size_t first = 0;
        std::size_t last = 0;
        bool operator==(const LineRange&) const = default;
    };

    // Trimmed of horizontal whitespace; always passes DotEnv::isValidKey.
    std::string key;
    // After unquoting, and for double quotes unescaping.
    std::string value;
    LineRange lines;
    // The line began with "export ".
    bool exported = false;

    bool operator==(const DotEnvEntry&) const = default;
};

namespace DotEnv {

// Every assignment in text order; a key that occurs twice gives two entries. Lines that are
// no assignment (comments, blanks, a missing "=", an invalid key) are skipped. A quoted value
// ("…", '…' or `…`) may run over several lines; an unclosed quote takes the rest of the text.
// Only double-quoted values are unescaped; after a closing quote the rest of its line is
// ignored. An unquoted value ends before the first " #".
std::vector<DotEnvEntry> parse(std::string_view text);

// A value as written after the equals sign: bare when it is not empty and every
// character is a Unicode letter or number or one of "-_./:@%+,="; otherwise in
// double quotes with backslashes doubled, double quotes escaped and line feeds
// written as \n. The empty value is "".
std::string format(std::string_view value);

// One line "KEY=<format(value)>" per pair, in the order given, each ending with a
// line feed; no pairs give the empty text. Keys are written as they are.
std::string render(const std::vector<std::pair<std::string, std::string>>& pairs);

// The text with the lines of every entry whose key is in the map (all its occurrences)
// replaced by one line "[export ]KEY=<format(value)>", or deleted when the key maps to no
// value. A replaced entry that ended in a carriage return keeps it, so a CRLF file stays
// CRLF. Every other line is returned byte for byte; keys without an entry are ignored.
std::string rewrite(std::string_view text,
                    const std::map<std::string, std::optional<std::string>>& replacements);

// Not empty; the first character an underscore or ASCII letter; every character an ASCII
// letter, digit, "_", "-" or ".".
bool isValidKey(std::string_view key);

// The byte offset in `in` of the first `quote` character not escaped. Only for the double
// quote does a backslash escape the character after it.
std::optional<std::size_t> closingQuote(std::string_view in, char quote);

// Resolves the escapes of a double-quoted value (without its quotes): \n, \t and \r give
// line feed, tab and carriage return; a backslash before any other character gives that
// character; a backslash at the very end stays.
std::string unescape(std::string_view value);

} // namespace DotEnv

} // namespace lirm
