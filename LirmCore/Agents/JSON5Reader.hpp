#pragma once
// A reader of JSON5 documents (json5.org, grammar 1.0.0), for the settings files other
// programs let their users write by hand.
//
// Accepted beyond JSON: // and /* */ comments; a trailing comma in objects and arrays; keys
// that are ECMAScript 5.1 identifier names (reserved words and \uXXXX escapes included);
// strings in single quotes; the escapes \' \v \0 \xHH, any other escaped character standing
// for itself, and a backslash before a line break continuing the string; raw U+2028 and
// U+2029 inside strings; hexadecimal integers, a leading or trailing decimal point, a leading
// plus, Infinity and NaN (either may carry a sign); white space that includes vertical tab,
// form feed, U+00A0, U+FEFF, U+2028, U+2029 and every other space separator (Zs).
//
// The text must be UTF-8; anything else fails. Values: a whole number in decimal or
// hexadecimal form is held exactly when it fits 64 bits, any other number is the nearest
// double ("-0" is the double -0.0, as in ECMAScript); strings are UTF-8, with an escaped
// surrogate that has no partner read as U+FFFD; of a key given twice the last value counts.
// Arrays and objects may nest at most JSONValue::maxDepth deep.
//
// Every failure is a JSON5Error. Pure functions, safe on any thread.
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

// Where the reader stopped and why: "JSON5 line <line>, column <column>: <message>", the line
// counted from 1 by line feeds, the column in characters from 1. A reader's error for
// diagnostics; callers that show users a fixed text catch it.
class JSON5Error : public Error {
public:
    JSON5Error(std::size_t offset, std::size_t line, std::size_t column, const std::string& message);

    // The byte offset of the character the reader stopped at.
    std::size_t offset() const { return offset_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::size_t offset_;
    std::size_t line_;
    std::size_t column_;
};

namespace JSON5Reader {

// One whole document: white space and comments, one value of any kind, white space and
// comments. An empty text, or one holding only comments, fails.
JSONValue read(std::string_view text);

// A document whose value is an object; any other value fails.
JSONValue::Object readObject(std::string_view text);

// What check found at the top level: the value's kind and, for an object or an array, the
// number of members or elements as written (a key given twice counts twice).
struct Shape {
    JSONValue::Kind kind = JSONValue::Kind::null;
    std::size_t size = 0;
};

// Accepts and rejects exactly what read does, without building the value.
Shape check(std::string_view text);

// The text of one string literal (single or double quotes, nothing around it) decoded as
// read decodes strings; none when the literal is malformed.
std::optional<std::string> decodeString(std::string_view literal);

} // namespace JSON5Reader

} // namespace lirm
