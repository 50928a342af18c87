/*
 * Turns TOML text into nested maps in one forward pass, by recursive descent. The text is decoded
 * to code points first, and the methods then share one cursor, position_, with line_ beside it for
 * error messages. document() reads headers, which set the path that later keys go under, and
 * key/value lines, whose value() call descends into strings, arrays and inline tables. A value
 * reader starts on the first character of its item and leaves the cursor just after the last. A
 * method that steps over a line feed also raises line_.
 */
#include "LirmCore/TOML/TOMLReader.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <charconv>
#include <utility>

namespace lirm::TOML {

namespace {

bool isASCIIDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

bool isBareKeyScalar(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || isASCIIDigit(c) || c == U'_' || c == U'-';
}

int hexDigit(char32_t c) {
    if (isASCIIDigit(c)) {
        return static_cast<int>(c - U'0');
    }
    if (c >= U'a' && c <= U'f') {
        return static_cast<int>(c - U'a' + 10);
    }
    if (c >= U'A' && c <= U'F') {
        return static_cast<int>(c - U'A' + 10);
    }
    return -1;
}

} // namespace

TOMLTable parse(std::string_view text) {
    return Parser(text).document();
}

Parser::Parser(std::string_view text) : scalars_(Unicode::codePoints(text)) {}

void Parser::fail(std::string message) const {
    throw TOMLError(line_, std::move(message));
}

// Moves the cursor only on a match. It compares a prefix, not a whole word: in trueish the true is
// taken, and the rest is refused by whatever the caller expects next.
bool Parser::match(std::u32string_view word) {
    if (std::u32string_view(scalars_).substr(position_).starts_with(word)) {
        position_ += word.size();
        return true;
    }
    return false;
}

TOMLTable Parser::document() {
    TOMLTable result;
    KeyPath current;
    skipBlank();
    while (!atEnd()) {
        if (at(U'[')) {
            ++position_;
            if (at(U'[')) {
                fail("Arrays of tables are not supported");
            }
            skipSpaces();
            // A header's path starts at the top-level table, whatever header came before, so its
            // depth counts from 0.
            KeyPath path = keyPath(0);
            skipSpaces();
            if (!at(U']')) {
                fail("Expected ]");
            }
            ++position_;
            ensureTable(result, path);
            expectLineEnd();
            current = std::move(path);
        } else {
            KeyPath path = keyPath(current.size());
            skipSpaces();
            if (!at(U'=')) {
                fail("Expected =");
            }
            ++position_;
            skipSpaces();
            // Keys are relative to the last header: under [a.b], the line c.d = 1 is stored at
            // a.b.c.d and its value starts at depth 4.
            KeyPath full = current;
            full.insert(full.end(), path.begin(), path.end());
            TOMLValue v = value(full.size());
            // Stored before the line end is consumed, so a duplicate is reported on the line where
            // its value ends.
            insert(result, full, std::move(v));
            expectLineEnd();
        }
        skipBlank();
    }
    return result;
}

void Parser::skipSpaces() {
    while (at(U' ') || at(U'\t')) {
        ++position_;
    }
}

// TOML ends lines with a line feed, optionally after a carriage return. A lone carriage
// return is refused where it stands: read as nothing, it would make a file saved with old
// Mac line ends one long comment, that is an empty document.
bool Parser::atLineEndCR() const {
    if (!at(U'\r')) {
        return false;
    }
    if (position_ + 1 < scalars_.size() && scalars_[position_ + 1] != U'\n') {
        fail("Carriage return without line feed");
    }
    return true;
}

void Parser::skipComment() {
    if (!at(U'#')) {
        return;
    }
    while (!atEnd() && !at(U'\n') && !atLineEndCR()) {
        ++position_;
    }
}

// Skips any mix of blanks, comments and line ends. In a CR LF pair the carriage return passes
// uncounted and the line feed after it raises line_.
void Parser::skipBlank() {
    while (!atEnd()) {
        char32_t c = scalars_[position_];
        if (c == U' ' || c == U'\t' || atLineEndCR()) {
            ++position_;
        } else if (c == U'\n') {
            ++position_;
            ++line_;
        } else if (c == U'#') {
            skipComment();
        } else {
            return;
        }
    }
}

// Accepts the end of the text in place of a line feed. It also catches what a value reader left
// behind, such as the x10 in 0x10.
void Parser::expectLineEnd() {
    skipSpaces();
    skipComment();
    if (atLineEndCR()) {
        ++position_;
    }
    if (atEnd()) {
        return;
    }
    if (!at(U'\n')) {
        fail("Expected end of line");
    }
    ++position_;
    ++line_;
}

// depth is the number of levels already above this path. The result holds at least one key, which
// insert() relies on when it takes path.back().
Parser::KeyPath Parser::keyPath(std::size_t depth) {
    KeyPath path;
    while (true) {
        skipSpaces();
        path.push_back(simpleKey());
        if (depth + path.size() > maxDepth) {
            fail("Too deeply nested");
        }
        skipSpaces();
        if (!at(U'.')) {
            return path;
        }
        ++position_;
    }
}

std::string Parser::simpleKey() {
    if (atEnd()) {
        fail("Expected a key");
    }
    if (at(U'\'')) {
        return literalString();
    }
    if (at(U'"')) {
        return basicString();
    }
    std::string key;
    while (!atEnd() && isBareKeyScalar(scalars_[position_])) {
        key += static_cast<char>(scalars_[position_]);
        ++position_;
    }
    if (key.empty()) {
        fail("Expected a key");
    }
    return key;
}

// The first character decides the kind. depth counts the keys and containers around the value;
// arrays and inline tables check it before they recurse.
TOMLValue Parser::value(std::size_t depth) {
    if (atEnd()) {
        fail("Expected a value");
    }
    char32_t c = scalars_[position_];
    if (c == U'"') {
        return TOMLValue::string(basicString());
    }
    if (c == U'\'') {
        return TOMLValue::string(literalString());
    }
    if (c == U'[') {
        return arrayValue(depth);
    }
    if (c == U'{') {
        return inlineTable(depth);
    }
    if (c == U't' || c == U'f') {
        if (match(U"true")) {
            return TOMLValue::boolean(true);
        }
        if (match(U"false")) {
            return TOMLValue::boolean(false);
        }
        fail("Unsupported value");
    }
    if (c == U'+' || c == U'-' || isASCIIDigit(c)) {
        return integerValue();
    }
    fail("Unsupported value");
}

// The two characters after the opening quote tell a multi-line string from an empty one: in ""
// only one quote follows, so the loop ends at once.
std::string Parser::basicString() {
    ++position_;
    if (position_ + 1 < scalars_.size() && scalars_[position_] == U'"' && scalars_[position_ + 1] == U'"') {
        position_ += 2;
        return multilineBasic();
    }
    std::string out;
    while (true) {
        if (atEnd()) {
            fail("Unterminated string");
        }
        char32_t c = scalars_[position_];
        if (c == U'"') {
            ++position_;
            return out;
        }
        if (c == U'\n') {
            fail("Newline in string");
        }
        ++position_;
        if (c == U'\\') {
            escape(out);
        } else {
            Unicode::appendUTF8(out, c);
        }
    }
}

std::string Parser::literalString() {
    ++position_;
    std::string out;
    while (true) {
        if (atEnd()) {
            fail("Unterminated string");
        }
        char32_t c = scalars_[position_];
        if (c == U'\'') {
            ++position_;
            return out;
        }
        if (c == U'\n') {
            fail("Newline in string");
        }
        ++position_;
        Unicode::appendUTF8(out, c);
    }
}

std::string Parser::multilineBasic() {
    // A CR LF pair reads as the line feed alone, so the value does not depend on how the
    // file's lines end.
    if (atLineEndCR()) {
        ++position_;
    }
    // A line feed right after the opening quotes is not part of the value, but it still counts as
    // a line.
    if (at(U'\n')) {
        ++position_;
        ++line_;
    }
    std::string out;
    while (true) {
        if (atEnd()) {
            fail("Unterminated string");
        }
        // Tested before a single character is read, so one or two quotes on their own remain text.
        if (match(U"\"\"\"")) {
            return out;
        }
        if (atLineEndCR()) {
            ++position_;
            continue;
        }
        char32_t c = scalars_[position_];
        ++position_;
        if (c == U'\\') {
            escape(out);
            continue;
        }
        if (c == U'\n') {
            ++line_;
        }
        Unicode::appendUTF8(out, c);
    }
}

void Parser::escape(std::string& out) {
    if (atEnd()) {
        fail("Bad escape");
    }
    if (atLineEndCR()) {
        ++position_;
        if (atEnd()) {
            fail("Bad escape");
        }
    }
    char32_t c = scalars_[position_];
    ++position_;
    switch (c) {
    case U'n':
        out += '\n';
        return;
    case U't':
        out += '\t';
        return;
    case U'r':
        out += '\r';
        return;
    case U'"':
        out += '"';
        return;
    case U'\\':
        out += '\\';
        return;
    case U'u':
    case U'U': {
        std::size_t count = c == U'u' ? 4 : 8;
        // position_ is at most the size, so the subtraction cannot wrap, and the check keeps the
        // digit loop inside the text.
        if (scalars_.size() - position_ < count) {
            fail("Bad unicode escape");
        }
        std::uint32_t code = 0;
        for (std::size_t i = 0; i < count; ++i) {
            int digit = hexDigit(scalars_[position_ + i]);
            if (digit < 0) {
                fail("Bad unicode escape");
            }
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            fail("Bad unicode escape");
        }
        position_ += count;
        Unicode::appendUTF8(out, static_cast<char32_t>(code));
        return;
    }
    case U'\n':
        // No line continuations: the line feed is consumed, so the error names the next line.
        ++line_;
        [[fallthrough]];
    default: {
        std::string message = "Unknown escape \\";
        Unicode::appendUTF8(message, c);
        fail(std::move(message));
    }
    }
}

// The closing bracket is looked for before each element, which allows both [] and a trailing comma
// as in [1, 2,]. Under a one-key path the value starts at depth 1, so 127 arrays can nest and the
// 128th fails.
TOMLValue Parser::arrayValue(std::size_t depth) {
    if (depth + 1 > maxDepth) {
        fail("Too deeply nested");
    }
    ++position_;
    TOMLArray elements;
    while (true) {
        skipBlank();
        if (at(U']')) {
            ++position_;
            break;
        }
        elements.push_back(value(depth + 1));
        skipBlank();
        if (at(U',')) {
            ++position_;
        } else if (at(U']')) {
            ++position_;
            break;
        } else {
            fail("Expected , or ] in array");
        }
    }
    return TOMLValue::array(std::move(elements));
}

// Only spaces and tabs are skipped between entries, so a line end there is refused. After a comma
// keyPath() must find a key, so {a = 1,} fails.
TOMLValue Parser::inlineTable(std::size_t depth) {
    if (depth + 1 > maxDepth) {
        fail("Too deeply nested");
    }
    ++position_;
    skipSpaces();
    TOMLTable table;
    if (at(U'}')) {
        ++position_;
        return TOMLValue::table(std::move(table));
    }
    while (true) {
        KeyPath path = keyPath(depth);
        skipSpaces();
        if (!at(U'=')) {
            fail("Expected = in inline table");
        }
        ++position_;
        skipSpaces();
        TOMLValue v = value(depth + path.size());
        insert(table, path, std::move(v));
        skipSpaces();
        if (at(U',')) {
            ++position_;
            skipSpaces();
        } else if (at(U'}')) {
            ++position_;
            return TOMLValue::table(std::move(table));
        } else {
            fail("Expected , or } in inline table");
        }
    }
}

// Collects signs, digits and underscores first and judges the run afterwards: +1_000 becomes +1000
// and then 1000, while 2024-01-01 is collected whole and refused because the conversion stops at
// the first inner minus.
TOMLValue Parser::integerValue() {
    std::string digits;
    while (!atEnd()) {
        char32_t c = scalars_[position_];
        if (!(c == U'+' || c == U'-' || c == U'_' || isASCIIDigit(c))) {
            break;
        }
        if (c != U'_') {
            digits += static_cast<char>(c);
        }
        ++position_;
    }
    if (at(U'.') || at(U'e') || at(U'E')) {
        fail("Floats are not supported");
    }
    // from_chars takes a "-" but no "+", and would stop early at a stray sign or
    // digit run; the whole collected text has to be one number.
    std::string_view text = digits;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // Without this check +-5 would lose its plus and be accepted as -5.
        if (text.starts_with('-')) {
            fail("Bad integer");
        }
    }
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Covers a lone sign, a value outside 64 bits and text left over after the number.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        fail("Bad integer");
    }
    return TOMLValue::integer(number);
}

// Walks down the path and creates what is absent. try_emplace leaves an existing entry alone, so a
// table made earlier is entered with its contents.
void Parser::ensureTable(TOMLTable& table, const KeyPath& path) const {
    TOMLTable* current = &table;
    for (const std::string& key : path) {
        auto [it, created] = current->try_emplace(key, TOMLValue::table({}));
        current = it->second.tableValue();
        if (current == nullptr) {
            fail("Key " + key + " is not a table");
        }
    }
}

// Enters or creates the tables for the leading keys, then adds the value under the last. After a =
// 1, a.b = 2 fails because a is not a table; after a.b = 1, a = 2 fails as a duplicate.
void Parser::insert(TOMLTable& table, const KeyPath& path, TOMLValue value) const {
    // A failure abandons the whole parse, so tables made on the way need no undoing.
    TOMLTable* current = &table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto [it, created] = current->try_emplace(path[i], TOMLValue::table({}));
        current = it->second.tableValue();
        if (current == nullptr) {
            fail("Key " + path[i] + " is not a table");
        }
    }
    const std::string& last = path.back();
    if (!current->try_emplace(last, std::move(value)).second) {
        fail("Duplicate key " + last);
    }
}

} // namespace lirm::TOML
