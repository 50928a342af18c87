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
void PrintTo(const DotEnvUnreadable& u, std::ostream* os) {
    *os << u.description();
}
} // namespace lirm

TEST(DotEnv, FormatWritesSafeValuesBare) {
    for (const char* value :
         {"abc", "8080", "https://x.test/a-b_c.d:9@x%2B+y,z=1", "café", "Ærø", "日本語", "٣٤", "=leading"}) {
        EXPECT_EQ(DotEnv::format(value), value) << value;
    }
}

TEST(DotEnv, FormatPicksTheFormEveryReaderTakesLiterally) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        // Single quotes: nothing inside is special to any reader.
        {"two words", "'two words'"},
        {"a#b", "'a#b'"},
        {"$HOME ${X} $(id)", "'$HOME ${X} $(id)'"},
        {"why?", "'why?'"},
        {"ok\xF0\x9F\x98\x80", "'ok\xF0\x9F\x98\x80'"},
        {"tab\there", "'tab\there'"},
        {R"(say "hi")", R"('say "hi"')"},
        {R"(C:\dir\file)", R"('C:\dir\file')"},
        {"bad\xFFutf8", "'bad\xFFutf8'"},
        // A single quote or a line break: double quotes, backslashes as they are where no
        // reader takes them for an escape.
        {"it's", R"("it's")"},
        {"line1\nline2", R"("line1\nline2")"},
        {"cr\r", R"("cr\r")"},
        {"it's C:\\dir", R"("it's C:\dir")"},
        // python-dotenv resolves \\ and runs on past a final backslash in either quoting;
        // unquoted, every reader takes such a value as it stands.
        {R"(a\\b)", R"(a\\b)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(it's "x")", R"(it's "x")"},
        {R"(\')", R"(\')"},
        // Where that cannot hold it either: single quotes still suit npm dotenv ...
        {R"( a\\b)", R"(' a\\b')"},
        {R"(#C:\dir\)", R"('#C:\dir\')"},
        // ... and where they cannot, every backslash is doubled.
        {"\\n\n", R"("\\n\n")"},
        {R"( it's "x" )", R"(" it's \"x\" ")"},
        {"a\\\nb", R"("a\\\nb")"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DotEnv::format(value), expected) << value;
    }
}

TEST(DotEnv, RenderJoinsLinesInOrderWithFinalLineFeed) {
    EXPECT_EQ(DotEnv::render({}), "");
    EXPECT_EQ(DotEnv::render({{"A", "1"}}), "A=1\n");
    EXPECT_EQ(DotEnv::render({{"Z", "last first"}, {"my.key", ""}, {"A", "x\ny"}}),
              "Z='last first'\nmy.key=\"\"\nA=\"x\\ny\"\n");
}

namespace {

DotEnvEntry entry(std::string key, std::string value, std::size_t first, std::size_t last,
                  bool exported = false) {
    return DotEnvEntry{std::move(key), std::move(value), {first, last}, exported};
}

struct ParseCase {
    std::string text;
    std::vector<DotEnvEntry> expected;
    std::vector<DotEnvUnreadable> unreadable = {};
};

void expectParses(const std::vector<ParseCase>& cases) {
    for (const ParseCase& c : cases) {
        std::vector<DotEnvUnreadable> unreadable;
        EXPECT_EQ(DotEnv::parse(c.text, &unreadable), c.expected) << c.text;
        EXPECT_EQ(unreadable, c.unreadable) << c.text;
    }
}

} // namespace

TEST(DotEnv, ParseSingleLineForms) {
    expectParses({
        {"", {}},
        {"# only a comment\n\n   \n\t# indented comment\n", {}},
        {"KEY=value # note", {entry("KEY", "value", 1, 1)}},
        {"KEY=value#note", {entry("KEY", "value#note", 1, 1)}},
        {"KEY= #note", {entry("KEY", "#note", 1, 1)}},
        // Any blank before "#" starts a comment, as in every other reader.
        {"KEY=a\t#tab", {entry("KEY", "a", 1, 1)}},
        {"KEY=a\u00A0#nbsp", {entry("KEY", "a", 1, 1)}},
        {"KEY=a#b c #d", {entry("KEY", "a#b c", 1, 1)}},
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
        {R"(Q="C:\Users\me")", {entry("Q", R"(C:\Users\me)", 1, 1)}},
        {"A=1\nA=2", {entry("A", "1", 1, 1), entry("A", "2", 2, 2)}},
        // The mark some editors put first is no part of the first key.
        {"\xEF\xBB\xBF"
         "A=1\nB=2",
         {entry("A", "1", 1, 1), entry("B", "2", 2, 2)}},
    });
}

TEST(DotEnv, ParseMultiLineQuotedValues) {
    expectParses({
        // The closing quote on the third line: three pieces joined by line feeds, lines 1
        // to 3, a comment after the quote allowed.
        {"A=\"one\n  two  \nthree\" # c\nB=2\n",
         {entry("A", "one\n  two  \nthree", 1, 3), entry("B", "2", 4, 4)}},
        // The first line keeps its blanks inside the quotes.
        {"A=\"one   \ntwo\"\n", {entry("A", "one   \ntwo", 1, 2)}},
        {"A='  \n'\n", {entry("A", "  \n", 1, 2)}},
        // Entries that do not start on line 1 keep their own numbers.
        {"# c\nexport K='x\ny'\n", {entry("K", "x\ny", 2, 3, true)}},
        // Escapes are resolved over the joined value of a double-quoted one only.
        {"A=\"a\\\"\nb\\tc\"", {entry("A", "a\"\nb\tc", 1, 2)}},
        {"A=`x\ny`", {entry("A", "x\ny", 1, 2)}},
    });
}

TEST(DotEnv, OneBadQuoteLeavesTheRestOfTheFileReadable) {
    expectParses({
        // Never closed: the entry is unreadable and the next lines are entries again.
        {"A=\"open\nB=2\nC=3\n", {entry("B", "2", 2, 2), entry("C", "3", 3, 3)}, {{"A", 1}}},
        {"A='open", {}, {{"A", 1}}},
        {"X=1\nexport A=`open\n\nB=2", {entry("X", "1", 1, 1), entry("B", "2", 4, 4)}, {{"A", 2}}},
        // A quote followed by more text opens a later entry; it does not close this one.
        {"A=\"open\nB=\"x\"\n", {entry("B", "x", 2, 2)}, {{"A", 1}}},
        {"A='open\nB='x' # c\n", {entry("B", "x", 2, 2)}, {{"A", 1}}},
        // A Windows path's last backslash before the quote: the quote still ends it.
        {"A=\"C:\\dir\\\"\nB=2\n", {entry("A", "C:\\dir\\", 1, 1), entry("B", "2", 2, 2)}},
        {"A=\"C:\\dir\\\"\nB=\"x\"\nC=3",
         {entry("A", "C:\\dir\\", 1, 1), entry("B", "x", 2, 2), entry("C", "3", 3, 3)}},
        {"A=\"C:\\dir\\\" # c\nB=2", {entry("A", "C:\\dir\\", 1, 1), entry("B", "2", 2, 2)}},
        // ... unless a later line closes it properly, as every reader reads it.
        {"A=\"C:\\dir\\\"\nmore\"\n", {entry("A", "C:\\dir\"\nmore", 1, 2)}},
        {"A=\"x\\\" y\nB=2", {entry("B", "2", 2, 2)}, {{"A", 1}}},
    });
    EXPECT_EQ(DotEnvUnreadable({"TOKEN", 3}).description(),
              "Line 3: the quote of TOKEN is never closed, so TOKEN was not read.");
    // Without a list to fill the entries are the same.
    EXPECT_EQ(DotEnv::parse("A=\"open\nB=2"), (std::vector{entry("B", "2", 2, 2)}));
}

TEST(DotEnv, CarriageReturnsReadLikeLineFeeds) {
    const std::string lf = "A=1\nB=two words # c\nC=\"x\ny \nz\"\nD='p\nq'\nE=\"open\nF=\"C:\\dir\\\"\n";
    for (const std::string ending : {"\r\n", "\r"}) {
        std::string text;
        for (char c : lf) {
            text += c == '\n' ? ending : std::string(1, c);
        }
        std::vector<DotEnvUnreadable> unreadable;
        EXPECT_EQ(DotEnv::parse(text, &unreadable), DotEnv::parse(lf));
        EXPECT_EQ(unreadable, (std::vector<DotEnvUnreadable>{{"E", 8}}));
    }
    EXPECT_EQ(DotEnv::parse("# c\rA=1\r"), (std::vector{entry("A", "1", 2, 2)}));
}

TEST(DotEnv, FormattedValuesParseBackUnchanged) {
    for (const std::string value : {"",
                                    "plain",
                                    "two words",
                                    "back\\slash \"quote\"\nline",
                                    "tab\tcr\r",
                                    "#hash",
                                    "café ☕",
                                    "trailing\\",
                                    "it's",
                                    "it's \"both\"",
                                    "a\\\\b",
                                    "\\n",
                                    "C:\\dir\\",
                                    "x\\\ny",
                                    " padded ",
                                    "'quoted'",
                                    "\"dq\"",
                                    "`tick`",
                                    "$X ${Y} $(z)",
                                    "\r\n",
                                    "a\\tb",
                                    "\\'"}) {
        const auto entries = DotEnv::parse(DotEnv::render({{"K", value}, {"NEXT", "after \"it\""}}));
        ASSERT_EQ(entries.size(), 2u) << value;
        EXPECT_EQ(entries[0].value, value);
        EXPECT_EQ(entries[1].value, "after \"it\"") << value;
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
    EXPECT_EQ(DotEnv::unescape(R"(a\nb\tc\rd\\e\"f\'g\qh\$i\)"), "a\nb\tc\rd\\e\"f'g\\qh\\$i\\");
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
        "DUP='new value'\n"
        "DUP='new value'\n");
    EXPECT_EQ(DotEnv::rewrite(text, {{"TOKEN", std::nullopt}, {"DUP", std::nullopt}}),
              "# head\r\nKEEP=1\r\nbad key=x\r\n");
    EXPECT_EQ(DotEnv::rewrite(text, {}), text);
    EXPECT_EQ(DotEnv::rewrite(text, {{"ABSENT", std::nullopt}, {"bad key", "y"}}), text);
}

TEST(DotEnv, RewriteKeepsEveryLineItDidNotReplace) {
    struct Case {
        std::string text;
        std::map<std::string, std::optional<std::string>> replacements;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // An unreadable entry is not replaced, and what follows it is.
        {"A=1\nB=\"open\nC=3\n", {{"B", "x"}, {"C", "y"}}, "A=1\nB=\"open\nC=y\n"},
        {"A=\"C:\\dir\\\"\nB=\"s3cr3t\"\nC=3\n", {{"B", "ref"}}, "A=\"C:\\dir\\\"\nB=ref\nC=3\n"},
        // Old Mac line ends: each entry is a line of its own, with its own ending.
        {"A=1\rB=2\rC=3\r", {{"B", std::nullopt}}, "A=1\rC=3\r"},
        {"A=1\rB=2\rC=3", {{"A", "x"}}, "A=x\rB=2\rC=3"},
        // The mark stays in front of a replaced first line.
        {"\xEF\xBB\xBF"
         "A=1\nB=2\n",
         {{"A", "x"}},
         "\xEF\xBB\xBF"
         "A=x\nB=2\n"},
        // Deleting the last line of a text without a final line feed.
        {"A=1\nB=2", {{"B", std::nullopt}}, "A=1"},
        {"A=1\nB=2\n", {{"B", std::nullopt}}, "A=1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DotEnv::rewrite(c.text, c.replacements), c.expected) << c.text;
    }
}
