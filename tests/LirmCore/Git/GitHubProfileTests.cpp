/*
 * Runs a table of outputs through GitHubProfile::fromOutput and compares what comes back with a
 * whole profile or nullopt. The rows cover the login standing in for a missing name, the e-mail
 * built from id and login rather than taken from the output, and text that gives no profile at
 * all.
 */
#include "LirmCore/Git/GitHubProfile.hpp"

#include <gtest/gtest.h>

using namespace lirm;

TEST(GitHubProfile, ReadsGhApiUser) {
    const struct {
        const char* name;
        std::string output;
        // nullopt stands for output that is no usable user: not a JSON object, or an id or login
        // missing or of the wrong type. The id must stay an integer on its way through:
        // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992.
        std::optional<GitHubProfile> profile;
    } cases[] = {
        {"a full profile", R"({"login":"ann-w","id":1234,"name":"Ann Work","email":"ann@x.example"})",
         GitHubProfile{"Ann Work", "1234+ann-w@users.noreply.github.com", "ann-w"}},
        {"no name", R"({"login":"ann","id":7})",
         GitHubProfile{"ann", "7+ann@users.noreply.github.com", "ann"}},
        {"a null name", R"({"login":"ann","id":7,"name":null})",
         GitHubProfile{"ann", "7+ann@users.noreply.github.com", "ann"}},
        {"an empty name", R"({"login":"ann","id":7,"name":""})",
         GitHubProfile{"ann", "7+ann@users.noreply.github.com", "ann"}},
        {"an id past 32 bits", R"({"login":"bot","id":9007199254740993})",
         GitHubProfile{"bot", "9007199254740993+bot@users.noreply.github.com", "bot"}},
        {"a fractional id", R"({"login":"ann","id":7.5})", std::nullopt},
        {"an id as text", R"({"login":"ann","id":"7"})", std::nullopt},
        {"no id", R"({"login":"ann"})", std::nullopt},
        {"a login that is no text", R"({"login":12,"id":7})", std::nullopt},
        {"an error object", R"({"message":"Bad credentials","status":"401"})", std::nullopt},
        {"an array", R"([{"login":"ann","id":7}])", std::nullopt},
        {"no JSON", "You are not logged into any GitHub hosts.", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GitHubProfile::fromOutput(c.output), c.profile) << c.name;
    }
}
