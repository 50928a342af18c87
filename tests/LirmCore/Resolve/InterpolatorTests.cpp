#include "LirmCore/Resolve/Interpolator.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace lirm;

namespace {

// Answers from a fixed table and records every name it was asked for.
struct TableLookup {
    std::map<std::string, ExpandedValue> values;
    std::vector<std::string> asked;

    Interpolator::Lookup callback() {
        return [this](std::string_view name) -> std::optional<ExpandedValue> {
            asked.emplace_back(name);
            auto it = values.find(std::string(name));
            if (it == values.end()) {
                return std::nullopt;
            }
            return it->second;
        };
    }
};

std::string describe(const std::function<void()>& run) {
    try {
        run();
    } catch (const InterpolationError& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace

TEST(Interpolator, ExpandsByTheGrammar) {
    struct Case {
        std::string value;
        ExpandedValue expected;
    };
    const std::vector<Case> cases = {
        {"", {"", false}},
        {"a$$b", {"a$b", false}},
        {"cost $5", {"cost $5", false}},
        {"total$", {"total$", false}},
        {"${A}", {"a", false}},
        {"${ A }", {"a", false}},
        {"${\tA\u00A0}", {"a", false}}, // tab and no-break space are blanks
        {"x${A}y${A}z", {"xayaz", false}},
        {"$${A}", {"${A}", false}},         // "$$" is one "$"; "{A}" is plain text then
        {"$$${A}", {"$a", false}},          // "$$", then a reference
        {"$x${A}", {"$xa", false}},         // "$" before another character is copied
        {"$${A}${S}", {"${A}token", true}}, // one secret makes the whole result secret
        {"${N}", {"${A}", false}},          // a found value is not expanded again
    };
    for (const Case& c : cases) {
        TableLookup lookup;
        lookup.values = {{"A", {"a", false}}, {"S", {"token", true}}, {"N", {"${A}", false}}};
        EXPECT_EQ(Interpolator::expand(c.value, lookup.callback()), c.expected) << c.value;
    }
}

TEST(Interpolator, ErrorsAndTheirDescriptions) {
    TableLookup lookup;
    lookup.values = {{"A", {"a", false}}};
    EXPECT_EQ(describe([&] { Interpolator::expand("${}", lookup.callback()); }), "Unknown reference ${}");
    EXPECT_EQ(lookup.asked, (std::vector<std::string>{""}));
    EXPECT_EQ(describe([&] { Interpolator::expand("x ${A", lookup.callback()); }),
              "Unclosed ${ in \"x ${A\"");
    EXPECT_EQ(describe([&] { Interpolator::expand("${ missing }", lookup.callback()); }),
              "Unknown reference ${missing}");
    // Line breaks are not blanks: they stay in the name.
    EXPECT_EQ(describe([&] { Interpolator::expand("${\nA}", lookup.callback()); }),
              "Unknown reference ${\nA}");

    EXPECT_EQ(InterpolationError::cycle("A"), InterpolationError::cycle("A"));
    EXPECT_FALSE(InterpolationError::cycle("A") == InterpolationError::unknown("A"));
    EXPECT_STREQ(InterpolationError::cycle("A").what(), "Reference loop at A");

    // The lookup's own failure is passed on unchanged.
    auto failing = [](std::string_view) -> std::optional<ExpandedValue> {
        throw std::logic_error("vault down");
    };
    EXPECT_THROW(Interpolator::expand("${A}", failing), std::logic_error);
}

TEST(Interpolator, ReferencesListsWhatExpandLooksUp) {
    EXPECT_EQ(Interpolator::references("${A} $${B} ${ C }"), (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(Interpolator::references("$$${A}"), (std::vector<std::string>{"A"}));
    EXPECT_EQ(Interpolator::references("${A} then ${B"), (std::vector<std::string>{"A"}));
    EXPECT_EQ(Interpolator::references("plain"), (std::vector<std::string>{}));
}

// Over random templates of the characters that matter, references names exactly the
// lookups expand makes, in order, also up to the point where expand gives up.
TEST(Interpolator, ReferencesMatchExpandOnRandomTemplates) {
    const std::string alphabet = "${}$${ }AB\tx";
    std::mt19937 random(20240601);
    for (int round = 0; round < 5000; ++round) {
        std::string value;
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i) {
            value += alphabet[random() % alphabet.size()];
        }
        std::vector<std::string> asked;
        auto answerAll = [&](std::string_view name) -> std::optional<ExpandedValue> {
            asked.emplace_back(name);
            return ExpandedValue{"v", false};
        };
        try {
            Interpolator::expand(value, answerAll);
        } catch (const InterpolationError& error) {
            ASSERT_EQ(error.kind(), InterpolationError::Kind::unterminated) << value;
        }
        ASSERT_EQ(Interpolator::references(value), asked) << value;
    }
}
