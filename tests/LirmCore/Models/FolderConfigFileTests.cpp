/*
 * Checks the TOML text form of a folder configuration in both directions: the exact text
 * serialized() writes and the value parse() makes of a text. The tests lean on FolderConfig
 * equality, comparing a parsed value with one built in memory. Reading is lenient about value
 * types, so an unusable value is dropped or replaced by its default, but text that the TOML reader
 * cannot accept throws TOMLError with a line number.
 */
#include "LirmCore/Models/FolderConfigFile.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace lirm;

namespace lirm {
// GoogleTest finds this printer through argument-dependent lookup, so it has to stand in the
// namespace of FolderConfig; in the unnamed namespace below it would not be found. The leading
// newline puts the printed TOML on lines of its own in a failure message.
void PrintTo(const FolderConfig& config, std::ostream* os) {
    *os << "\n" << config.serialized();
}
} // namespace lirm

namespace {

// Expected texts below are built by appending to this string, so it must match the writer byte for
// byte, including the final newline.
const std::string header = "# lirm folder binding. Names only, no secret values: safe to commit.\n"
                           "# Docs: lirm why <KEY> shows which layer set a value.\n";

// Inherit stays true, its default, so the variables are the sole difference from the empty
// configuration.
FolderConfig withVars(std::map<std::string, std::string> vars) {
    return FolderConfig(true, {}, {}, std::move(vars), std::nullopt);
}

FolderConfig withOutput(OutputMode mode, std::string file, bool keep) {
    return FolderConfig(true, {}, {}, {}, OutputConfig(mode, std::move(file), keep));
}

} // namespace

// The writer gives the two comment lines even when there is nothing to store, and both that text
// and a text of zero length read back as the empty configuration.
TEST(FolderConfigFile, EmptyConfigurationIsTheTwoCommentLines) {
    EXPECT_EQ(FolderConfig::empty().serialized(), header);
    EXPECT_EQ(FolderConfig::parse(header), FolderConfig::empty());
    EXPECT_EQ(FolderConfig::parse(""), FolderConfig::empty());
}

// The inherit line appears when the value is false; true is the default and leaves no line, as the
// empty configuration shows.
TEST(FolderConfigFile, InheritFalseAloneIsWrittenAndRead) {
    FolderConfig config(false, {}, {}, {}, std::nullopt);
    EXPECT_EQ(config.serialized(), header + "inherit = false\n");
    EXPECT_EQ(FolderConfig::parse("inherit = false\n"), config);
}

TEST(FolderConfigFile, WritesTheFixedLayout) {
    // The entries are given out of order on purpose. Keys are sorted by the bytes of the bare key,
    // before quoting: "-" (0x2D), "9" (0x39), "Z" (0x5A), "_u" (0x5F), then a.b, my key and z.
    // Sorting the quoted form would move "a.b" to the front, because a quote is 0x22. Varsets keep
    // their given order.
    FolderConfig config(
        false, {{"gh", "work"}, {"aws", "me:read-only"}}, {"team", "dev \"x\""},
        {{"a.b", "1"}, {"my key", "2"}, {"_u", "3"}, {"Z", "4"}, {"9", "5"}, {"-", "6"}, {"z", "7"}},
        OutputConfig(OutputMode::file, ".env.local", true));
    EXPECT_EQ(config.serialized(), header + "inherit = false\n"
                                            "varsets = [\"team\", \"dev \\\"x\\\"\"]\n"
                                            "\n[accounts]\n"
                                            "aws = \"me:read-only\"\n"
                                            "gh = \"work\"\n"
                                            "\n[vars]\n"
                                            "- = \"6\"\n"
                                            "9 = \"5\"\n"
                                            "Z = \"4\"\n"
                                            "_u = \"3\"\n"
                                            "\"a.b\" = \"1\"\n"
                                            "\"my key\" = \"2\"\n"
                                            "z = \"7\"\n"
                                            "\n[output]\n"
                                            "mode = \"file\"\n"
                                            "file = \".env.local\"\n"
                                            "keep = true\n");
    FolderConfig back = FolderConfig::parse(config.serialized());
    EXPECT_EQ(back, config);
    // The quotes around a.b matter: a bare dotted key in TOML means key b inside table a, and the
    // variable would be lost under its own name.
    EXPECT_EQ(back.vars.count("a.b"), 1u);
}

TEST(FolderConfigFile, WriterOutputReadsBackEqual) {
    // These values are hard to write: an empty key, control characters, repeated varsets, and
    // texts such as "true" and "8080" that must come back as strings.
    const std::vector<FolderConfig> configs{
        FolderConfig(true, {{"gh", "work:read-only"}}, {}, {}, std::nullopt),
        FolderConfig(true, {}, {"b", "a", "b"}, {}, std::nullopt),
        withVars({{"", ""}, {"q\"k", "line\nfeed\r\ttab\\"}, {"\u00e9t\u00e9", "\x01\x7f\u2028\U0001F600"}}),
        withVars({{"TRUE", "true"}, {"N", "8080"}, {"hash", "# not a comment"}, {"multi", "\"\"\""}}),
        withOutput(OutputMode::inject, ".env", false),
        withOutput(OutputMode::leave, "", false),
        withOutput(OutputMode::file, "/tmp/a b/\u00e9.env", true),
        FolderConfig(false, {{"my.platform", "x"}}, {"\u00e9"}, {{"K", "v"}},
                     OutputConfig(OutputMode::file, "f", false)),
    };
    for (const FolderConfig& config : configs) {
        EXPECT_EQ(FolderConfig::parse(config.serialized()), config) << config.serialized();
    }
}

TEST(FolderConfigFile, ReaderIsLenientAboutLayoutAndTypes) {
    struct Case {
        std::string text;
        FolderConfig expected;
    };
    // Varsets keep the string elements, so ["a", 1, "b", true, ["c"]] gives a and b, and a lone
    // string becomes a list of one. Vars also take integers and booleans as text (8080 becomes
    // "8080"), while accounts drop a number. An [output] table, even an empty one, yields an
    // output with defaults for what is missing or unusable; an output that is not a table yields
    // none.
    const std::vector<Case> cases{
        {"inherit = \"false\"\n", FolderConfig::empty()},
        {"inherit = 0\n", FolderConfig::empty()},
        {"varsets = \"one\"\n", FolderConfig(true, {}, {"one"}, {}, std::nullopt)},
        {"varsets = [\"a\", 1, \"b\", true, [\"c\"]]\n",
         FolderConfig(true, {}, {"a", "b"}, {}, std::nullopt)},
        {"varsets = 3\n", FolderConfig::empty()},
        {"[vars]\nPORT = 8080\nNEG = -5\nDEBUG = true\nOFF = false\nLIST = [1]\nT = {a = 1}\nS = 'lit'\n",
         withVars({{"PORT", "8080"}, {"NEG", "-5"}, {"DEBUG", "true"}, {"OFF", "false"}, {"S", "lit"}})},
        {"vars = \"x\"\n", FolderConfig::empty()},
        {"accounts = {gh = \"work\", aws = 1, x = [\"y\"]}\naccounts.npm = \"me\"\n",
         FolderConfig(true, {{"gh", "work"}, {"npm", "me"}}, {}, {}, std::nullopt)},
        {"[output]\nkeep = true\n", withOutput(OutputMode::inject, ".env", true)},
        {"[output]\n", withOutput(OutputMode::inject, ".env", false)},
        {"[output]\nmode = \"File\"\n", withOutput(OutputMode::inject, ".env", false)},
        {"output = {mode = \"leave\", file = 1, keep = \"yes\"}\n",
         withOutput(OutputMode::leave, ".env", false)},
        {"output.mode = \"file\"\noutput.file = \"\"\"\nx.env\"\"\"\n",
         withOutput(OutputMode::file, "x.env", false)},
        {"output = \"file\"\n", FolderConfig::empty()},
        {"output = [1]\n", FolderConfig::empty()},
        {"# c\r\n[other]\nx = 1\n[other.deeper]\ny = [1, 2]\nunknown = true\n", FolderConfig::empty()},
        // A header makes later keys part of that table, so this inherit is not the top-level one.
        {"[accounts]\ngh = \"w\"\ninherit = false\n",
         FolderConfig(true, {{"gh", "w"}}, {}, {}, std::nullopt)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderConfig::parse(c.text), c.expected) << c.text;
    }
}

TEST(FolderConfigFile, InvalidTOMLFailsWithTheReadersError) {
    struct Case {
        std::string text;
        std::int64_t line;
        std::string message;
    };
    const std::vector<Case> cases{
        {"inherit = false\n[[anything]]\n", 2, "Arrays of tables are not supported"},
        {"[vars]\nRATE = 1.5\n", 2, "Floats are not supported"},
        {"[vars]\nA = \"1\"\nA = \"2\"\n", 3, "Duplicate key A"},
    };
    for (const Case& c : cases) {
        try {
            FolderConfig::parse(c.text);
            // Reached when parse() returns normally, which would otherwise let the case pass
            // without a check.
            ADD_FAILURE() << "no error for: " << c.text;
        } catch (const TOMLError& error) {
            EXPECT_EQ(error.line(), c.line) << c.text;
            EXPECT_EQ(error.message(), c.message) << c.text;
            EXPECT_EQ(error.errorDescription(), "TOML line " + std::to_string(c.line) + ": " + c.message);
        }
    }
}
