#include "LirmCore/Agents/JSONText.hpp"

#include "LirmCore/Agents/JSON5Reader.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <cstddef>
#include <optional>
#include <utility>

namespace lirm::JSONText {

Failure::Failure(Kind kind, std::string key, const std::string& message)
    : Error(message), kind_(kind), key_(std::move(key)) {}

Failure Failure::notObject(std::string_view key) {
    return Failure(Kind::notObject, std::string(key), "\"" + std::string(key) + "\" is not an object.");
}

Failure Failure::unreadable() {
    return Failure(Kind::unreadable, "", "The file is not valid JSON.");
}

namespace {

struct Member {
    std::string key;       // decoded
    std::size_t start = 0; // the key's opening quote
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
    std::optional<std::size_t> comma; // just past the comma after the value
};

struct Object {
    std::size_t open = 0; // the "{"
    std::vector<Member> members;
};

bool isBlank(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return Unicode::trimmedWhitespace(text).empty();
        }
        if (c != ' ' && (c < '\t' || c > '\r')) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The byte order mark some editors put first, and the text after it: the operations work
// on the text and give the mark back in front of their result.
std::pair<std::string_view, std::string_view> splitMark(std::string_view text) {
    const std::size_t length = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    return {text.substr(0, length), text.substr(length)};
}

// The line end the text already uses (of its first line), so that added lines match it.
std::string_view lineEnd(std::string_view text) {
    const std::size_t lineFeed = text.find('\n');
    return lineFeed != std::string_view::npos && lineFeed > 0 && text[lineFeed - 1] == '\r' ? "\r\n" : "\n";
}

// What every operation needs of the text (and of its result): what object() would accept.
JSON5Reader::Shape checkedShape(std::string_view text) {
    JSON5Reader::Shape shape;
    try {
        shape = JSON5Reader::check(text);
    } catch (const JSON5Error&) {
        throw Failure::unreadable();
    }
    if (shape.kind != JSONValue::Kind::object) {
        throw Failure::unreadable();
    }
    return shape;
}

// Positions in a text the JSON5 reader has accepted, so the scanner needs no grammar of its
// own: it finds where values end by counting brackets outside strings and comments.
class Scanner {
public:
    explicit Scanner(std::string_view bytes) : bytes_(bytes) {}

    std::size_t position = 0;

    // Space, tab, line feed, carriage return and comments.
    void space() {
        while (position < bytes_.size()) {
            const char c = bytes_[position];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++position;
                continue;
            }
            if (c != '/') {
                return;
            }
            if (position + 1 == bytes_.size()) {
                throw Failure::unreadable();
            }
            const char next = bytes_[position + 1];
            if (next == '*') {
                const std::size_t close = bytes_.find("*/", position + 2);
                position = close == std::string_view::npos ? bytes_.size() : close + 2;
            } else if (next == '/') {
                const std::size_t lineFeed = bytes_.find('\n', position + 2);
                position = lineFeed == std::string_view::npos ? bytes_.size() : lineFeed;
            } else {
                throw Failure::unreadable();
            }
        }
    }

    // From an opening quote to just past its closing one.
    void string() {
        const char quote = bytes_[position];
        ++position;
        while (position < bytes_.size()) {
            const char c = bytes_[position];
            if (c == '\\') {
                position += 2;
            } else if (c == quote) {
                ++position;
                return;
            } else {
                ++position;
            }
        }
        position = bytes_.size();
        throw Failure::unreadable();
    }

    // To the end of one value. Strings in single quotes are skipped too: a bracket, quote or
    // "//" inside one would otherwise be counted, ending the value in the middle of a string
    // and letting a later edit cut or splice bytes inside it.
    void value() {
        int depth = 0;
        while (position < bytes_.size()) {
            const char c = bytes_[position];
            switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
            case ',':
                if (depth == 0) {
                    return;
                }
                ++position;
                break;
            case '"':
            case '\'':
                string();
                if (depth == 0) {
                    return;
                }
                break;
            case '/':
                if (depth == 0) {
                    return;
                }
                space();
                break;
            case '{':
            case '[':
                ++depth;
                ++position;
                break;
            case '}':
            case ']':
                if (depth == 0) {
                    return;
                }
                --depth;
                ++position;
                if (depth == 0) {
                    return;
                }
                break;
            default:
                ++position;
                break;
            }
        }
    }

    Object object(std::size_t at, std::string_view name) {
        if (at >= bytes_.size() || bytes_[at] != '{') {
            throw Failure::notObject(name);
        }
        Object out;
        out.open = at;
        position = at + 1;
        space();
        for (;;) {
            if (position >= bytes_.size()) {
                throw Failure::unreadable();
            }
            if (bytes_[position] == '}') {
                return out;
            }
            if (bytes_[position] != '"') {
                throw Failure::unreadable();
            }
            Member member;
            member.start = position;
            string();
            // Decoded as the reader decodes keys, so a key means the same here as in object().
            std::optional<std::string> key =
                JSON5Reader::decodeString(bytes_.substr(member.start, position - member.start));
            if (!key) {
                throw Failure::unreadable();
            }
            member.key = std::move(*key);
            space();
            if (position >= bytes_.size() || bytes_[position] != ':') {
                throw Failure::unreadable();
            }
            ++position;
            space();
            member.valueBegin = position;
            value();
            member.valueEnd = position;
            space();
            if (position < bytes_.size() && bytes_[position] == ',') {
                ++position;
                member.comma = position;
            }
            out.members.push_back(std::move(member));
            space();
        }
    }

    // The spaces and tabs that begin the line holding the offset, up to the offset.
    std::string_view indent(std::size_t before) const {
        const std::size_t lineFeed = before == 0 ? std::string_view::npos : bytes_.rfind('\n', before - 1);
        const std::size_t lineStart = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        std::size_t end = lineStart;
        while (end < before && (bytes_[end] == ' ' || bytes_[end] == '\t')) {
            ++end;
        }
        return bytes_.substr(lineStart, end - lineStart);
    }

private:
    std::string_view bytes_;
};

std::string quoted(const std::string& key) {
    return JSONCoding::encodeString(Json(key));
}

const Member* lastWithKey(const Object& object, const std::string& key) {
    for (auto it = object.members.rbegin(); it != object.members.rend(); ++it) {
        if (it->key == key) {
            return &*it;
        }
    }
    return nullptr;
}

std::string spliced(std::string_view text, std::size_t from, std::size_t to, std::string_view replacement) {
    std::string out;
    out.reserve(text.size() - (to - from) + replacement.size());
    out.append(text.substr(0, from));
    out.append(replacement);
    out.append(text.substr(to));
    return out;
}

// The member text goes after the last member, separated from it as the first member is
// separated from "{", so it lands on its own line in a file laid out one member per line.
std::string inserted(std::string_view memberText, const Object& object, std::string_view text,
                     const Scanner& scanner) {
    const std::string_view newLine = lineEnd(text);
    if (object.members.empty()) {
        const std::string_view indent = scanner.indent(object.open);
        std::string insertion(newLine);
        insertion.append(indent).append("  ").append(memberText).append(newLine).append(indent);
        return spliced(text, object.open + 1, object.open + 1, insertion);
    }
    const Member& first = object.members.front();
    const Member& last = object.members.back();
    std::string separator(text.substr(object.open + 1, first.start - object.open - 1));
    if (separator.find_first_not_of(" \t\n\r") != std::string::npos) {
        // A comment stands there; copying it would duplicate it.
        separator = std::string(newLine) + std::string(scanner.indent(first.start));
    }
    if (separator.empty()) {
        separator = " ";
    }
    const std::size_t point = last.comma.value_or(last.valueEnd);
    std::string insertion = last.comma ? "" : ",";
    insertion.append(separator).append(memberText);
    return spliced(text, point, point, insertion);
}

std::string checkedResult(std::string result) {
    checkedShape(result);
    return result;
}

} // namespace

JSONValue::Object object(std::string_view marked) {
    const std::string_view text = splitMark(marked).second;
    if (isBlank(text)) {
        return {};
    }
    try {
        return JSON5Reader::readObject(text);
    } catch (const JSON5Error&) {
        throw Failure::unreadable();
    }
}

namespace {

std::string setUnmarked(const std::vector<std::string>& keyPath, std::string_view value,
                        std::string_view text) {
    const bool blank = isBlank(text);
    if (!blank) {
        checkedShape(text);
    }
    const std::string_view base = blank ? std::string_view("{}\n") : text;
    Scanner scanner(base);
    scanner.space();
    Object current = scanner.object(scanner.position, "root");
    if (keyPath.empty()) {
        return std::string(base);
    }
    for (std::size_t i = 0; i < keyPath.size(); ++i) {
        const Member* found = lastWithKey(current, keyPath[i]);
        if (found && i + 1 == keyPath.size()) {
            return checkedResult(spliced(base, found->valueBegin, found->valueEnd, value));
        }
        if (found) {
            current = scanner.object(found->valueBegin, keyPath[i]);
            continue;
        }
        std::string inner(value);
        for (std::size_t j = keyPath.size() - 1; j > i; --j) {
            inner = "{ " + quoted(keyPath[j]) + ": " + inner + " }";
        }
        return checkedResult(inserted(quoted(keyPath[i]) + ": " + inner, current, base, scanner));
    }
    return std::string(base); // not reached: the last key either matches or is inserted
}

std::string removeUnmarked(const std::vector<std::string>& keyPath, std::string_view text) {
    if (keyPath.empty() || isBlank(text) || checkedShape(text).size == 0) {
        return std::string(text);
    }
    Scanner scanner(text);
    scanner.space();
    Object current = scanner.object(scanner.position, "root");
    for (std::size_t i = 0; i + 1 < keyPath.size(); ++i) {
        const Member* found = lastWithKey(current, keyPath[i]);
        if (!found) {
            return std::string(text);
        }
        current = scanner.object(found->valueBegin, keyPath[i]);
    }

    // Every member under the key goes: the reader takes the last of duplicate keys, so
    // cutting only one could leave an older value in force.
    const std::string& key = keyPath.back();
    const std::vector<Member>& members = current.members;
    const std::size_t count = members.size();
    std::vector<bool> cut(count, false);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
        cut[i] = members[i].key == key;
        any = any || cut[i];
    }
    if (!any) {
        return std::string(text);
    }

    // The same cuts as taking the first such member away again and again: a member before
    // another goes up to the next key; the last member goes from the end of the value before
    // it that stays (or from "{" when none stays) to its comma or its value's end.
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    const bool lastGoes = cut[count - 1];
    std::size_t kept = count; // the last member that stays, when the last one goes
    if (lastGoes) {
        for (std::size_t i = count - 1; i-- > 0;) {
            if (!cut[i]) {
                kept = i;
                break;
            }
        }
    }
    const std::size_t ownCuts = lastGoes ? (kept == count ? 0 : kept) : count - 1;
    for (std::size_t i = 0; i < ownCuts; ++i) {
        if (cut[i]) {
            cuts.emplace_back(members[i].start, members[i + 1].start);
        }
    }
    if (lastGoes) {
        const Member& last = members.back();
        const std::size_t from = kept == count ? current.open + 1 : members[kept].valueEnd;
        cuts.emplace_back(from, last.comma.value_or(last.valueEnd));
    }

    std::string result;
    result.reserve(text.size());
    std::size_t done = 0;
    for (const auto& [from, to] : cuts) {
        result.append(text.substr(done, from - done));
        done = to;
    }
    result.append(text.substr(done));
    return checkedResult(std::move(result));
}

} // namespace

std::string set(const std::vector<std::string>& keyPath, std::string_view value, std::string_view marked) {
    const auto [mark, text] = splitMark(marked);
    return std::string(mark) + setUnmarked(keyPath, value, text);
}

std::string remove(const std::vector<std::string>& keyPath, std::string_view marked) {
    const auto [mark, text] = splitMark(marked);
    return std::string(mark) + removeUnmarked(keyPath, text);
}

} // namespace lirm::JSONText
