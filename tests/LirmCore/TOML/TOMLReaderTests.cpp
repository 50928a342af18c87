/*
 * Feeds small texts to TOML::parse and compares either the whole resulting table or the exact
 * TOMLError. The helpers str, num, flag and table build expected values, and ErrorCase tables pair
 * a text with its line and message. Successful parses cover values, keys and reopened tables; the
 * others fix which line an error names, how carriage returns are treated and that deep nesting
 * ends in an error.
 */
#include "LirmCore/TOML/TOMLReader.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace lirm;

namespace lirm {
// Has to stand in the namespace of TOMLError, where GoogleTest finds it by argument-dependent
// lookup; failed comparisons then show the message.
void PrintTo(const TOMLError& error, std::ostream* os) {
    *os << error.what();
}
} // namespace lirm

namespace {

TOMLValue str(std::string s) {
    return TOMLValue::string(std::move(s));
}
TOMLValue num(std::int64_t n) {
    return TOMLValue::integer(n);
}
TOMLValue flag(bool b) {
    return TOMLValue::boolean(b);
}
TOMLValue table(TOMLTable t) {
    return TOMLValue::table(std::move(t));
}

// line counts from 1, and message is the bare text without the "TOML line N: " prefix that what()
// puts before it.
struct ErrorCase {
    std::string text;
    std::int64_t line;
    std::string message;
};

} // namespace

TEST(TOMLReader, EmptyAndCommentOnlyTextsGiveAnEmptyTable) {
    for (std::string text : {"", "\n\n", "# only a comment", "  # a\n\n\t# b\r\n"}) {
        EXPECT_EQ(TOML::parse(text), TOMLTable{}) << text;
    }
}

TEST(TOMLReader, ReadsEveryValueForm) {
    // In a raw literal the backslashes reach the parser untouched, so the escapes below are
    // decoded by TOML::parse and not by the C++ compiler.
    TOMLTable doc = TOML::parse(R"(# heading
s = "tab\there \"q\" back\\ \u00e9 \U0001F600"
lit = 'C:\path\n'
multi = """
first "quoted" ""twice""
second"""
i = 1_000
plus = +7
negzero = -0
zeros = 007
max = 9223372036854775807
min = -9223372036854775808
yes = true
no = false
arr = [
  1, # one
  'two',
  true,
]
empty = []
nested = [[1], []]
inl = { a = 1, b.c = 2 }
none = {}
)");
    // The line break right after the opening """ is not part of the value, and one or two quotes
    // inside stay as text. Underscores, a plus sign and leading zeros are accepted, so 1_000 is
    // 1000 and 007 is 7. In the single-quoted text, \n remains two characters.
    TOMLTable expected{
        {"s", str("tab\there \"q\" back\\ \u00e9 \U0001F600")},
        {"lit", str("C:\\path\\n")},
        {"multi", str("first \"quoted\" \"\"twice\"\"\nsecond")},
        {"i", num(1000)},
        {"plus", num(7)},
        {"negzero", num(0)},
        {"zeros", num(7)},
        {"max", num(INT64_MAX)},
        {"min", num(INT64_MIN)},
        {"yes", flag(true)},
        {"no", flag(false)},
        {"arr", TOMLValue::array({num(1), str("two"), flag(true)})},
        {"empty", TOMLValue::array({})},
        {"nested", TOMLValue::array({TOMLValue::array({num(1)}), TOMLValue::array({})})},
        {"inl", table({{"a", num(1)}, {"b", table({{"c", num(2)}})}})},
        {"none", table({})},
    };
    EXPECT_EQ(doc, expected);
    // An array may mix kinds, and each element keeps its own: index 1 is the string 'two' between
    // an integer and a boolean.
    EXPECT_EQ(doc.at("arr").arrayValue()->at(1).kind(), TOMLValue::Kind::string);
}

TEST(TOMLReader, ReadsKeysAndTables) {
    // Quotes make "a.b" one key with a dot in it, while x . y makes a table x holding y; spaces
    // around the dot do not count. A header may name an existing table: [x] adds w beside y, and
    // the second [t] adds v beside u.
    TOMLTable doc = TOML::parse(R"(top = 1
"a.b" = 2
'lit key' = 3
"" = 4
x . y = 5
[ "sp ace" . z ]
k = 6
[x]
w = 7
[t]
u = 8
[t]
v = 9
)");
    TOMLTable expected{
        {"top", num(1)},
        {"a.b", num(2)},
        {"lit key", num(3)},
        {"", num(4)},
        {"x", table({{"y", num(5)}, {"w", num(7)}})},
        {"sp ace", table({{"z", table({{"k", num(6)}})}})},
        {"t", table({{"u", num(8)}, {"v", num(9)}})},
    };
    EXPECT_EQ(doc, expected);
}

TEST(TOMLReader, HeaderReopensATableMadeByAnInlineTable) {
    // An inline table is not closed for good: the header [a] adds c beside b.
    EXPECT_EQ(TOML::parse("a = {b = 1}\n[a]\nc = 2\n"),
              (TOMLTable{{"a", table({{"b", num(1)}, {"c", num(2)}})}}));
}

namespace {

// Expects text with bare line feeds. A text that already has CRLF would get a second carriage
// return before each line feed.
std::string withCRLF(const std::string& lf) {
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') {
            crlf += '\r';
        }
        crlf += c;
    }
    return crlf;
}

} // namespace

TEST(TOMLReader, CRLFLineEndsReadLikeLineFeeds) {
    const std::string lf = "# c\ninherit = false\n\n[vars]\nA = \"1\" # x\narr = [\n 1,\n]\n"
                           "m = \"\"\"\nline1\nline2\"\"\"\nn = \"\"\"x\n\n\"\"\"\n";
    EXPECT_EQ(TOML::parse(withCRLF(lf)), TOML::parse(lf));
    // Checked against a literal as well, since the comparison above would also pass if both texts
    // were read wrongly in the same way.
    EXPECT_EQ(TOML::parse(withCRLF(lf)).at("vars").tableValue()->at("m"), str("line1\nline2"));
    EXPECT_EQ(TOML::parse("a = \"\"\"\r\nline1\r\nline2\"\"\""), (TOMLTable{{"a", str("line1\nline2")}}));
    // A carriage return as the very last character is accepted even without a line feed after it.
    EXPECT_EQ(TOML::parse("a = 1\r"), (TOMLTable{{"a", num(1)}}));
    // Errors name the same line and say the same as in the line-feed file.
    for (const std::string lfError :
         {"a = \"\"\"x\\\ny\"\"\"", "a = \"x\ny\"", "a = {b = 1\n}", "x = 1\na = [\n1\n2]"}) {
        // The outer parse supplies the expected error from the line-feed text, and the inner one
        // must throw an equal error for the CRLF text. A parse that succeeds at either level is
        // reported, and the loop goes on.
        try {
            TOML::parse(lfError);
            ADD_FAILURE() << lfError;
        } catch (const TOMLError& expected) {
            try {
                TOML::parse(withCRLF(lfError));
                ADD_FAILURE() << lfError;
            } catch (const TOMLError& error) {
                EXPECT_EQ(error, expected) << lfError;
            }
        }
    }
}

// Old Mac line ends: refused on the line of the first lone carriage return, never taken for
// one long comment or one long line.
TEST(TOMLReader, LoneCarriageReturnsAreRefused) {
    const std::vector<ErrorCase> cases{
        {"# binding\r[accounts]\rgh = \"work\"\r", 1, "Carriage return without line feed"},
        {"a = 1\rb = 2", 1, "Carriage return without line feed"},
        {"a = 1\n\r\rb = 2", 2, "Carriage return without line feed"},
        {"a = 1 # note\rb = 2", 1, "Carriage return without line feed"},
        {"[a]\rb = 1", 1, "Carriage return without line feed"},
        {"a = [\n1,\r2]", 2, "Carriage return without line feed"},
        {"a = \"\"\"x\ry\"\"\"", 1, "Carriage return without line feed"},
        {"a = \"\"\"\r\"\"\"", 1, "Carriage return without line feed"},
        {"a = \"\\\r", 1, "Bad escape"},
    };
    for (const ErrorCase& c : cases) {
        try {
            TOML::parse(c.text);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const TOMLError& error) {
            EXPECT_EQ(error, TOMLError(c.line, c.message)) << c.text << "\ngot: " << error.what();
        }
    }
    // Inside a one-line string a carriage return is a character like any other.
    EXPECT_EQ(TOML::parse("a = \"x\ry\"\nb = 'p\rq'"), (TOMLTable{{"a", str("x\ry")}, {"b", str("p\rq")}}));
}

TEST(TOMLReader, EqualityComparesKindAndPayload) {
    // Equal-looking payloads of different kinds differ: the text "1", the number 1 and true are
    // three values.
    EXPECT_NE(str("1"), num(1));
    EXPECT_NE(num(1), flag(true));
    EXPECT_NE(TOMLValue::array({num(1), num(2)}), TOMLValue::array({num(2), num(1)}));
    EXPECT_NE(table({{"a", num(1)}}), table({{"a", num(2)}}));
    // The order of keys in a table does not matter, unlike the order of array elements above.
    EXPECT_EQ(table({{"a", num(1)}, {"b", num(2)}}), table({{"b", num(2)}, {"a", num(1)}}));
}

TEST(TOMLReader, FailuresNameTheirLineAndMessage) {
    const std::vector<ErrorCase> cases{
        {"[[servers]]\n", 1, "Arrays of tables are not supported"},
        {"\n\n[a\n", 3, "Expected ]"},
        {"a = 1\nb = 2\nc 3\n", 3, "Expected ="},
        {"a = 1 2", 1, "Expected end of line"},
        {"a = truex", 1, "Expected end of line"},
        {"a = 0x1F", 1, "Expected end of line"},
        {"a = '''x'''", 1, "Expected end of line"},
        {"[a] b = 1", 1, "Expected end of line"},
        {"a.", 1, "Expected a key"},
        {"= 1", 1, "Expected a key"},
        {"[]", 1, "Expected a key"},
        {"a =", 1, "Expected a value"},
        {"a = [1,", 1, "Expected a value"},
        {"a =\nb = 1", 1, "Unsupported value"},
        {"a = # none", 1, "Unsupported value"},
        {"a = inf", 1, "Unsupported value"},
        {"a = nan", 1, "Unsupported value"},
        {"a = tru", 1, "Unsupported value"},
        {"a = \u0661", 1, "Unsupported value"},
        {"a = \"x\ny\"", 1, "Newline in string"},
        {"a = 'x\ny'", 1, "Newline in string"},
        {"a = \"abc", 1, "Unterminated string"},
        {"a = 'abc", 1, "Unterminated string"},
        {"a = \"\"\"abc\n\"\"", 2, "Unterminated string"},
        {"a = \"\\", 1, "Bad escape"},
        {"a = \"\\b\"", 1, "Unknown escape \\b"},
        {"a = \"\\f\"", 1, "Unknown escape \\f"},
        {"a = \"\\e\"", 1, "Unknown escape \\e"},
        {"a = \"x\\\ny\"", 2, "Unknown escape \\\n"},
        {"a = \"\"\"x\\\ny\"\"\"", 2, "Unknown escape \\\n"},
        {"a = \"\\u12\"", 1, "Bad unicode escape"},
        {"a = \"\\u12", 1, "Bad unicode escape"},
        {"a = \"\\uZZZZ\"", 1, "Bad unicode escape"},
        {"a = \"\\uD800\"", 1, "Bad unicode escape"},
        {"a = \"\\U00110000\"", 1, "Bad unicode escape"},
        {"a = [1 2]", 1, "Expected , or ] in array"},
        {"a = [\n1,\n2\n", 4, "Expected , or ] in array"},
        {"a = {b 1}", 1, "Expected = in inline table"},
        {"a = {b = 1 c = 2}", 1, "Expected , or } in inline table"},
        {"a = {b = 1,}", 1, "Expected a key"},
        {"a = {\nb = 1}", 1, "Expected a key"},
        {"a = {b\n= 1}", 1, "Expected = in inline table"},
        {"a = {b =\n1}", 1, "Unsupported value"},
        {"a = {b = 1\n}", 1, "Expected , or } in inline table"},
        {"a = 1.5", 1, "Floats are not supported"},
        {"x = 1\na = 1e5", 2, "Floats are not supported"},
        {"a = 2E3", 1, "Floats are not supported"},
        {"a = 9223372036854775808", 1, "Bad integer"},
        {"a = -9223372036854775809", 1, "Bad integer"},
        {"a = 1-2", 1, "Bad integer"},
        {"a = 2024-01-31", 1, "Bad integer"},
        {"a = +-1", 1, "Bad integer"},
        {"a = +", 1, "Bad integer"},
        {"a = 1\na = 2", 2, "Duplicate key a"},
        {"a.b = 1\n[a]\nb = 2", 3, "Duplicate key b"},
        {"a.b = 1\na.b = 2", 2, "Duplicate key b"},
        {"a = {b = 1, b = 2}", 1, "Duplicate key b"},
        {"x = 1\nx = [\n1\n]\n", 4, "Duplicate key x"},
        {"a = 1\n[a]", 2, "Key a is not a table"},
        {"a = 1\na.b = 2", 2, "Key a is not a table"},
        {"a = [1]\n[a.b]", 2, "Key a is not a table"},
        {"a = \"\"\"\nx\n\"\"\"\nb", 4, "Expected ="},
    };
    for (const ErrorCase& c : cases) {
        try {
            TOML::parse(c.text);
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const TOMLError& error) {
            EXPECT_EQ(error, TOMLError(c.line, c.message)) << c.text << "\ngot: " << error.what();
            // errorDescription carries the line prefix, so it must match the full text and not
            // just the bare message.
            EXPECT_EQ(error.errorDescription(), "TOML line " + std::to_string(c.line) + ": " + c.message);
        }
    }
}

TEST(TOMLReader, DescribesErrorsWithTheirLine) {
    TOMLError error(3, "Expected =");
    EXPECT_STREQ(error.what(), "TOML line 3: Expected =");
    // Equality needs both parts: the next two lines change only the line number, then only the
    // message.
    EXPECT_NE(error, TOMLError(4, "Expected ="));
    EXPECT_NE(error, TOMLError(3, "Expected ]"));
}

TEST(TOMLReader, DeepNestingFailsInsteadOfExhaustingTheStack) {
    // Three ways to nest 200000 levels: arrays, inline tables and a dotted key. The last has no
    // brackets, yet each dot adds a table inside a table, so it needs the same bound.
    for (std::string text : {"a = " + std::string(200000, '['),
                             [] {
                                 std::string text = "a = ";
                                 for (int i = 0; i < 200000; ++i) {
                                     text += "{b = ";
                                 }
                                 return text;
                             }(),
                             [] {
                                 std::string keys = "k";
                                 for (int i = 0; i < 200000; ++i) {
                                     keys += ".k";
                                 }
                                 return keys + " = 1";
                             }()}) {
        try {
            TOML::parse(text);
            ADD_FAILURE() << "no error";
        } catch (const TOMLError& error) {
            // The first two texts also end without a value. Getting this message instead of
            // "Expected a value" shows that the depth limit stopped the parser before it reached
            // the end.
            EXPECT_EQ(error, TOMLError(1, "Too deeply nested"));
        }
    }
    // Ordinary nesting stays well inside the bound.
    EXPECT_NO_THROW(TOML::parse("[a.b.c]\nd.e = [[[{f = {g = 1}}]]]\n"));
}
