/*
 * Tables of inputs and expected results for the four SemVer functions: find() picks a version out
 * of a program's output, clean() trims a package manager's version text, parse() turns text into
 * numbers, and isNewer() compares two texts. Where no version can be read, the first and third
 * give no value and the comparison answers false.
 */
#include "LirmCore/Tools/SemVer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

TEST(SemVer, FindTakesTheLeftmostVersionOfAnOutput) {
    struct Case {
        const char* text;
        std::optional<std::string> found;
    };
    // A match needs at least one dot, so "build 7" has none. A suffix stops at the next dot:
    // 1.2.3-beta.4 gives 1.2.3-beta.
    const Case cases[] = {
        {"gh version 2.63.1 (2025-01-06)\nhttps://github.com/cli/cli/releases/tag/v2.63.1", "2.63.1"},
        {"wrangler 3.99.0", "3.99.0"},
        {"tool v1.2.3-beta.4", "1.2.3-beta"},
        {"Python 3.12", "3.12"},
        {"1.2.3.4", "1.2.3.4"},
        {"build 7", std::nullopt},
        {"no version here", std::nullopt},
        // Digits of other scripts are no version.
        {"\xD9\xA1.\xD9\xA2", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SemVer::find(c.text), c.found) << c.text;
    }
}

TEST(SemVer, CleanDropsBrewRevisionsBuildSuffixesAndOneLeadingV) {
    struct Case {
        const char* text;
        const char* clean;
    };
    // Outer white space goes first, then one lower-case v, and the text ends at the first
    // underscore or comma. A capital V stays.
    const Case cases[] = {
        {" v1.4.2_1\n", "1.4.2"}, {"2.0.0,abc123", "2.0.0"}, {"vv1.0", "v1.0"},
        {"V1.0", "V1.0"},         {"1.0_2,x", "1.0"},        {"\t\n", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SemVer::clean(c.text), c.clean) << c.text;
    }
}

TEST(SemVer, ParseTakesTheFirstDottedNumbersElseOneNumber) {
    using Numbers = std::vector<std::int64_t>;
    struct Case {
        const char* text;
        std::optional<Numbers> numbers;
    };
    // Dotted numbers win over an earlier single one: "release 10 of 2.5" gives 2 and 5, not 10.
    // The largest signed 64-bit value is still accepted.
    const Case cases[] = {
        {"1.2.3-beta", Numbers{1, 2, 3}},
        {"build 7", Numbers{7}},
        {"beta", std::nullopt},
        {"release 10 of 2.5", Numbers{2, 5}},
        {"9223372036854775807.1", Numbers{9223372036854775807LL, 1}},
        // Too large for its integer: refused whole, so later numbers never slide into its place.
        {"1.9223372036854775808.0", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SemVer::parse(c.text), c.numbers) << c.text;
    }
}

TEST(SemVer, IsNewerComparesNumberByNumber) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"2.10.0", "2.9.9", true},   {"2.9.9", "2.10.0", false},
        {"1.2", "1.2.0", false},     {"1.2.0.1", "1.2", true},
        {"v1.3.0", "1.2.9_1", true}, {"1.2.3-beta", "1.2.3", false},
        {"1.2.3", "1.2.3", false},   {"beta", "1.0", false},
        {"1.0", "beta", false},      {"1.99999999999999999999.0", "1.5", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SemVer::isNewer(c.a, c.b), c.newer) << c.a << " than " << c.b;
    }
}

} // namespace
} // namespace lirm
