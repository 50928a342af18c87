#pragma once
// The reader of the TOML subset that binding files use: key/value lines with bare,
// quoted and dotted keys, [table] headers, basic, literal and multi-line basic
// strings, decimal integers, booleans, arrays and inline tables. Floats, arrays of
// tables, dates and times and multi-line literal strings are refused. Lines end with a
// line feed or CR LF, which multi-line strings read as a line feed; a carriage return that
// ends no line is refused, unless it is the last character or stands in a one-line string.
// Every failure is a TOMLError naming the line; nothing of a failed parse is returned.
#include "LirmCore/TOML/TOMLError.hpp"
#include "LirmCore/TOML/TOMLValue.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::TOML {

// Reads a whole document into its top-level table. Throws TOMLError.
TOMLTable parse(std::string_view text);

// The state of one parse. Not shared: each parse builds its own.
class Parser {
public:
    explicit Parser(std::string_view text);

    // Reads the whole text. Throws TOMLError.
    TOMLTable document();

    // Arrays, inline tables and dotted keys nest no deeper than this, so that a hostile
    // file cannot exhaust the stack.
    static constexpr std::size_t maxDepth = 128;

private:
    using KeyPath = std::vector<std::string>;

    [[noreturn]] void fail(std::string message) const;
    bool atEnd() const { return position_ >= scalars_.size(); }
    bool at(char32_t c) const { return !atEnd() && scalars_[position_] == c; }
    bool match(std::u32string_view word);
    // At a carriage return that ends a line (before a line feed or the end of the text);
    // fails at one that does not.
    bool atLineEndCR() const;

    void skipSpaces();
    void skipComment();
    void skipBlank();
    void expectLineEnd();
    KeyPath keyPath(std::size_t depth);
    std::string simpleKey();

    TOMLValue value(std::size_t depth);
    std::string basicString();
    std::string literalString();
    std::string multilineBasic();
    void escape(std::string& out);
    TOMLValue arrayValue(std::size_t depth);
    TOMLValue inlineTable(std::size_t depth);
    TOMLValue integerValue();

    void ensureTable(TOMLTable& table, const KeyPath& path) const;
    void insert(TOMLTable& table, const KeyPath& path, TOMLValue value) const;

    std::u32string scalars_;
    std::size_t position_ = 0;
    std::int64_t line_ = 1;
};

} // namespace lirm::TOML
