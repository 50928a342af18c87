#include "LirmCore/Models/Slug.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace lirm;
using namespace std::string_literals;

TEST(Slug, Make) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"My CLI", "my-cli"},
        {"  Hello, World!  ", "hello-world"},
        {"Acme & Co", "acme-co"},
        {"\xC3\x9C"
         "ber Tool",
         "ber-tool"}, // Über: the non-ASCII letter only separates
        {"---", ""},
        {"\xC3\xA9\xC3\xA8\xE6\x97\xA5", ""}, // non-ASCII letters only
        {"", ""},
        {"gh", "gh"},
        {"acme-deploy-2", "acme-deploy-2"}, // already a slug
        {"a--b__c", "a-b-c"},
        {"A\0B"s, "a-b"}, // a NUL only separates, so a slug never carries one
        {"line\nbreak\ttab", "line-break-tab"},
        {"\xE2\x84\xAA"
         "elvin",
         "kelvin"},                       // the Kelvin sign lower-cases to an ASCII k
        {"\xC4\xB0stanbul", "i-stanbul"}, // İ lower-cases to i and a combining dot
        {"\xFF\xFEzz", "zz"},             // ill-formed UTF-8 counts as non-ASCII
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Slug::make(input), expected) << input;
    }
}

TEST(Slug, ResultHoldsOnlyLowerASCIIDigitsAndInnerDashes) {
    const std::string slug = Slug::make("  --Ünïcödé & ASCII 42 -- über!!  ");
    EXPECT_EQ(slug, "n-c-d-ascii-42-ber");
    EXPECT_EQ(Slug::make(slug), slug);
}
