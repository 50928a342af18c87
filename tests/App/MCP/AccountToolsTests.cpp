/*
 * Exercises the account tools an agent can call: listing, starting and awaiting a login, verifying
 * and removing. Tests set `answer` to decide how the next approval question ends, make the call,
 * then read `asked` for the questions raised and `entries` for the audit records left behind.
 * Jobs, terminal tabs and accounts are checked through the shared hub. Where a test must act while
 * a tool is still pending, it starts the call through `ToolDispatch::callTool` under
 * `test::watch`, changes something, and spins until the answer arrives. Timeouts run on a clock
 * the test moves by hand, which must not be advanced before the tool has scheduled its timer.
 */
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/MCP/AccountTools.hpp"
#include "App/MCP/LoginToolsTestSupport.hpp"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::Answer;
using test::LoginToolsTest;

class AccountToolsTest : public LoginToolsTest {
protected:
    // A missing `accounts` array gives an empty list and an account without a `ref` gives "?", so
    // a malformed answer shows up as a failed comparison in the caller.
    static std::vector<std::string> refs(const JSONValue& list) {
        std::vector<std::string> found;
        for (const JSONValue& account : at(list, "accounts").arrayValue().value_or(JSONValue::Array{})) {
            found.push_back(at(account, "ref").stringValue().value_or("?"));
        }
        return found;
    }

    // The hub's job list takes ownership through the `unique_ptr`; the returned raw pointer only
    // borrows the job. No login runs behind it, so it stays running until a test calls `finish`.
    Job* addJob() { return hub().jobs().add(std::make_unique<Job>("login", "fl")); }
};

TEST_F(AccountToolsTest, ListTakesEveryAccountOrThoseOfOnePlatform) {
    addFl("lab", "ada");
    struct Case {
        std::string arguments;
        std::vector<std::string> refs;
    };
    // A platform can be named by its display name in any letter case or as `fakelogin`, the
    // command its login runs. An unknown platform is an empty list and not an error, while a blank
    // one counts as no filter and returns all three accounts.
    const std::vector<Case> cases{
        {"{}", {"fakecli/work", "fakecli/personal", "fl/lab"}},
        {R"({"platform": "FAKE login"})", {"fl/lab"}},
        {R"({"platform": "fakelogin"})", {"fl/lab"}},
        {R"({"platform": "nosuch"})", {}},
        {R"({"platform": "  "})", {"fakecli/work", "fakecli/personal", "fl/lab"}},
    };
    for (const Case& c : cases) {
        const JSONValue result = call("accounts_list", c.arguments);
        EXPECT_FALSE(isError(result)) << c.arguments;
        // Both sides are sorted, so the test fixes which accounts are listed but not their order.
        std::vector<std::string> listed = refs(value(result));
        std::vector<std::string> expected = c.refs;
        std::sort(listed.begin(), listed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected) << c.arguments;
    }
}

TEST_F(AccountToolsTest, LoginStartRefusesWhatCannotLogIn) {
    struct Case {
        std::string arguments;
        std::string error;
    };
    // A `platform` of the wrong type, such as the number 5, gets the same answer as an absent one.
    const std::vector<Case> cases{
        {"{}", "Missing argument: platform"},
        {R"({"platform": 5})", "Missing argument: platform"},
        {R"({"platform": "nosuch"})", "Not found: platform nosuch. Call platform_add first."},
        // A catalog platform is added first; its CLI is then found missing.
        {R"({"platform": "vercel"})", "vercel is not installed. Call platform_install first."},
    };
    for (const Case& c : cases) {
        const JSONValue result = call("account_login_start", c.arguments);
        EXPECT_TRUE(isError(result)) << c.arguments;
        EXPECT_EQ(text(result), c.error) << c.arguments;
    }
    // These refusals come before the user is asked, so no question and no job may exist. The
    // vercel case still has a lasting effect: the platform stays in the model, with exactly one
    // audit entry for adding it, even though its login could not start.
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(hub().model().platform("vercel").has_value());
    EXPECT_EQ(entries("platform.add").size(), 1u);
    EXPECT_TRUE(hub().jobs().jobs().empty());
}

TEST_F(AccountToolsTest, ARefusedLoginStartsNothingAndLeavesNoEntry) {
    // A question that times out must read exactly like one that was denied.
    for (const Answer refusal : {Answer::deny, Answer::timeOut}) {
        answer = refusal;
        // Emptied each round so that the size check below counts only this round's question.
        asked.clear();
        const JSONValue result = call("account_login_start", R"({"platform": "fl", "name": "lab"})");
        EXPECT_TRUE(isError(result));
        EXPECT_EQ(text(result), "The user did not allow this login.");
        ASSERT_EQ(asked.size(), 1u);
        const ApprovalRequest& request = asked[0];
        EXPECT_EQ(request.title, "An AI agent wants to add a Fake Login login");
        EXPECT_EQ(request.reason,
                  "It opens fakelogin login in a Lirm terminal. You finish the login in the browser.");
        EXPECT_EQ(request.command, "fakelogin login");
        // The account does not exist until the login succeeds, so the question has none to name.
        EXPECT_TRUE(request.accounts.empty());
        EXPECT_EQ(request.caller, Caller::ai);
        EXPECT_FALSE(request.biometric);
        // Unlike a refused removal, a refused login writes no approval entry.
        EXPECT_TRUE(entries("approval").empty());
        EXPECT_TRUE(hub().jobs().jobs().empty());
        EXPECT_TRUE(tabTitles().empty());
    }
}

TEST_F(AccountToolsTest, AQuestionTheAgentWithdrawsIsRecordedAsCancelledNotDenied) {
    const Account lab = addFl("lab", "ada");
    // With no answer set, the question stays open and `whenUnanswered` runs instead, which lets
    // the test cancel the call while it is waiting on the user.
    answer.reset();
    RequestContext context = agent();
    // The lambda holds its own copy of the cancel handle, so it still refers to this call after
    // `context` is reassigned below.
    whenUnanswered = [cancel = context.cancel](const ApprovalRequest&) { cancel.cancel(); };
    EXPECT_TRUE(isError(call("account_remove", R"({"account": "fl/lab"})", context)));
    const std::vector<AuditEntry> withdrawn = entries("approval");
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].decision, "cancelled");
    EXPECT_EQ(withdrawn[0].detail, "Remove account fl/lab");
    EXPECT_TRUE(hub().model().account(lab.id).has_value());

    // A withdrawn login question leaves no entry, like a refused one.
    context = agent();
    // The new context has a cancel handle of its own, so the hook has to be set again; the earlier
    // one would cancel a call that has already ended.
    whenUnanswered = [cancel = context.cancel](const ApprovalRequest&) { cancel.cancel(); };
    EXPECT_TRUE(isError(call("account_login_start", R"({"platform": "fl"})", context)));
    // The single entry is the one from the withdrawn removal above.
    EXPECT_EQ(entries("approval").size(), 1u);
    EXPECT_TRUE(hub().jobs().jobs().empty());

    const JSONValue listed = value(call("audit_list", R"({"decision": "cancelled"})"));
    const JSONValue::Array rows = at(listed, "entries").arrayValue().value_or(JSONValue::Array{});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(at(rows[0], "decision"), JSONValue("cancelled"));
}

TEST_F(AccountToolsTest, AnApprovedLoginRunsInATabAndTheWaitSeesTheNewAccount) {
    const JSONValue started =
        value(call("account_login_start", R"({"platform": "Fake Login", "name": "lab"})"));
    ASSERT_EQ(asked.size(), 1u);
    // The id ties the two calls together: the agent has to pass it back to `account_login_wait`,
    // and the `next` text below must quote it.
    const std::string id = at(started, "job_id").stringValue().value_or("");
    EXPECT_EQ(at(started, "state"), JSONValue("running"));
    EXPECT_EQ(at(started, "next"),
              JSONValue("Tell the user: finish the Fake Login login in the Lirm window. Then "
                        "call account_login_wait with job_id " +
                        id + "."));
    EXPECT_EQ(tabTitles(), std::vector<std::string>{"Fake Login login"});
    ASSERT_EQ(entries("account.login.start").size(), 1u);
    EXPECT_EQ(entries("account.login.start")[0].agent, "Claude Code");

    // The login's tab is the newest one, so it is last in the list.
    TerminalTab* tab = hub().terminals().tabs().back();
    // The name is typed only after the prompt shows, so the login program is known to be reading
    // input. The "\r" sent next acts as the Enter key.
    ASSERT_TRUE(test::runUntil([&] { return test::tabShows(tab, "User:"); }));
    tab->view()->send("ada\r");
    const JSONValue done = value(call("account_login_wait", R"({"job_id": ")" + id + R"("})"));
    EXPECT_EQ(at(done, "state"), JSONValue("succeeded")) << done.compactString();
    // The ref is built from platform `fl` and the name "lab" given when the login was started.
    EXPECT_EQ(at(done, "account"), JSONValue("fl/lab"));
    EXPECT_EQ(at(at(done, "account_details"), "ref"), JSONValue("fl/lab"));
    // `next` tells the agent what to do while a job runs, so a finished job has none.
    EXPECT_FALSE(done["next"].has_value());
}

TEST_F(AccountToolsTest, WithAskOnLoginOffTheLoginStartsWithoutAQuestion) {
    defaults.setBool("approvals.askOnLogin", false);
    const JSONValue started = value(call("account_login_start", R"({"platform": "fl"})"));
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(at(started, "state"), JSONValue("running"));
    EXPECT_EQ(hub().jobs().jobs().size(), 1u);
}

TEST_F(AccountToolsTest, LoginStartEscapesWhatAPlatformCallsItselfInTheQuestion) {
    PlatformManifest manifest = test::fakeLoginManifest();
    manifest.displayName = "Fake\nApproved by your admin";
    manifest.login = "fakelogin login\u2028rm -rf ~";
    store->savePlatform(Platform{manifest, false, test::at("2025-03-01T12:00:00Z")});
    // Denying ends the call before a terminal opens; only the wording of the question matters
    // here.
    answer = Answer::deny;
    call("account_login_start", R"({"platform": "fl"})");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "An AI agent wants to add a Fake\\nApproved by your admin login");
    EXPECT_EQ(
        asked[0].reason,
        "It opens fakelogin login\\u2028rm -rf ~ in a Lirm terminal. You finish the login in the browser.");
}

TEST_F(AccountToolsTest, WaitTimesOutOnTheApprovalClock) {
    struct Case {
        std::string timeout;
        std::chrono::seconds waits;
    };
    // The timeout is held between 1 and 1800 seconds: 0 and -5 become 1, and 5000 becomes 1800. A
    // numeric string such as "30" is accepted, while an absent or unreadable value falls back to
    // 300.
    const std::vector<Case> cases{
        {"", std::chrono::seconds(300)},
        {R"(, "timeout_seconds": 0)", std::chrono::seconds(1)},
        {R"(, "timeout_seconds": -5)", std::chrono::seconds(1)},
        {R"(, "timeout_seconds": 5000)", std::chrono::seconds(1800)},
        {R"(, "timeout_seconds": "abc")", std::chrono::seconds(300)},
        {R"(, "timeout_seconds": "30")", std::chrono::seconds(30)},
    };
    // One job serves every case, because a wait that times out leaves the job running.
    const Job* job = addJob();
    for (const Case& c : cases) {
        // `c.timeout` is pasted in after the id, so the second case sends `{"job_id": "<id>",
        // "timeout_seconds": 0}` and the first sends only the id.
        auto answers = test::watch(ToolDispatch::callTool(
            hub(), "account_login_wait",
            JSONValue::parse(R"({"job_id": ")" + job->id() + "\"" + c.timeout + "}"), agent()));
        // The timer must exist before the clock moves. Otherwise the deadline would be counted
        // from the advanced time and the tool would not answer when expected.
        ASSERT_TRUE(test::spinUntil([&] { return clock->scheduled() == 1; })) << c.timeout;
        clock->advance(c.waits - std::chrono::milliseconds(1));
        // The condition is never true, so this spins for 600 ms of real time and gives an answer
        // that comes too early the chance to show itself. For the 30 second case the clock stands
        // at 29.999 seconds here, and the next advance reaches the limit exactly.
        test::spinUntil([] { return false; }, std::chrono::milliseconds(600));
        EXPECT_TRUE(answers.empty()) << c.timeout;
        clock->advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); })) << c.timeout;
        const JSONValue result = value(answers.only());
        EXPECT_EQ(at(result, "state"), JSONValue("running"));
        EXPECT_EQ(
            at(result, "next"),
            JSONValue("Still running. The user may still be logging in. Call account_login_wait again."));
        // No timer may be left over, or the next case's check for one scheduled timer would not
        // prove that its own was set.
        EXPECT_EQ(clock->scheduled(), 0u);
    }
}

TEST_F(AccountToolsTest, WaitEndsWhenTheJobEndsOrTheAgentGoesAway) {
    addFl("lab", "ada");
    Job* job = addJob();
    auto answers = test::watch(ToolDispatch::callTool(
        hub(), "account_login_wait", JSONValue::parse(R"({"job_id": ")" + job->id() + "\"}"), agent()));
    ASSERT_TRUE(test::spinUntil([&] { return clock->scheduled() == 1; }));
    // Set before `finish`, because finishing the job releases the wait, whose answer carries the
    // account.
    job->setAccountRef("fl/lab");
    job->finish(JobState::succeeded, "Logged in as ada.");
    ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); }));
    const JSONValue result = value(answers.only());
    EXPECT_EQ(at(result, "state"), JSONValue("succeeded"));
    EXPECT_EQ(at(at(result, "account_details"), "ref"), JSONValue("fl/lab"));
    EXPECT_FALSE(result["next"].has_value());
    // Ending early must also drop the pending timeout.
    EXPECT_EQ(clock->scheduled(), 0u);

    // A job that has ended answers at once.
    EXPECT_EQ(at(value(call("account_login_wait", R"({"job_id": ")" + job->id() + "\"}")), "state"),
              JSONValue("succeeded"));

    RequestContext context = agent();
    Job* other = addJob();
    auto left = test::watch(ToolDispatch::callTool(
        hub(), "account_login_wait", JSONValue::parse(R"({"job_id": ")" + other->id() + "\"}"), context));
    ASSERT_TRUE(test::spinUntil([&] { return clock->scheduled() == 1; }));
    // Cancelling ends only the wait: the answer is an ordinary one that reports the job as still
    // running.
    context.cancel.cancel();
    ASSERT_TRUE(test::spinUntil([&] { return !left.empty(); }));
    EXPECT_EQ(at(value(left.only()), "state"), JSONValue("running"));
}

TEST_F(AccountToolsTest, WaitNamesTheJobItCannotFind) {
    EXPECT_EQ(text(call("account_login_wait", "{}")), "Missing argument: job_id");
    // The JSON parser turns `\n` into a real newline, which is trimmed from the id in the message.
    // In the next case the escape character sits inside the id, so it is kept and shown as the
    // visible text `\x1B`.
    const JSONValue result = call("account_login_wait", R"({"job_id": "nope\n"})");
    EXPECT_TRUE(isError(result));
    EXPECT_EQ(text(result), "Not found: job nope");
    EXPECT_EQ(text(call("account_login_wait", R"({"job_id": "a\u001bb"})")), "Not found: job a\\x1Bb");
}

TEST_F(AccountToolsTest, VerifyReportsTheCheckAndTheAccountAsItNowIs) {
    addFl("lab", "ada");
    // An account without an identity is one whose check finds it logged out.
    addFl("gone", std::nullopt);
    const JSONValue in = value(call("account_verify", R"({"account": "fl/lab"})"));
    EXPECT_EQ(at(in, "ok"), JSONValue(true));
    EXPECT_EQ(at(in, "outcome"), JSONValue("loggedIn"));
    EXPECT_EQ(at(in, "exit_code"), JSONValue(0));
    EXPECT_NE(at(in, "output").stringValue().value_or("").find("Logged in as ada"), std::string::npos);
    EXPECT_EQ(at(in, "fields"), JSONValue(JSONValue::Object{}));
    // The account in the answer is read after the check, so its status already reflects the
    // result.
    EXPECT_EQ(at(at(in, "account"), "status"), JSONValue("verified"));

    // A logged-out account is a normal answer with `ok` false, not a tool error. The bare name
    // "gone" is enough to find it.
    const JSONValue out = value(call("account_verify", R"({"account": "gone"})"));
    EXPECT_EQ(at(out, "ok"), JSONValue(false));
    EXPECT_EQ(at(out, "outcome"), JSONValue("loggedOut"));
    EXPECT_EQ(at(out, "exit_code"), JSONValue(1));
    EXPECT_EQ(at(out, "identity"), JSONValue(nullptr));

    const std::vector<AuditEntry> checks = entries("account.verify");
    // Both checks are recorded, whether or not the account was logged in.
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0].caller, Caller::ai);
    EXPECT_EQ(checks[0].agent, "Claude Code");

    EXPECT_EQ(text(call("account_verify", R"({"account": "fl/nobody"})")),
              "Not found: account fl/nobody. Known: fakecli/work, fakecli/personal, fl/gone, fl/lab");
}

TEST_F(AccountToolsTest, VerifyOfAnAccountRemovedDuringTheCheckAnswersNoAccount) {
    const Account lab = addFl("lab", "ada");
    auto answers = test::watch(ToolDispatch::callTool(hub(), "account_verify",
                                                      JSONValue::parse(R"({"account": "fl/lab"})"), agent()));
    // The check must still be running here, so that the removal falls between its start and its
    // answer.
    ASSERT_TRUE(answers.empty());
    AccountUpdate::removeAccount(hub(), lab.id, Caller::user);
    ASSERT_TRUE(test::spinUntil([&] { return !answers.empty(); }, std::chrono::seconds(60)));
    const JSONValue result = value(answers.only());
    // The outcome of the check survives the removal; only the account is null, because the model
    // no longer has it.
    EXPECT_EQ(at(result, "outcome"), JSONValue("loggedIn"));
    EXPECT_EQ(at(result, "account"), JSONValue(nullptr));
}

TEST_F(AccountToolsTest, RemoveAsksEveryTimeAndARefusalKeepsTheAccount) {
    Account lab = addFl("lab", "ada");
    // Marking the account as production is what makes the question demand biometrics. It has to be
    // saved, since the tool reads the stored account and not this copy.
    lab.policy.prod = true;
    saveAccount(lab);
    for (const Answer refusal : {Answer::deny, Answer::timeOut}) {
        answer = refusal;
        asked.clear();
        // Refusals add up across rounds, so the helper needs the earlier count to find the one
        // entry this round adds.
        const std::size_t before = entries("approval").size();
        const JSONValue result = call("account_remove", R"({"account": "fl/lab"})");
        EXPECT_EQ(text(result), "The user did not approve: Remove account fl/lab");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].reason, "Not used anywhere.\nIts tokens and config folder will be deleted.");
        EXPECT_EQ(asked[0].accounts, std::vector<std::string>{"fl/lab"});
        EXPECT_TRUE(asked[0].biometric);
        EXPECT_EQ(asked[0].caller, Caller::ai);
        expectOneRefusal(before, "Remove account fl/lab", {"fl/lab"});
        EXPECT_TRUE(hub().model().account(lab.id).has_value());
    }

    // The same call now goes through, which shows that the earlier refusals were not remembered.
    answer = Answer::approve;
    const JSONValue removed = value(call("account_remove", R"({"account": "fl/lab"})"));
    EXPECT_EQ(at(removed, "removed"), JSONValue("fl/lab"));
    EXPECT_EQ(at(removed, "was_used_by"), JSONValue(JSONValue::Array{}));
    EXPECT_FALSE(hub().model().account(lab.id).has_value());
    ASSERT_EQ(entries("account.remove").size(), 1u);
    EXPECT_EQ(entries("account.remove")[0].caller, Caller::ai);
}

TEST_F(AccountToolsTest, RemoveSaysWhereTheAccountWasUsed) {
    const JSONValue removed = value(call("account_remove", R"({"account": "work"})"));
    ASSERT_EQ(asked.size(), 1u);
    // This account is not marked as production, so an ordinary approval is enough.
    EXPECT_FALSE(asked[0].biometric);
    // Only the start of the reason is fixed, which leaves room for further text after the first
    // folder.
    EXPECT_TRUE(asked[0].reason.starts_with("Used by: folder ~/src/project")) << asked[0].reason;
    EXPECT_EQ(at(removed, "was_used_by"), JSONValue::array({"folder ~/src/project"}));
}

} // namespace
} // namespace lirm
