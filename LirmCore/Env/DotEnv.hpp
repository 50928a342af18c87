#pragma once
// The `.env` text format of the whole system: pure functions on text, no state, no
// file access, no errors. Generated per-command env files are written with render,
// so these rules are also the format of those files.
//
// Lines end at a line feed, a carriage return and line feed, or a lone carriage return, as
// the common readers split them; the line ending is not part of the line, and rewrite puts
// each line's own ending back. A byte-order mark at the start of the text is skipped.
// Horizontal whitespace is the tab and the Unicode space separators.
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

// An assignment whose quoted value never closes. It is no entry: it is never imported
// or rewritten, and the lines after its first are read as lines of their own.
struct DotEnvUnreadable {
    std::string key;
    // 1-based.
    std::size_t line = 0;

    // "Line 3: the quote of KEY is never closed, so KEY was not read."
    std::string description() const;

    bool operator==(const DotEnvUnreadable&) const = default;
};

namespace DotEnv {

// Every assignment in text order; a key that occurs twice gives two entries. Lines that are
// no assignment (comments, blanks, a missing "=", an invalid key) are skipped. A quoted value
// ("…", '…' or `…`) may run over several lines, joined with line feeds; it then ends on
// the first later line holding its closing quote, when only blanks or a comment follow
// that quote there. A double-quoted line that ends in \" with nothing closing it later is
// read up to that last quote, backslash included (a Windows path such as "C:\dir\").
// Any other quote that never closes is listed in `unreadable` (when given) and skipped.
// Only double-quoted values are unescaped; after a closing quote on the first line the
// rest of that line is ignored. An unquoted value ends before the first "#" that follows
// a blank.
std::vector<DotEnvEntry> parse(std::string_view text, std::vector<DotEnvUnreadable>* unreadable = nullptr);

// A value as written after the equals sign, in the first form that python-dotenv, npm
// dotenv and this parser all take literally (dotenv-expand aside, which expands "$" in
// every form, and whose version 1000 runs "$(...)" in every form):
// - bare when it is not empty and every character is a Unicode letter or number or one of
//   "-_./:@%+,=";
// - in single quotes when it has no single quote, no line break, no "\\" and no final
//   backslash;
// - in double quotes, line feeds and carriage returns written as \n and \r, when it has no
//   double quote and no backslash that some reader would take for an escape;
// - unquoted as it stands when it has no line break, no "#", no white space or control
//   character at either end, and does not begin with a quote;
// - where none fits, in single quotes when it has no single quote and no line break
//   (python-dotenv then resolves \\ or runs on past a final backslash), else in double
//   quotes with backslashes doubled, double quotes escaped and \n, \r (npm dotenv resolves
//   only \n and \r there).
// The empty value is "".
std::string format(std::string_view value);

// One line "KEY=<format(value)>" per pair, in the order given, each ending with a
// line feed; no pairs give the empty text. Keys are written as they are.
std::string render(const std::vector<std::pair<std::string, std::string>>& pairs);

// The text with the lines of every entry whose key is in the map (all its occurrences)
// replaced by one line "[export ]KEY=<format(value)>", or deleted when the key maps to no
// value. A replaced entry keeps the line ending of its last line, so a CRLF file stays
// CRLF. Every other line, unreadable ones included, is returned byte for byte; keys
// without an entry are ignored.
std::string rewrite(std::string_view text,
                    const std::map<std::string, std::optional<std::string>>& replacements);

// Not empty; the first character an underscore or ASCII letter; every character an ASCII
// letter, digit, "_", "-" or ".".
bool isValidKey(std::string_view key);

// The byte offset in `in` of the first `quote` character not escaped. Only for the double
// quote does a backslash escape the character after it.
std::optional<std::size_t> closingQuote(std::string_view in, char quote);

// Resolves the escapes of a double-quoted value (without its quotes): \n, \t and \r give
// line feed, tab and carriage return; \\, \" and \' give the character after the
// backslash. Any other backslash stays as it is, so "C:\dir" keeps its backslash as
// python-dotenv and npm dotenv keep it.
std::string unescape(std::string_view value);

} // namespace DotEnv

} // namespace lirm
