#include "LirmCore/Env/DotEnv.hpp"

#include <gtest/gtest.h>
#include <ostream>

using namespace lirm;

namespace lirm {
// Readable failures: the entry's fields, not its bytes.
void PrintTo(const DotEnvEntry& e, std::ostream* os) {
    *os << (e.exported ? "export " : "") << e.key << "=[" << e.value << "] lines " << e.lines.first << "-"
        << e.lines.last;
}
} // namespace lirm

TEST(DotEnv, FormatWritesSafeValuesBare) {
    for (const char* value :
         {"abc", "8080", "https://x.test/a-b_c.d:9@x%2B+y,z=1", "café", "Ærø", "日本語", "٣٤", "=leading"}) {
        EXPECT_EQ(DotEnv::format(value), value) << value;
    }
}

TEST(DotEnv, FormatQuotesEverythingElse) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"a#b", R"("a#b")"},
        {"$HOME", R"("$HOME")"},
        {"why?", R"("why?")"},
        {"ok\xF0\x9F\x98\x80", "\"ok\xF0\x9F\x98\x80\""},
        {"tab\there", "\"tab\there\""},
        {"cr\r", "\"cr\r\""},
        {"line1\nline2", R"("line1\nline2")"},
        {R"(a\b)", R"("a\\b")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        // Order of the replacements: a backslash before n stays distinguishable from a line feed.
        {"\\n\n", R"("\\n\n")"},
        {"\\\"", R"("\\\"")"},
        {"bad\xFFutf8", "\"bad\xFFutf8\""},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DotEnv::format(value), expected) << value;
    }
}

TEST(DotEnv, RenderJoinsLinesInOrderWithFinalLineFeed) {
    EXPECT_EQ(DotEnv::render({}), "");
    EXPECT_EQ(DotEnv::render({{"A", "1"}}), "A=1\n");
    EXPECT_EQ(DotEnv::render({{"Z", "last first"}, {"my.key", ""}, {"A", "x\ny"}}),
              "Z=\"last first\"\nmy.key=\"\"\nA=\"x\\ny\"\n");
}

namespace {

DotEnvEntry entry(std::string key, std::string value, std::size_t first, std::size_t last,
                  bool exported = false) {
    return DotEnvEntry{std::move(key), std::move(value), {first, last}, exported};
}

} // namespace

TEST(DotEnv, ParseSingleLineForms) {
    struct Case {
        std::string text;
        std::vector<DotEnvEntry> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"# only a comment\n\n   \n\t# indented comment\n", {}},
        {"KEY=value # note", {entry("KEY", "value", 1, 1)}},
        {"KEY=value#note", {entry("KEY", "value#note", 1, 1)}},
        {"KEY= #note", {entry("KEY", "#note", 1, 1)}},
        {"KEY=a\t#tab is no comment", {entry("KEY", "a\t#tab is no comment", 1, 1)}},
        {"KEY = value", {entry("KEY", "value", 1, 1)}},
        {"KEY==x", {entry("KEY", "=x", 1, 1)}},
        {"KEY=", {entry("KEY", "", 1, 1)}},
        {"1KEY=x\nMY KEY=x\n=x\nno equals here\nmy.key-1=x\n_X=1",
         {entry("my.key-1", "x", 5, 5), entry("_X", "1", 6, 6)}},
        {"export  KEY=x\nexport KEY\nexport\tOTHER=y", {entry("KEY", "x", 1, 1, true)}},
        // Unicode space separators trim like blanks; line breaks are not blanks.
        {"\u3000KEY\u00A0=\u2003v\u00A0", {entry("KEY", "v", 1, 1)}},
        {R"(Q="say \"hi\"\nbye" trailing text)", {entry("Q", "say \"hi\"\nbye", 1, 1)}},
        {R"(Q='say \"hi\"\nbye' # c)", {entry("Q", R"(say \"hi\"\nbye)", 1, 1)}},
        {"Q=`a\\nb`", {entry("Q", "a\\nb", 1, 1)}},
        {R"(Q="ends with \\")", {entry("Q", "ends with \\", 1, 1)}},
        {"A=1\nA=2", {entry("A", "1", 1, 1), entry("A", "2", 2, 2)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DotEnv::parse(c.text), c.expected) << c.text;
    }
}

TEST(DotEnv, ParseMultiLineQuotedValues) {
    // The closing quote on the third line: three pieces joined by line feeds, lines 1 to 3,
    // and the rest of the closing line ignored.
    EXPECT_EQ(DotEnv::parse("A=\"one\n  two  \nthree\" ignored\nB=2\n"),
              (std::vector{entry("A", "one\n  two  \nthree", 1, 3), entry("B", "2", 4, 4)}));
    // Entries that do not start on line 1 keep their own numbers.
    EXPECT_EQ(DotEnv::parse("# c\nexport K='x\ny'\n"), (std::vector{entry("K", "x\ny", 2, 3, true)}));
    // Escapes are resolved over the joined value of a double-quoted one only.
    EXPECT_EQ(DotEnv::parse("A=\"a\\\"\nb\\tc\""), (std::vector{entry("A", "a\"\nb\tc", 1, 2)}));
    // Never closed: everything to the end of the text, the empty last line included.
    EXPECT_EQ(DotEnv::parse("A=\"open\nB=2\n"), (std::vector{entry("A", "open\nB=2\n", 1, 3)}));
    EXPECT_EQ(DotEnv::parse("A='open"), (std::vector{entry("A", "open", 1, 1)}));
}

TEST(DotEnv, ParseCarriageReturnLineEnds) {
    // Single-line entries lose the carriage return, and so does the opening line of a
    // multi-line value (it is trimmed like any line); the raw middle lines keep theirs.
    EXPECT_EQ(
        DotEnv::parse("A=1\r\nB=two words # c\r\nC=\"x\r\ny\r\nz\"\r\n"),
        (std::vector{entry("A", "1", 1, 1), entry("B", "two words", 2, 2), entry("C", "x\ny\r\nz", 3, 5)}));
    EXPECT_EQ(DotEnv::parse("A=\"quoted\"\r\n"), (std::vector{entry("A", "quoted", 1, 1)}));
}

TEST(DotEnv, FormattedValuesParseBackUnchanged) {
    for (const std::string value : {"", "plain", "two words", "back\\slash \"quote\"\nline", "tab\tcr\r",
                                    "#hash", "café ☕", "trailing\\"}) {
        const auto entries = DotEnv::parse(DotEnv::render({{"K", value}}));
        ASSERT_EQ(entries.size(), 1u) << value;
        EXPECT_EQ(entries[0].value, value);
    }
}

TEST(DotEnv, KeyRuleQuotesAndEscapes) {
    for (const char* key : {"A", "_", "a.b-c_1", "Z9"}) {
        EXPECT_TRUE(DotEnv::isValidKey(key)) << key;
    }
    for (const char* key : {"", "1A", "-A", ".A", "A B", "A=B", "ÄB", "A\t"}) {
        EXPECT_FALSE(DotEnv::isValidKey(key)) << key;
    }
    EXPECT_EQ(DotEnv::closingQuote(R"(ab\"c"d)", '"'), 5u);
    EXPECT_EQ(DotEnv::closingQuote(R"(ab\\"c)", '"'), 4u);
    EXPECT_EQ(DotEnv::closingQuote(R"(ab\'c)", '\''), 3u);
    EXPECT_EQ(DotEnv::closingQuote(R"(no close\")", '"'), std::nullopt);
    EXPECT_EQ(DotEnv::unescape(R"(a\nb\tc\rd\\e\"f\qg\)"), "a\nb\tc\rd\\e\"fqg\\");
}

TEST(DotEnv, RewriteReplacesAndDeletesWholeEntries) {
    const std::string text = "# head\r\n"
                             "export TOKEN=\"multi\r\n"
                             "line\"\r\n"
                             "KEEP=1\r\n"
                             "bad key=x\r\n"
                             "DUP=a\n"
                             "DUP=b\n";
    EXPECT_EQ(
        DotEnv::rewrite(text, {{"TOKEN", "lirm://gh/work:full"}, {"DUP", "new value"}, {"ABSENT", "x"}}),
        "# head\r\n"
        "export TOKEN=lirm://gh/work:full\r\n"
        "KEEP=1\r\n"
        "bad key=x\r\n"
        "DUP=\"new value\"\n"
        "DUP=\"new value\"\n");
    EXPECT_EQ(DotEnv::rewrite(text, {{"TOKEN", std::nullopt}, {"DUP", std::nullopt}}),
              "# head\r\nKEEP=1\r\nbad key=x\r\n");
    EXPECT_EQ(DotEnv::rewrite(text, {}), text);
    EXPECT_EQ(DotEnv::rewrite(text, {{"ABSENT", std::nullopt}, {"bad key", "y"}}), text);
    // An unclosed quote owns the rest of the text, down to the empty last line.
    EXPECT_EQ(DotEnv::rewrite("A=1\nB=\"open\nC=3\n", {{"B", "x"}}), "A=1\nB=x");
}
