#include "LirmCore/Env/DotEnv.hpp"

#include <gtest/gtest.h>

using namespace lirm;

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
