/*
 * Covers how an exit code, a timeout flag and the printed text become one of three outcomes, and
 * how that outcome and a whole result travel through text and JSON. The table drives classify()
 * directly, without starting a process. The later tests write values out, read them back and then
 * damage the JSON to see that reading refuses it.
 */
#include "LirmCore/Manifests/CheckOutcome.hpp"
#include "LirmCore/Manifests/VerifyResult.hpp"

#include <gtest/gtest.h>

using namespace lirm;

namespace {

// The timeout is a field of its own because a check that ran out of time can still carry exit code
// 0, as the last row does.
struct ClassifyCase {
    const char* name;
    std::int32_t exitCode;
    bool timedOut;
    const char* output;
    CheckOutcome expected;
};

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

// The rows fix the order. A timeout and the codes 126, 127 and 137 are inconclusive whatever was
// printed. Exit 0 then means logged in unless a logged-out phrase appears, and other codes mean
// logged out unless a network phrase appears. So "econnreset" is ignored at exit 0, while
// "ENOTFOUND" at exit 1 gives inconclusive.
TEST_P(Classify, FirstRuleThatAppliesWins) {
    const ClassifyCase& c = GetParam();
    EXPECT_EQ(CheckOutcomes::classify(c.exitCode, c.timedOut, c.output), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(ClassifyCase{"clean exit", 0, false, "Logged in as alice", CheckOutcome::loggedIn},
                      ClassifyCase{"clean exit, empty output", 0, false, "", CheckOutcome::loggedIn},
                      ClassifyCase{"exit 0 but says logged out, mixed case", 0, false,
                                   "Error: You Are NOT Logged In.", CheckOutcome::loggedOut},
                      ClassifyCase{"exit 0 not authenticated", 0, false, "you are not authenticated",
                                   CheckOutcome::loggedOut},
                      ClassifyCase{"exit 0 with a network phrase stays logged in", 0, false,
                                   "econnreset (retried)", CheckOutcome::loggedIn},
                      ClassifyCase{"failure with resolver error", 1, false,
                                   "getaddrinfo ENOTFOUND api.example.com", CheckOutcome::inconclusive},
                      ClassifyCase{"failure with gateway error", 2, false, "HTTP 502 Bad Gateway",
                                   CheckOutcome::inconclusive},
                      ClassifyCase{"failure without network phrase", 1, false, "not logged in",
                                   CheckOutcome::loggedOut},
                      ClassifyCase{"negative exit", -1, false, "something", CheckOutcome::loggedOut},
                      ClassifyCase{"125 still a plain failure", 125, false, "", CheckOutcome::loggedOut},
                      ClassifyCase{"126 cannot execute", 126, false, "", CheckOutcome::inconclusive},
                      ClassifyCase{"127 not found, despite phrase", 127, false, "you are not logged in",
                                   CheckOutcome::inconclusive},
                      ClassifyCase{"killed by a signal", 137, false, "", CheckOutcome::inconclusive},
                      ClassifyCase{"timed out with login-looking output", 0, true, "Logged in as alice",
                                   CheckOutcome::inconclusive}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            // GoogleTest accepts only letters, digits and underscores in these names. The cast
            // matters because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

TEST(CheckOutcomeText, RoundTripsOnlyExactRawValues) {
    for (CheckOutcome outcome :
         {CheckOutcome::loggedIn, CheckOutcome::loggedOut, CheckOutcome::inconclusive}) {
        EXPECT_EQ(checkOutcomeFromString(toString(outcome)), outcome);
    }
    // Matching is case-sensitive, and unknown or empty text gives no value instead of a default
    // outcome.
    EXPECT_EQ(checkOutcomeFromString("LoggedIn"), std::nullopt);
    EXPECT_EQ(checkOutcomeFromString(""), std::nullopt);
}

TEST(VerifyResultJSON, RoundTripsAndRequiresEveryKey) {
    const VerifyResult result{CheckOutcome::loggedOut, -3, "tail",
                              IdentityResult{"a@b.io", {{"email", "a@b.io"}}}};
    const Json json = result.toJSON();
    EXPECT_EQ(json.at("outcome"), "loggedOut");
    EXPECT_EQ(json.at("identity").at("identity"), "a@b.io");
    EXPECT_EQ(VerifyResult::fromJSON(json), result);
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE((VerifyResult{CheckOutcome::loggedIn, 0, "", {}}).ok());

    for (const char* key : {"outcome", "exitCode", "output", "identity"}) {
        // A fresh copy is damaged each time, so exactly one key is missing per attempt.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW(VerifyResult::fromJSON(missing), JSONError) << key;
    }
    Json unknown = json;
    // The key is present but its value is no known outcome; reading throws instead of falling back
    // to inconclusive.
    unknown["outcome"] = "maybe";
    EXPECT_THROW(VerifyResult::fromJSON(unknown), JSONError);

    // An identity without a name leaves the key out and reads back the same.
    const IdentityResult bare{std::nullopt, {{"org", "acme"}}};
    EXPECT_FALSE(bare.toJSON().contains("identity"));
    EXPECT_EQ(IdentityResult::fromJSON(bare.toJSON()), bare);
    // The name may be absent, as just shown, but an object without fields is refused.
    EXPECT_THROW(IdentityResult::fromJSON(Json::object()), JSONError);
}

} // namespace
