/*
 * Pins how tool arguments are read from JSON that an agent may have filled in loosely. Each
 * accessor yields an empty optional for a value it cannot use, and require turns the same
 * condition into a ServiceError. An input whose root is no object behaves as if it had no members.
 */
#include "App/MCP/ToolArgs.hpp"
#include "App/Model/ServiceError.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace lirm {
namespace {

ToolArgs args(const std::string& json) {
    return ToolArgs{JSONValue::parse(json)};
}

TEST(ToolArgsTests, AStringCountsOnlyAsANonBlankJSONString) {
    struct Case {
        std::string json;
        std::optional<std::string> expected;
    };
    // Accepted text is trimmed, so " vercel\n" gives "vercel". No-break and em spaces count as
    // blank too, and numbers or booleans are not converted to text.
    const Case cases[] = {
        {R"({"platform": " vercel\n"})", "vercel"},        {R"({"platform": "  "})", std::nullopt},
        {R"({"platform": "\u00a0\u2003"})", std::nullopt}, {R"({"platform": 5})", std::nullopt},
        {R"({"platform": true})", std::nullopt},           {R"({"platform": null})", std::nullopt},
        {R"({"platform": ["vercel"]})", std::nullopt},     {R"({"other": "vercel"})", std::nullopt},
        {R"(["platform", "vercel"])", std::nullopt},       {R"("platform")", std::nullopt},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(args(item.json).string("platform"), item.expected) << item.json;
        if (!item.expected) {
            try {
                args(item.json).require("platform");
                // Reached only if require returned; without it a missing exception would pass
                // unnoticed.
                ADD_FAILURE() << item.json;
            } catch (const ServiceError& error) {
                EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
                EXPECT_STREQ(error.what(), "Missing argument: platform");
            }
        }
    }
    // raw keeps the surrounding spaces that string would trim.
    EXPECT_EQ(args(R"({"alias": " a "})").raw("alias"), " a ");
}

// Words for booleans ignore case, but the number 1 is no boolean. Integers drop the fraction and
// may come as digits in a string. A list keeps only its strings, so ["a", 1, "b"] gives a and b,
// and a single string becomes a list of one.
TEST(ToolArgsTests, OtherKindsReadByTheirOwnRules) {
    EXPECT_EQ(args(R"({"b": "YES"})").boolean("b"), true);
    EXPECT_EQ(args(R"({"b": "0"})").boolean("b"), false);
    EXPECT_EQ(args(R"({"b": "maybe"})").boolean("b"), std::nullopt);
    EXPECT_EQ(args(R"({"b": 1})").boolean("b"), std::nullopt);
    EXPECT_EQ(args(R"({"n": 2.9})").integer("n"), 2);
    EXPECT_EQ(args(R"({"n": "120"})").integer("n"), 120);
    EXPECT_EQ(args(R"({"n": "abc"})").integer("n"), std::nullopt);
    EXPECT_EQ(args(R"({"l": ["a", 1, "b"]})").strings("l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(args(R"({"l": "a"})").strings("l"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(args(R"({"l": 3})").strings("l"), std::nullopt);
}

} // namespace
} // namespace lirm
