/*
 * Feeds JSON5 texts to JSON5Reader and compares what comes back with values built directly in C++.
 * Tables drive the larger tests: accepted texts stand beside the value that read must give, and
 * refused texts go through both read and check, which have to throw JSON5Error for the same
 * inputs. Smaller tests cover the position an error reports, the shape that check returns,
 * readObject and decodeString. The tests share no state, so they can run in any order.
 */
#include "LirmCore/Agents/JSON5Reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace lirm;

namespace {

using Object = JSONValue::Object;

struct ReadCase {
    std::string text;
    // The C++ type of a number is part of the expectation, since expectSame compares the dumped
    // form too. The text 5. wants 5.0, while 0x1F wants the integer 31. Integers stay exact up to
    // 18446744073709551615, and one more gives a double.
    JSONValue expected;
};

struct RejectCase {
    std::string why;
    std::string text;
};

JSONValue obj(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    return JSONValue::object(members);
}

// The exact number form too: 1 and 1.0 compare equal as values, but a whole number must stay
// exact and a fraction must stay a double.
void expectSame(const JSONValue& got, const JSONValue& want, const std::string& text) {
    EXPECT_EQ(got, want) << text << "\n got: " << got.compactString();
    EXPECT_EQ(got.toJSON().dump(), want.toJSON().dump()) << text;
}

} // namespace

TEST(JSON5Reader, ReadsTheRelaxationsOfJSON5) {
    const std::vector<ReadCase> cases = {
        // comments and trailing commas
        {"// lead\n{/* a */\"a\" /* b */: /* c */ 1 // d\n, } // tail", obj({{"a", 1}})},
        {"[1, 2, 3,]", JSONValue::array({1, 2, 3})},
        {"/**/[/***/]/*/ */", JSONValue::array({})},
        {"// no line feed at the end\n0 // end", 0},
        // keys
        // letters of every category start a key; digits, marks and connectors continue one
        {"{a: 1, $b: 2, _c3: 3, \u00e9t\u00e9: 4, \u01c5\u02b0\u216b: 5, \U0001D400: 6, "
         "x\u0663\u0301\u203f: 7}",
         obj({{"a", 1},
              {"$b", 2},
              {"_c3", 3},
              {"\u00e9t\u00e9", 4},
              {"\u01c5\u02b0\u216b", 5},
              {"\U0001D400", 6},
              {"x\u0663\u0301\u203f", 7}})},
        {"{null: 1, true: 2, if: 3, NaN: 4, Infinity: 5}",
         obj({{"null", 1}, {"true", 2}, {"if", 3}, {"NaN", 4}, {"Infinity", 5}})},
        {"{\\u0061b: 1, a\\u0062c: 2, x\u200dy: 3}", obj({{"ab", 1}, {"abc", 2}, {"x\u200dy", 3}})},
        {"{'single': 1, \"double\": 2}", obj({{"single", 1}, {"double", 2}})},
        {"{a: 1, a: 2, 'a': 3}", obj({{"a", 3}})},
        // strings
        {"'it\\'s \"quoted\"'", "it's \"quoted\""},
        {"\"\\b\\f\\n\\r\\t\\v\\0\\/\\\\\\\"\\'\"", std::string("\b\f\n\r\t\v") + '\0' + "/\\\"'"},
        {"'\\x41\\xe9\\u00e9\\u20AC'", "A\u00e9\u00e9\u20ac"},
        {"'\\a\\q\\ \\\u00e9'", "aq \u00e9"}, // any other escaped character stands for itself
        {"'line \\\ncontinued \\\r\nand \\\rmore \\\u2028end'", "line continued and more end"},
        {"'raw \u2028 and \u2029 stay'", "raw \u2028 and \u2029 stay"},
        {"'tab\there'", "tab\there"},
        {"'\\uD83D\\uDE00 \\uD83D\\\n\\uDE00'", "\U0001F600 \U0001F600"},
        {"'\\uD83D x \\uDE00 \\uDE00\\uD83D'", "\ufffd x \ufffd \ufffd\ufffd"},
        {"'\\uD83D'", "\ufffd"},
        // numbers
        {"[0x1F, 0XaB, -0x10, +0x0]", JSONValue::array({31, 171, -16, 0})},
        {"[.5, 5., +1, -.25e1, 1.e2, 0.0e-0]", JSONValue::array({0.5, 5.0, 1, -2.5, 100.0, 0.0})},
        {"[9223372036854775807, -9223372036854775808, 18446744073709551615, 0xFFFFFFFFFFFFFFFF]",
         JSONValue::array({std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min(),
                           std::numeric_limits<unsigned long long>::max(),
                           std::numeric_limits<unsigned long long>::max()})},
        {"[18446744073709551616, -9223372036854775809, 0x10000000000000000, 1e400, -1e400, 1e-400]",
         JSONValue::array({18446744073709551616.0, -9223372036854775809.0, 18446744073709551616.0,
                           std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           0.0})},
        {"[Infinity, -Infinity, +Infinity]",
         JSONValue::array({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::infinity()})},
        // white space of JSON5, beyond JSON's four
        {"\ufeff\v\f\u00a0\u2028\u2029\u3000\u2003[\u00a01\u202f]\u205f", JSONValue::array({1})},
        // nesting
        {"{a: [{b: {}}, []], c: {d: 'e'}}",
         obj({{"a", JSONValue::array({obj({{"b", obj({})}}), JSONValue::array({})})},
              {"c", obj({{"d", "e"}})}})},
    };
    for (const ReadCase& c : cases) {
        // Caught per case, so that one refused text is reported with its message and the remaining
        // rows still run.
        try {
            expectSame(JSON5Reader::read(c.text), c.expected, c.text);
        } catch (const JSON5Error& e) {
            ADD_FAILURE() << c.text << ": " << e.what();
        }
    }
}

TEST(JSON5Reader, SignedZeroAndNaNKeepTheirIEEEForm) {
    const JSONValue::Array values = *JSON5Reader::read("[-0, -0x0, -0.0, NaN, -NaN, +NaN, 0]").arrayValue();
    // Checked by sign bit, because -0.0 == 0.0 holds and a comparison would accept a lost sign. -0
    // and -0x0 must come back as doubles, as integers have no negative zero.
    for (int i : {0, 1, 2}) {
        EXPECT_TRUE(std::signbit(*values[i].doubleValue())) << i;
    }
    // NaN differs from everything, itself included, so no expected value could be compared with
    // it.
    for (int i : {3, 4, 5}) {
        EXPECT_TRUE(std::isnan(*values[i].doubleValue())) << i;
    }
    EXPECT_FALSE(std::signbit(*values[6].doubleValue()));
}

TEST(JSON5Reader, RejectsWhatJSON5Forbids) {
    const std::vector<RejectCase> cases = {
        {"empty", ""},
        {"only comments", "// nothing\n/* here */"},
        {"two values", "1 2"},
        {"unclosed object", "{a: 1"},
        {"unclosed array", "[1,"},
        {"hole in an array", "[1,,2]"},
        {"comma alone", "[,]"},
        {"comma alone in an object", "{,}"},
        {"two trailing commas", "{a: 1,,}"},
        {"missing comma", "{a: 1 b: 2}"},
        {"missing colon", "{a 1}"},
        {"number as key", "{1: 2}"},
        {"key with a dash", "{a-b: 1}"},
        {"key starting with a digit", "{1a: 1}"},
        {"key starting with an escaped digit", "{\\u0031a: 1}"},
        {"escape for a character a key cannot hold", "{a\\u002Db: 1}"},
        {"non-u escape in a key", "{a\\x41: 1}"},
        {"digit U+0661 starting a key", "{\u0661x: 1}"},
        {"leading zero", "01"},
        {"leading zeros", "-007"},
        {"decimal point alone", "."},
        {"sign alone", "+"},
        {"two signs", "--1"},
        {"sign and space", "- 1"},
        {"signed null", "-null"},
        {"exponent without digits", "1e"},
        {"exponent sign without digits", "1e+"},
        {"point and exponent only", ".e1"},
        {"hex without digits", "0x"},
        {"hex fraction", "0x1.8"},
        {"hex float exponent", "0x1p3"},
        {"letter after a number", "1a"},
        {"lower-case infinity", "infinity"},
        {"cut literal", "Infinit"},
        {"undefined", "undefined"},
        {"capital True", "True"},
        {"unclosed string", "'abc"},
        {"line feed in a string", "'a\nb'"},
        {"carriage return in a string", "\"a\rb\""},
        {"octal escape", "'\\1'"},
        {"zero escape then digit", "'\\01'"},
        {"short hex escape", "'\\x4'"},
        {"short unicode escape", "'\\u12'"},
        {"braced unicode escape", "'\\u{41}'"},
        {"backslash at the end", "'\\"},
        {"slash that opens no comment", "[1 / 2]"},
        {"slash at the end", "1 /"},
        {"unclosed block comment", "1 /* open"},
        {"a vertical bar as space", "[1|2]"},
        {"U+0085 is not JSON5 space", "[\u00851]"},
        {"U+180E is not space any more", "[\u180e1]"},
        {"invalid UTF-8 in a string", "'\xc3'"},
        {"invalid UTF-8 in a comment", "1 // \xff"},
        {"overlong UTF-8", "'\xc0\xaf'"},
        {"UTF-8 surrogate", "'\xed\xa0\x80'"},
        {"UTF-8 beyond U+10FFFF", "'\xf4\x90\x80\x80'"},
        {"nesting too deep",
         std::string(JSONValue::maxDepth + 1, '[') + std::string(JSONValue::maxDepth + 1, ']')},
    };
    for (const RejectCase& c : cases) {
        EXPECT_THROW(JSON5Reader::read(c.text), JSON5Error) << c.why;
        // check has to refuse the same texts as read, even when the only fault is broken UTF-8
        // inside a comment.
        EXPECT_THROW(JSON5Reader::check(c.text), JSON5Error) << c.why;
    }
    // Pins the limit from the other side: maxDepth nested arrays are accepted, while the last row
    // above, with one more, is refused.
    const std::string deepest = std::string(JSONValue::maxDepth, '[') + std::string(JSONValue::maxDepth, ']');
    EXPECT_NO_THROW(JSON5Reader::read(deepest));
    EXPECT_NO_THROW(JSON5Reader::check(deepest));
}

TEST(JSON5Reader, ErrorsSayWhereTheReaderStopped) {
    try {
        // The third line has two spaces, the three-letter key, a colon and a space before the
        // question mark, which makes it character 8; counted in UTF-8 bytes it would be 10, as
        // each accented letter takes two.
        JSON5Reader::read("{\n  a: 1,\n  \u00e9t\u00e9: ?\n}");
        FAIL() << "accepted";
    } catch (const JSON5Error& e) {
        EXPECT_EQ(e.line(), 3u);
        EXPECT_EQ(e.column(), 8u); // characters, not bytes
        EXPECT_EQ(std::string(e.what()), "JSON5 line 3, column 8: expected a value, found '?'");
    }
    try {
        JSON5Reader::read("[1,\n 'open");
        FAIL() << "accepted";
    } catch (const JSON5Error& e) {
        // The offset counts from 0, whereas line and column start at 1: the bracket, the 1, the
        // comma and the line feed fill offsets 0 to 3, and the space is 4.
        EXPECT_EQ(e.offset(), 5u); // the quote that opens the string
        EXPECT_EQ(std::string(e.what()), "JSON5 line 2, column 2: the string is not closed");
    }
}

TEST(JSON5Reader, CheckTellsTheTopLevelShape) {
    struct ShapeCase {
        std::string text;
        JSONValue::Kind kind;
        // Counts the members as written, at the top level only. {a: {b: 1, c: 2, d: 3}, a: [1],}
        // gives 2: both uses of a count, the nested keys do not. A scalar gives 0, even a string
        // with characters in it.
        std::size_t size;
    };
    const std::vector<ShapeCase> cases = {
        {"{}", JSONValue::Kind::object, 0},
        {"{ /* none */ }", JSONValue::Kind::object, 0},
        {"{a: {b: 1, c: 2, d: 3}, a: [1],}", JSONValue::Kind::object, 2},
        {"[[1, 2, 3]]", JSONValue::Kind::array, 1},
        {"'text'", JSONValue::Kind::string, 0},
        {"-Infinity", JSONValue::Kind::number, 0},
        {"null", JSONValue::Kind::null, 0},
        {"false", JSONValue::Kind::boolean, 0},
    };
    for (const ShapeCase& c : cases) {
        const JSON5Reader::Shape shape = JSON5Reader::check(c.text);
        EXPECT_EQ(shape.kind, c.kind) << c.text;
        EXPECT_EQ(shape.size, c.size) << c.text;
    }
}

TEST(JSON5Reader, ReadObjectWantsAnObjectAtTheTop) {
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(JSON5Reader::readObject(" // c\n{a: 1}"), (Object{{"a", 1}}));
    // A string that holds braces is no object, and a second value after a complete object is
    // refused as well.
    for (const char* text : {"[]", "1", "'{}'", "null", "{} {}"}) {
        EXPECT_THROW(JSON5Reader::readObject(text), JSON5Error) << text;
    }
}

TEST(JSON5Reader, DecodesOneStringLiteral) {
    EXPECT_EQ(JSON5Reader::decodeString("\"a\\u0062\\x63\""), "abc");
    EXPECT_EQ(JSON5Reader::decodeString("'\\''"), "'");
    // The whole text has to be one literal: a space after the closing quote or a second literal is
    // enough for nullopt. Bad input gives no exception here, unlike read.
    for (const char* bad : {"", "abc", "'open", "'a' ", "\"a\"\"b\"", "'\\1'"}) {
        EXPECT_EQ(JSON5Reader::decodeString(bad), std::nullopt) << bad;
    }
}
