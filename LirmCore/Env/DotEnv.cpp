#include "LirmCore/Env/DotEnv.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <unicode/utf8.h>

namespace lirm {

std::string DotEnvUnreadable::description() const {
    return "Line " + std::to_string(line) + ": the quote of " + key + " is never closed, so " + key +
           " was not read.";
}

namespace DotEnv {

namespace {

constexpr std::u32string_view safePunctuation = U"-_./:@%+,=";
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

bool isBare(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    // Ill-formed UTF-8 decodes to U+FFFD, which is neither letter nor number, so
    // such a value is quoted with its bytes kept as they are.
    for (char32_t c : Unicode::codePoints(value)) {
        if (!Unicode::isLetter(c) && !Unicode::isNumber(c) &&
            safePunctuation.find(c) == std::u32string_view::npos) {
            return false;
        }
    }
    return true;
}

// The length of the blank (tab or Unicode space separator) that starts or ends the text,
// or 0. An ill-formed byte is no blank.
std::size_t leadingBlank(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (text.front() == ' ' || text.front() == '\t') {
        return 1;
    }
    if (static_cast<unsigned char>(text.front()) < 0x80) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && Unicode::isBlank(static_cast<char32_t>(c)) ? static_cast<std::size_t>(i) : 0;
}

std::size_t trailingBlank(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    if (text.back() == ' ' || text.back() == '\t') {
        return 1;
    }
    if (static_cast<unsigned char>(text.back()) < 0x80) {
        return 0;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto i = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_PREV(bytes, 0, i, c);
    return c >= 0 && Unicode::isBlank(static_cast<char32_t>(c)) ? text.size() - static_cast<std::size_t>(i)
                                                                : 0;
}

// A view into the same text, so that positions found in it map back to the line.
std::string_view trimHorizontal(std::string_view text) {
    while (std::size_t n = leadingBlank(text)) {
        text.remove_prefix(n);
    }
    while (std::size_t n = trailingBlank(text)) {
        text.remove_suffix(n);
    }
    return text;
}

struct Line {
    std::string_view content;
    // "\n", "\r\n", "\r", or empty for the last line.
    std::string_view ending;
};

// python-dotenv and npm dotenv both end a line at a lone carriage return too; a file
// saved with old Mac line ends would otherwise be one line, and a rewrite of its first
// entry would take every other entry with it.
std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({text.substr(start), {}});
            return lines;
        }
        const std::size_t length = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({text.substr(start, end - start), text.substr(end, length)});
        start = end + length;
    }
}

bool isQuote(char c) {
    return c == '"' || c == '\'' || c == '`';
}

// What may follow a closing quote that ends a value on a later line.
bool isBlankOrComment(std::string_view rest) {
    rest = trimHorizontal(rest);
    return rest.empty() || rest.front() == '#';
}

struct Quoted {
    std::string value;
    // 0-based index of the last line the value takes.
    std::size_t lastLine = 0;
};

// `first` is the opening line after its quote, raw up to its line ending, so that the
// blanks inside the quotes stay; the value may go on from lines[next].
std::optional<Quoted> readQuoted(std::string_view first, char quote, const std::vector<Line>& lines,
                                 std::size_t next) {
    if (auto close = closingQuote(first, quote)) {
        return Quoted{std::string(first.substr(0, *close)), next - 1};
    }
    for (std::size_t index = next; index < lines.size(); ++index) {
        const std::string_view line = lines[index].content;
        const auto close = closingQuote(line, quote);
        if (!close) {
            continue;
        }
        // A quote followed by more text is the opening quote of a later entry far more
        // often than the end of this one: taking it would swallow the lines between.
        if (!isBlankOrComment(line.substr(*close + 1))) {
            break;
        }
        Quoted quoted{std::string(first), index};
        for (std::size_t middle = next; middle < index; ++middle) {
            quoted.value += '\n';
            quoted.value.append(lines[middle].content);
        }
        quoted.value += '\n';
        quoted.value.append(line.substr(0, *close));
        return quoted;
    }
    if (quote == '"') {
        // Nothing closes it, yet the line ends in a quote after a backslash: the last
        // backslash of a Windows path. Every common reader takes that quote as the end.
        const std::size_t last = first.rfind('"');
        if (last != std::string_view::npos && isBlankOrComment(first.substr(last + 1))) {
            return Quoted{std::string(first.substr(0, last)), next - 1};
        }
    }
    return std::nullopt;
}

// The unquoted value up to the first "#" that follows a blank.
std::string_view withoutComment(std::string_view raw) {
    for (std::size_t at = raw.find('#'); at != std::string_view::npos; at = raw.find('#', at + 1)) {
        if (trailingBlank(raw.substr(0, at)) != 0) {
            return trimHorizontal(raw.substr(0, at));
        }
    }
    return raw;
}

// Characters after a backslash that some common reader inside double quotes turns into
// something else: python-dotenv resolves \\ \' \" \a \b \f \n \r \t \v, npm dotenv \n and
// \r, this parser \\ \" \' \n \t \r. A line feed or carriage return is written as \n or
// \r, so a backslash before one would merge with it.
bool changesAfterBackslash(char c) {
    return std::string_view("\\'\"abfnrtv\n\r").find(c) != std::string_view::npos;
}

bool hasLineBreak(std::string_view value) {
    return value.find_first_of("\n\r") != std::string_view::npos;
}

bool fitsSingleQuotes(std::string_view value) {
    return value.find('\'') == std::string_view::npos && !hasLineBreak(value);
}

// python-dotenv resolves \\ and \' inside single quotes, and after a final backslash it
// reads past the closing quote into the lines that follow.
bool fitsSingleQuotesForEveryReader(std::string_view value) {
    return fitsSingleQuotes(value) && value.find("\\\\") == std::string_view::npos && !value.ends_with('\\');
}

bool fitsDoubleQuotesAsIs(std::string_view value) {
    if (value.find('"') != std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && (i + 1 == value.size() || changesAfterBackslash(value[i + 1]))) {
            return false;
        }
    }
    return true;
}

// Unquoted, every reader takes the value as it stands, backslashes and inner quotes
// included, as long as nothing ends it early (npm dotenv ends it at any "#") or is trimmed
// off, and it does not look quoted. This is the one form that holds a final backslash for
// python-dotenv, which runs on past \" and \' in either quoting.
bool fitsUnquoted(std::string_view value) {
    if (hasLineBreak(value) || value.find('#') != std::string_view::npos || isQuote(value.front())) {
        return false;
    }
    // Both trim more than blanks off an unquoted value: every Unicode space, control
    // characters and the byte-order mark.
    auto kept = [](char32_t c) {
        return c > U' ' && !(c >= 0x7F && c <= 0x9F) && c != 0xFEFF && !Unicode::isWhitespace(c);
    };
    const std::u32string scalars = Unicode::codePoints(value);
    return kept(scalars.front()) && kept(scalars.back());
}

} // namespace

bool isValidKey(std::string_view key) {
    if (key.empty()) {
        return false;
    }
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(key.front()) && key.front() != '_') {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
    });
}

std::optional<std::size_t> closingQuote(std::string_view in, char quote) {
    const bool escapes = quote == '"';
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (escapes && in[i] == '\\') {
            ++i; // the escaped character, whatever it is, cannot close the value
            continue;
        }
        if (in[i] == quote) {
            return i;
        }
    }
    return std::nullopt;
}

std::string unescape(std::string_view value) {
    // Working on bytes is safe: a backslash never occurs inside a multi-byte sequence, and
    // the bytes of an escaped multi-byte character are copied in order either way.
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const char next = value[++i];
        switch (next) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '\\':
        case '"':
        case '\'':
            out += next;
            break;
        default:
            out += c;
            out += next;
        }
    }
    return out;
}

std::vector<DotEnvEntry> parse(std::string_view text, std::vector<DotEnvUnreadable>* unreadable) {
    if (text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
    }
    const std::vector<Line> lines = splitLines(text);
    std::vector<DotEnvEntry> entries;
    std::size_t index = 0;
    while (index < lines.size()) {
        const std::string_view content = lines[index].content;
        std::string_view line = trimHorizontal(content);
        const std::size_t number = index + 1;
        ++index;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        bool exported = false;
        if (line.starts_with("export ")) {
            exported = true;
            line = trimHorizontal(line.substr(7));
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string key(trimHorizontal(line.substr(0, equals)));
        if (!isValidKey(key)) {
            continue;
        }
        const std::string_view raw = trimHorizontal(line.substr(equals + 1));

        if (raw.empty() || !isQuote(raw.front())) {
            entries.push_back(
                DotEnvEntry{std::move(key), std::string(withoutComment(raw)), {number, number}, exported});
            continue;
        }
        const char quote = raw.front();
        const std::size_t afterQuote = static_cast<std::size_t>(raw.data() - content.data()) + 1;
        std::optional<Quoted> quoted = readQuoted(content.substr(afterQuote), quote, lines, index);
        if (!quoted) {
            if (unreadable != nullptr) {
                unreadable->push_back(DotEnvUnreadable{std::move(key), number});
            }
            continue;
        }
        index = quoted->lastLine + 1;
        std::string value = quote == '"' ? unescape(quoted->value) : std::move(quoted->value);
        entries.push_back(DotEnvEntry{std::move(key), std::move(value), {number, index}, exported});
    }
    return entries;
}

std::string format(std::string_view value) {
    if (value.empty()) {
        return "\"\"";
    }
    if (isBare(value)) {
        return std::string(value);
    }
    if (fitsSingleQuotesForEveryReader(value)) {
        return "'" + std::string(value) + "'";
    }
    const bool asIs = fitsDoubleQuotesAsIs(value);
    if (!asIs && fitsUnquoted(value)) {
        return std::string(value);
    }
    // No form suits python-dotenv any more; single quotes still suit npm dotenv.
    if (!asIs && fitsSingleQuotes(value)) {
        return "'" + std::string(value) + "'";
    }
    // Either way each byte is looked at once; these ASCII bytes never occur inside a
    // multi-byte sequence.
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        switch (c) {
        case '\\':
            out += asIs ? "\\" : "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string render(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        out += key;
        out += '=';
        out += format(value);
        out += '\n';
    }
    return out;
}

std::string rewrite(std::string_view text,
                    const std::map<std::string, std::optional<std::string>>& replacements) {
    if (replacements.empty()) {
        return std::string(text);
    }
    std::vector<DotEnvEntry> entries = parse(text);
    // The mark stays in front of whatever the first line becomes.
    const std::string_view mark = text.starts_with(byteOrderMark) ? byteOrderMark : std::string_view();
    struct Piece {
        std::string content;
        std::string_view ending;
    };
    std::vector<Piece> pieces;
    for (const Line& line : splitLines(text.substr(mark.size()))) {
        pieces.push_back({std::string(line.content), line.ending});
    }
    // Last entry first, so an edit never moves the lines of an entry still to be handled.
    std::sort(entries.begin(), entries.end(),
              [](const DotEnvEntry& a, const DotEnvEntry& b) { return a.lines.first > b.lines.first; });
    for (const DotEnvEntry& entry : entries) {
        auto found = replacements.find(entry.key);
        if (found == replacements.end()) {
            continue;
        }
        const std::size_t first = entry.lines.first - 1;
        const std::size_t end = entry.lines.last; // one past, 0-based
        const auto begin = pieces.begin() + static_cast<std::ptrdiff_t>(first);
        const std::string_view ending = pieces[end - 1].ending;
        if (!found->second) {
            // Deleting the unended last line leaves the line before it last, without an
            // ending of its own, as joining the remaining lines would.
            if (end == pieces.size() && first > 0) {
                pieces[first - 1].ending = {};
            }
            pieces.erase(begin, pieces.begin() + static_cast<std::ptrdiff_t>(end));
            continue;
        }
        std::string replaced = entry.exported ? "export " : "";
        replaced += entry.key;
        replaced += '=';
        replaced += format(*found->second);
        pieces.erase(begin + 1, pieces.begin() + static_cast<std::ptrdiff_t>(end));
        pieces[first] = {std::move(replaced), ending};
    }
    std::string out(mark);
    out.reserve(text.size());
    for (const Piece& piece : pieces) {
        out += piece.content;
        out += piece.ending;
    }
    return out;
}

} // namespace DotEnv

} // namespace lirm
