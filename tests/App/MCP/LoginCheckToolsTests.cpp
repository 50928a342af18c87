/*
 * Checks the tools that verify the accounts' logins and that start a login again, using the fake
 * fakelogin CLI. A test adds fl accounts with or without a session and then calls a tool through
 * the dispatcher. logins_check picks its targets from the arguments and reports an outcome and a
 * fix for each, while account_relogin first asks the user and then opens a terminal tab. Besides
 * the answer, the tests look at the questions asked, the open tabs and the audit entries, which
 * together show how far a call got.
 */
#include "App/MCP/LoginCheckTools.hpp"
#include "App/MCP/LoginToolsTestSupport.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::Answer;
using test::LoginToolsTest;

class LoginCheckToolsTest : public LoginToolsTest {
protected:
    LoginCheckToolsTest() {
        // The request hub's fakecli accounts are switched off; each test adds the fl ones.
        for (Account account : store->accounts()) {
            // The loop works on a copy, so the change takes effect only through saveAccount.
            account.enabled = false;
            store->saveAccount(account);
        }
    }

    // Keeps the order of the results. An entry without an account shows up as "?" instead of
    // vanishing, so the length stays right.
    static std::vector<std::string> checkedRefs(const JSONValue& answer) {
        std::vector<std::string> refs;
        for (const JSONValue& entry : at(answer, "results").arrayValue().value_or(JSONValue::Array{})) {
            refs.push_back(at(entry, "account").stringValue().value_or("?"));
        }
        return refs;
    }

    // Gives a null value when the account is not among the results, so the comparison that follows
    // fails instead of the lookup.
    static JSONValue resultOf(const JSONValue& answer, const std::string& ref) {
        for (const JSONValue& entry : at(answer, "results").arrayValue().value_or(JSONValue::Array{})) {
            if (at(entry, "account") == JSONValue(ref)) {
                return entry;
            }
        }
        return JSONValue();
    }
};

TEST_F(LoginCheckToolsTest, WithNoEnabledAccountNothingIsChecked) {
    // The account has a session, so being switched off is the only reason to skip it.
    addFl("off", "ada", false);
    const JSONValue answer = value(call("logins_check"));
    // Having nothing to check is a success with zero counts, not an error.
    EXPECT_EQ(answer, JSONValue::object({{"checked", 0}, {"failed", 0}, {"results", JSONValue::array({})}}));
    EXPECT_TRUE(entries("account.verify").empty());
}

TEST_F(LoginCheckToolsTest, EachOutcomeComesWithItsFix) {
    addFl("lab", "ada");
    addFl("gone", std::nullopt);
    addFl("off", std::nullopt, false);
    const JSONValue answer = value(call("logins_check"));
    // The accounts were added as lab, gone, off. The switched-off one is left out, and gone comes
    // before lab.
    EXPECT_EQ(checkedRefs(answer), (std::vector<std::string>{"fl/gone", "fl/lab"}));
    EXPECT_EQ(at(answer, "checked"), JSONValue(2));
    // Only gone fails, for it has no session file. The skipped account counts neither as checked
    // nor as failed.
    EXPECT_EQ(at(answer, "failed"), JSONValue(1));
    const JSONValue lab = resultOf(answer, "fl/lab");
    EXPECT_EQ(at(lab, "ok"), JSONValue(true));
    EXPECT_EQ(at(lab, "outcome"), JSONValue("loggedIn"));
    EXPECT_EQ(at(lab, "fix"), JSONValue(nullptr));
    const JSONValue gone = resultOf(answer, "fl/gone");
    // The fix spells out the next tool call with the full account name, so an agent can use it as
    // it stands.
    EXPECT_EQ(gone, JSONValue::object({{"account", "fl/gone"},
                                       {"ok", false},
                                       {"identity", nullptr},
                                       {"outcome", "loggedOut"},
                                       {"fix", "account_relogin account=fl/gone"}}));
    // One entry for each account checked, and none for the one that was skipped.
    const std::vector<AuditEntry> checks = entries("account.verify");
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].caller, Caller::ai);
    EXPECT_EQ(checks[0].agent, "Claude Code");

    // Offline, a check that finds no login proves nothing, and still counts as failed.
    connectivity->setOnline(false);
    const JSONValue offline = value(call("logins_check", R"({"account": "gone"})"));
    EXPECT_EQ(at(offline, "failed"), JSONValue(1));
    EXPECT_EQ(at(resultOf(offline, "fl/gone"), "outcome"), JSONValue("inconclusive"));
    EXPECT_EQ(at(resultOf(offline, "fl/gone"), "fix"), JSONValue(LoginCheckTools::inconclusiveFix));
}

TEST_F(LoginCheckToolsTest, TheTargetsFollowTheArguments) {
    addFl("lab", "ada");
    addFl("off", "bob", false);
    struct Case {
        std::string arguments;
        std::vector<std::string> checked;
    };
    // A platform is found by its id, by its display name in any case, or by the name of its CLI.
    // fakecli exists but has no enabled account, so it gives an empty list and not an error. A
    // blank account counts as not given.
    const std::vector<Case> cases{
        {R"({"platform": "fl"})", {"fl/lab"}},
        {R"({"platform": "FAKE LOGIN"})", {"fl/lab"}},
        {R"({"platform": "fakelogin"})", {"fl/lab"}},
        {R"({"platform": "fakecli"})", {}},
        // A named account is checked even when switched off; the platform is then ignored.
        {R"({"account": "fl/off"})", {"fl/off"}},
        {R"({"account": "off", "platform": "nosuch"})", {"fl/off"}},
        {R"({"account": " ", "platform": "fl"})", {"fl/lab"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(checkedRefs(value(call("logins_check", c.arguments))), c.checked) << c.arguments;
    }
}

TEST_F(LoginCheckToolsTest, ANameThatFindsNothingFailsTheCall) {
    EXPECT_EQ(text(call("logins_check", R"({"platform": "nosuch"})")), "Not found: platform nosuch");
    // The error lists the known accounts by full name, including those that are switched off.
    EXPECT_EQ(text(call("logins_check", R"({"account": "nobody"})")),
              "Not found: account nobody. Known: fakecli/work, fakecli/personal");
    EXPECT_TRUE(entries("account.verify").empty());
}

TEST_F(LoginCheckToolsTest, ARefusedReloginOpensNothingAndLeavesOneDeniedEntry) {
    addFl("lab", std::nullopt);
    // An unanswered question has to end just like a refusal, with the same error and the same
    // entry.
    for (const Answer refusal : {Answer::deny, Answer::timeOut}) {
        answer = refusal;
        // Cleared in each round, so that the first request below is the one of this round.
        asked.clear();
        // In the second round the log already holds the first refusal, so the new entry is counted
        // from here.
        const std::size_t before = entries("approval").size();
        const JSONValue result = call("account_relogin", R"({"account": "fl/lab"})");
        EXPECT_TRUE(isError(result));
        EXPECT_EQ(text(result), "The user did not allow this login.");
        ASSERT_EQ(asked.size(), 1u);
        const ApprovalRequest& request = asked[0];
        EXPECT_EQ(request.title, "An AI agent wants to log in to fl/lab again");
        EXPECT_EQ(request.reason, "It opens the login in a Lirm terminal. You finish it in the browser.");
        EXPECT_EQ(request.command, "fakelogin login");
        EXPECT_EQ(request.accounts, std::vector<std::string>{"fl/lab"});
        EXPECT_EQ(request.caller, Caller::ai);
        EXPECT_FALSE(request.biometric);
        expectOneRefusal(before, request.title, {"fl/lab"});
        EXPECT_TRUE(tabTitles().empty());
        EXPECT_TRUE(entries("account.relogin").empty());
    }
}

TEST_F(LoginCheckToolsTest, AnApprovedReloginAnswersOnceTheTabIsOpen) {
    addFl("lab", std::nullopt);
    const JSONValue started = value(call("account_relogin", R"({"account": "lab"})"));
    EXPECT_EQ(asked.size(), 1u);
    // The call returns while the login is still open in the tab. That is why the answer tells the
    // agent which check to call afterwards, with lab resolved to fl/lab.
    EXPECT_EQ(started,
              JSONValue::object({{"started", true},
                                 {"account", "fl/lab"},
                                 {"next", "Tell the user to finish the login in the Lirm window, then call "
                                          "account_verify account=fl/lab."}}));
    EXPECT_EQ(tabTitles(), std::vector<std::string>{"Log in again: fl/lab"});
    EXPECT_EQ(entries("account.relogin").size(), 1u);

    // With this setting off the same call opens its tab without a question. The first tab stays
    // open, which makes two in the end.
    defaults.setBool("approvals.askOnLogin", false);
    asked.clear();
    EXPECT_FALSE(isError(call("account_relogin", R"({"account": "lab"})")));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(tabTitles().size(), 2u);
}

TEST_F(LoginCheckToolsTest, ReloginPassesTheOperationsRefusalsOn) {
    PlatformManifest tokens = test::fakeLoginManifest(std::nullopt, "tk");
    tokens.displayName = "Token Only";
    // Without a login command there is nothing to run in a terminal.
    tokens.login = std::nullopt;
    store->savePlatform(Platform{tokens, false, test::at("2025-03-01T12:00:00Z")});
    saveAccount(test::makeAccount("acc-tk", "tk", "ci", test::at("2025-03-04T00:00:00Z")));
    EXPECT_EQ(text(call("account_relogin", "{}")), "Missing argument: account");
    EXPECT_EQ(text(call("account_relogin", R"({"account": "tk/ci"})")),
              "Token Only has no login command. Add an API key instead.");
    // The call without an account failed before anybody was asked. The second one did ask, with no
    // command to show, and only then met the refusal.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].command, std::nullopt);
    EXPECT_TRUE(tabTitles().empty());
}

} // namespace
} // namespace lirm
