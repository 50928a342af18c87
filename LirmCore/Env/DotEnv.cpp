#include "LirmCore/Env/DotEnv.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>

namespace lirm::DotEnv {

namespace {

constexpr std::u32string_view safePunctuation = U"-_./:@%+,=";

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

// Trims tabs and Unicode space separators. Env files are nearly always ASCII at their edges,
// so the Unicode pass only runs when a non-ASCII byte sits at an end.
std::string trimHorizontal(std::string_view text) {
    auto ascii = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && ascii(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && ascii(text.back())) {
        text.remove_suffix(1);
    }
    if (!text.empty() && (static_cast<unsigned char>(text.front()) >= 0x80 ||
                          static_cast<unsigned char>(text.back()) >= 0x80)) {
        return Unicode::trimmedBlanks(text);
    }
    return std::string(text);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool isQuote(char c) {
    return c == '"' || c == '\'' || c == '`';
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
        char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        char next = value[++i];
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
        default:
            out += next;
        }
    }
    return out;
}

std::vector<DotEnvEntry> parse(std::string_view text) {
    const std::vector<std::string_view> lines = splitLines(text);
    std::vector<DotEnvEntry> entries;
    std::size_t index = 0;
    while (index < lines.size()) {
        std::string line = trimHorizontal(lines[index]);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t number = index + 1;
        ++index;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        bool exported = false;
        if (line.starts_with("export ")) {
            exported = true;
            line = trimHorizontal(std::string_view(line).substr(7));
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string key = trimHorizontal(std::string_view(line).substr(0, equals));
        if (!isValidKey(key)) {
            continue;
        }
        const std::string raw = trimHorizontal(std::string_view(line).substr(equals + 1));

        std::string value;
        if (!raw.empty() && isQuote(raw.front())) {
            const char quote = raw.front();
            const std::string_view rest = std::string_view(raw).substr(1);
            if (auto close = closingQuote(rest, quote)) {
                value = std::string(rest.substr(0, *close));
            } else {
                // The following lines are taken raw: inside quotes their blanks and
                // carriage returns are part of the value.
                value = std::string(rest);
                while (index < lines.size()) {
                    const std::string_view next = lines[index++];
                    value += '\n';
                    if (auto closeHere = closingQuote(next, quote)) {
                        value.append(next.substr(0, *closeHere));
                        break;
                    }
                    value.append(next);
                }
            }
            if (quote == '"') {
                value = unescape(value);
            }
        } else {
            const std::size_t comment = raw.find(" #");
            value =
                comment == std::string::npos ? raw : trimHorizontal(std::string_view(raw).substr(0, comment));
        }
        entries.push_back(DotEnvEntry{std::move(key), std::move(value), {number, index}, exported});
    }
    return entries;
}

std::string format(std::string_view value) {
    if (isBare(value)) {
        return std::string(value);
    }
    // One pass does the three replacements (backslashes, then quotes, then line
    // feeds) at once: none of them produces a character an earlier one would touch
    // again, and these ASCII bytes never occur inside a multi-byte sequence.
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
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
    std::vector<std::string> lines;
    for (std::string_view line : splitLines(text)) {
        lines.emplace_back(line);
    }
    // Last entry first, so an edit never moves the lines of an entry still to be handled.
    std::sort(entries.begin(), entries.end(),
              [](const DotEnvEntry& a, const DotEnvEntry& b) { return a.lines.first > b.lines.first; });
    for (const DotEnvEntry& entry : entries) {
        auto found = replacements.find(entry.key);
        if (found == replacements.end() || entry.lines.first > lines.size()) {
            continue;
        }
        const std::size_t first = entry.lines.first - 1;
        const std::size_t last = std::min(entry.lines.last, lines.size()); // one past, 0-based
        const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = lines.begin() + static_cast<std::ptrdiff_t>(last);
        if (!found->second) {
            lines.erase(begin, end);
            continue;
        }
        std::string replaced = entry.exported ? "export " : "";
        replaced += entry.key;
        replaced += '=';
        replaced += format(*found->second);
        if (!lines[last - 1].empty() && lines[last - 1].back() == '\r') {
            replaced += '\r';
        }
        lines.erase(begin + 1, end);
        lines[first] = std::move(replaced);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += lines[i];
    }
    return out;
}

} // namespace lirm::DotEnv
