#include "LirmCore/Git/GitConfig.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace lirm;

namespace {

const std::string begin = std::string(GitConfig::beginMarker) + "\n";
const std::string end = std::string(GitConfig::endMarker) + "\n";

std::string blockFor(const std::string& folder, const std::string& file = "/s/git/a.gitconfig") {
    return GitConfig::block({{folder, file}});
}

// The condition line of a one-include block.
std::string condition(const std::string& folder) {
    const std::string text = blockFor(folder);
    const auto start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

} // namespace

TEST(GitConfig, QuotesByCharacterNotByGrapheme) {
    const struct {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"Ann Lee", "\"Ann Lee\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\tb\nc", "\"a\\tb\\nc\""},
        {"C:\\keys", "\"C:\\\\keys\""},
        // A combining mark makes one user-perceived character with the quote or
        // backslash before it; git still reads the quote or backslash alone.
        {"x\"\u0301", "\"x\\\"\u0301\""},
        {"x\\\u0301", "\"x\\\\\u0301\""},
        {"Zoë #1; ok", "\"Zoë #1; ok\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GitConfig::quote(c.value), c.quoted) << c.value;
    }
}

TEST(GitConfig, RefusesControlCharactersOtherThanTabAndLineFeed) {
    for (const std::string& value : std::vector<std::string>{"a\rb", "name\r\n", std::string("a\0b", 3),
                                                             "\x1b[31m", "a\x7f", "next\u0085line", "\x0b"}) {
        EXPECT_THROW(GitConfig::quote(value), GitConfigError) << value;
    }
}

TEST(GitConfig, BlockStandardizesFoldersAndEscapesGlobs) {
    test::IsolatedHome home;
    const std::string work = "[includeIf \"gitdir:" + home.path().string() + "/work/\"]";
    for (const std::string& folder : std::vector<std::string>{
             "~/work", "~/work/", home.path().string() + "/./work", home.path().string() + "//work/x/.."}) {
        EXPECT_EQ(condition(folder), work) << folder;
    }
    EXPECT_EQ(condition("/"), "[includeIf \"gitdir:/\"]");
    // Each glob character behind a backslash, which the quoting doubles.
    EXPECT_EQ(condition("/src/a*b?c[d]e\\f"), "[includeIf \"gitdir:/src/a\\\\*b\\\\?c\\\\[d]e\\\\\\\\f/\"]");

    EXPECT_EQ(GitConfig::block({}), "");
    EXPECT_EQ(GitConfig::block({{"/a", "/s/git/1.gitconfig"}, {"/a/b", "/s/git/my \"x\".gitconfig"}}),
              begin + "[includeIf \"gitdir:/a/\"]\n\tpath = \"/s/git/1.gitconfig\"\n" +
                  "[includeIf \"gitdir:/a/b/\"]\n\tpath = \"/s/git/my \\\"x\\\".gitconfig\"\n" + end);
}

TEST(GitConfig, BlockRefusesControlCharactersInFolders) {
    // A section line has no escape for tab or line feed: "\t" would read as "t".
    for (const std::string& folder : std::vector<std::string>{"/src/a\rb", "/src/a\nb", "/src/a\tb"}) {
        EXPECT_THROW(blockFor(folder), GitConfigError) << folder;
    }
    EXPECT_THROW(blockFor("/src", "/s/git/a\r.gitconfig"), GitConfigError);
}

TEST(GitConfig, ReplaceBlockKeepsTheUsersLines) {
    const std::string block = blockFor("/a");
    const std::string old = blockFor("/old");
    const struct {
        const char* name;
        std::string current;
        std::string replacement;
        std::string expected;
    } cases[] = {
        {"empty file", "", block, block},
        {"no final line feed", "[user]\n\tname = x", block, "[user]\n\tname = x\n\n" + block},
        {"final line feed", "[user]\n", block, "[user]\n\n" + block},
        {"trailing empty lines collapse", "[user]\n\n\n\n", block, "[user]\n\n" + block},
        {"old block replaced", "[a]\n\n" + old, block, "[a]\n\n" + block},
        {"lines after the block move above it", "[a]\n" + old + "[b]\n", block, "[a]\n[b]\n\n" + block},
        {"only the block, removed", old, "", ""},
        {"block removed, user lines stay", "[a]\n\n" + old, "", "[a]\n"},
        {"no block, nothing to add", "[a]", "", "[a]\n"},
        {"every block goes", "[a]\n" + old + "[b]\n" + old + "[c]\n", block, "[a]\n[b]\n[c]\n\n" + block},
        {"a marker with more on its line is not a marker",
         "[a]\n" + std::string(GitConfig::beginMarker) + " \n", "",
         "[a]\n" + std::string(GitConfig::beginMarker) + " \n"},
        {"a stray end marker is a user line", end, "", end},
    };
    for (const auto& c : cases) {
        const std::string once = GitConfig::replaceBlock(c.current, c.replacement);
        EXPECT_EQ(once, c.expected) << c.name;
        EXPECT_EQ(GitConfig::replaceBlock(once, c.replacement), once) << c.name << " (twice)";
    }
}

TEST(GitConfig, ReplaceBlockRefusesABlockWithoutItsEnd) {
    const std::string current =
        "[a]\n" + begin + "[includeIf \"gitdir:/x/\"]\n\tpath = \"/p\"\n[user]\n\tname = kept\n";
    try {
        (void)GitConfig::replaceBlock(current, blockFor("/a"));
        FAIL() << "replaced a block without its end";
    } catch (const GitConfigError& error) {
        EXPECT_EQ(error.kind(), GitConfigError::Kind::unclosedBlock);
        EXPECT_NE(std::string(error.what()).find(std::string(GitConfig::endMarker)), std::string::npos);
    }
    // A closed block before it does not hide the unclosed one.
    EXPECT_THROW(GitConfig::replaceBlock(blockFor("/x") + current, ""), GitConfigError);
    // An end marker with a carriage return does not close the block.
    EXPECT_THROW(GitConfig::replaceBlock(begin + std::string(GitConfig::endMarker) + "\r\n", ""),
                 GitConfigError);
}
