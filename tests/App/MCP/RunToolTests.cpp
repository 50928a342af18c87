/*
 * Drives the run tool end to end: a test builds JSON arguments, sends them through the dispatch
 * fixture's call, and compares the returned envelope with the audit entries filed under "run". The
 * commands really execute, so the approval tests detect a start by a file that touch leaves in the
 * fixture's home. The fixture's answer and whenUnanswered stand for the user and must be set
 * before the call that raises the question. The two limit tests at the end need no fixture and
 * check time-outs and the cutting of long output directly on RunTool.
 */
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/MCP/DispatchTestSupport.hpp"
#include "App/MCP/RunTool.hpp"
#include "App/Requests/ExecPreparation.hpp"
#include "LirmIPC/IPCConnection.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::DispatchTest;

class RunToolTest : public DispatchTest {
protected:
    // Extra members go in through more, which lands between the cwd value and the closing brace
    // and so must bring its own leading comma, as in , "timeout_seconds": 1.
    std::string runArguments(const JSONValue& command, const std::string& more = "") const {
        std::string arguments =
            R"({"command": )" + command.compactString() + R"(, "cwd": ")" + project().string() + "\"";
        return arguments + more + "}";
    }

    // The loop variable is a copy, so the changed policy counts only once saveAccount has stored
    // it. Only acc-work is switched, the account a run in project() uses when its arguments name
    // none.
    void askAlways() {
        for (Account account : store->accounts()) {
            if (account.id == "acc-work") {
                account.policy.approve = ApproveMode::always;
                saveAccount(account);
            }
        }
    }

    // Appears only when touchMarker's command has run, so its absence shows that a refused command
    // never started.
    std::filesystem::path marker() const { return home.path() / "ran"; }
    JSONValue touchMarker() const { return JSONValue::array({"touch", marker().string()}); }
};

TEST_F(RunToolTest, TheTokenReachesTheCommandButNeverTheAgent) {
    // The shell expands FAKE_TOKEN itself, so an output of *** shows two things at once: the child
    // had the variable, and its value was masked before the result was built. An unset variable
    // would have given an empty output.
    const JSONValue envelope =
        call("run", runArguments(JSONValue::array({"sh", "-c", "printf %s \"$FAKE_TOKEN\""})));
    const JSONValue result = value(envelope);
    EXPECT_EQ(at(result, "output"), JSONValue("***"));
    EXPECT_EQ(at(result, "exit_code"), JSONValue(0));
    EXPECT_EQ(at(result, "timed_out"), JSONValue(false));
    EXPECT_EQ(at(result, "truncated"), JSONValue(false));
    EXPECT_EQ(at(result, "accounts"), JSONValue::array({"fakecli/work"}));
    EXPECT_EQ(text(envelope).find(test::workToken), std::string::npos);

    const std::vector<AuditEntry> runs = entries("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].caller, Caller::ai);
    EXPECT_EQ(runs[0].agent, "Claude Code");
    EXPECT_EQ(runs[0].exitCode, 0);
}

// The command runs inside the application, so the helper that forwarded the call cannot
// write another exit code into the run's entry afterwards.
TEST_F(RunToolTest, TheHelpersConnectionCannotFinishTheRunsEntry) {
    RequestContext context = agent();
    context.connection = std::make_shared<IPCConnection>(test::unusedSocket(), "token", IPCHandler{});
    EXPECT_FALSE(isError(call("run", runArguments(JSONValue::array({"true"})), context)));
    // The id belongs to the entry this run has just written, so finishExec is refused for an entry
    // that exists, not for an unknown id.
    const std::string id = entries("run").at(0).id;
    EXPECT_THROW(ExecPreparation::finishExec(hub(), ExecFinished{id, 0}, context), ServiceError);
    EXPECT_EQ(entries("run").at(0).exitCode, 0);
}

// A failed, unstartable or stopped command is what happened, not a failure of the tool:
// the agent reads the exit code and the time-out flag from the structured result.
TEST_F(RunToolTest, AFailedRunIsAResultThatTellsWhatHappened) {
    // The failing command prints the token as well, because masking has to hold for a non-zero
    // exit too.
    const JSONValue envelope =
        call("run", runArguments(JSONValue::array({"sh", "-c", "echo \"no $FAKE_TOKEN\"; exit 3"})));
    EXPECT_FALSE(isError(envelope)) << text(envelope);
    const JSONValue told = value(envelope);
    EXPECT_EQ(at(told, "exit_code"), JSONValue(3));
    EXPECT_EQ(at(told, "timed_out"), JSONValue(false));
    EXPECT_EQ(at(told, "output"), JSONValue("no ***\n"));
    // An agent that reads only the text loses nothing: it parses back to exactly the structured
    // value.
    EXPECT_EQ(JSONValue::parse(text(envelope)), told);
    EXPECT_EQ(entries("run").at(0).exitCode, 3);

    // A program that cannot be found gives 127, the code shells use for this, instead of an error
    // envelope.
    const JSONValue missing = call("run", runArguments(JSONValue::array({"no-such-program-here"})));
    EXPECT_FALSE(isError(missing)) << text(missing);
    EXPECT_EQ(at(value(missing), "exit_code"), JSONValue(127));
}

TEST_F(RunToolTest, AStoppedRunIsAResultAndItsEntryStillGetsTheExitCode) {
    // The command would sleep for 30 seconds against a limit of 1, so the limit ends it. Which
    // exit code a stopped command gets is left open below; the entry only has to hold one.
    const JSONValue envelope =
        call("run", runArguments(JSONValue::array({"sleep", "30"}), R"(, "timeout_seconds": 1)"));
    EXPECT_FALSE(isError(envelope)) << text(envelope);
    EXPECT_EQ(at(value(envelope), "timed_out"), JSONValue(true));
    const std::vector<AuditEntry> runs = entries("run");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs[0].exitCode.has_value());
}

TEST_F(RunToolTest, OutputThatIsNoTextStillComesBack) {
    // printf receives \377 as an octal escape and writes the single byte 0xFF, which never occurs
    // in UTF-8. It comes back as U+FFFD, the bytes ef bf bd, and the readable "ok" behind it
    // survives.
    const JSONValue result = value(call("run", runArguments(JSONValue::array({"printf", "\\377ok"}))));
    EXPECT_EQ(at(result, "output"), JSONValue("\xef\xbf\xbdok"));
}

TEST_F(RunToolTest, CommandsAndFoldersAreCheckedBeforeAnythingRuns) {
    // A path that exists but is no folder must fail as cwd just like a missing one.
    test::writeFile(home.path() / "file", "x");
    struct Case {
        std::string arguments;
        std::string error;
    };
    // This piece also closes the object, so the cases that append it leave their own brace open.
    const std::string cwd = R"(, "cwd": ")" + project().string() + "\"}";
    // An array is judged by its strings: [1, true] holds none and counts as empty like [], and an
    // empty first element leaves no program to start even though "x" follows. A blank text or a
    // number is a missing command instead.
    const std::vector<Case> cases = {
        {R"({"command": "   ")" + cwd, "Missing command."},
        {R"({"command": 5)" + cwd, "Missing command."},
        {R"({"cwd": "/"})", "Missing command."},
        {R"({"command": [])" + cwd, "Empty command."},
        {R"({"command": [1, true])" + cwd, "Empty command."},
        {R"({"command": ["", "x"])" + cwd, "Empty command."},
        {R"({"command": "true"})", "Missing argument: cwd"},
        {R"({"command": "true", "cwd": "src/project"})", "cwd must be an absolute path or begin with ~/."},
        {R"({"command": "true", "cwd": ")" + (home.path() / "file").string() + "\"}",
         "Not found: folder " + (home.path() / "file").string()},
        {R"({"command": "true", "account": "nobody")" + cwd, "Not found: account nobody"},
    };
    for (const Case& item : cases) {
        const JSONValue envelope = call("run", item.arguments);
        EXPECT_TRUE(isError(envelope)) << item.arguments;
        EXPECT_EQ(text(envelope), item.error) << item.arguments;
    }
    EXPECT_TRUE(entries("run").empty());
}

TEST_F(RunToolTest, CommandTextIsSplitAndTheFolderMayStartAtHome) {
    // Once JSON is decoded, the text splits into sh, -c, printf %s "a b" and x. The single quotes
    // keep the script in one piece, and x only becomes the script's $0, so the output is "a b". A
    // bare string is accepted for accounts in place of a list.
    const JSONValue result = value(call(
        "run",
        R"({"command": "sh -c 'printf %s \"a b\"' x", "cwd": "~/src/project", "accounts": "personal"})"));
    EXPECT_EQ(at(result, "output"), JSONValue("a b"));
    EXPECT_EQ(at(result, "accounts"), JSONValue::array({"fakecli/personal"}));
}

TEST_F(RunToolTest, AnApprovedRunRunsAndARefusedOrUnansweredOneNeverStarts) {
    askAlways();
    answer = test::Answer::approve;
    EXPECT_FALSE(isError(call("run", runArguments(touchMarker()))));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caller, Caller::ai);
    EXPECT_TRUE(std::filesystem::exists(marker()));
    // Without this the file of the approved run would still be there and the checks in the loop
    // would fail.
    std::filesystem::remove(marker());

    for (const test::Answer refusal : {test::Answer::deny, test::Answer::timeOut}) {
        answer = refusal;
        // The log keeps growing across the approved run and both refusals, so each pass compares
        // with its own starting count.
        const std::size_t before = entries("run").size();
        const JSONValue envelope = call("run", runArguments(touchMarker()));
        EXPECT_TRUE(isError(envelope));
        EXPECT_EQ(text(envelope), "Not approved by the user.");
        EXPECT_FALSE(std::filesystem::exists(marker()));
        const std::vector<AuditEntry> runs = entries("run");
        ASSERT_EQ(runs.size(), before + 1);
        EXPECT_EQ(runs[0].decision, "denied");
    }
    EXPECT_TRUE(hub().approvals().pending().empty());
}

TEST_F(RunToolTest, AHelperThatGoesAwayWithdrawsTheQuestion) {
    askAlways();
    answer = std::nullopt;
    RequestContext context = agent();
    // The copy and the context's cancel share one state: cancelling the copy inside the callback
    // ends the wait of the call that was given the context. With no answer set, this callback is
    // what lets the call return.
    ApprovalCancel cancel = context.cancel;
    whenUnanswered = [cancel](const ApprovalRequest&) { cancel.cancel(); };
    const JSONValue envelope = call("run", runArguments(touchMarker()), context);
    EXPECT_TRUE(isError(envelope));
    EXPECT_TRUE(hub().approvals().pending().empty());
    EXPECT_FALSE(std::filesystem::exists(marker()));
}

TEST(RunToolLimits, TimeOutsStayWithinTheirBounds) {
    struct Case {
        std::string json;
        double seconds;
    };
    // Numbers are cut to whole seconds and then held between 1 and 1800, so 2.9 gives 2, -5 gives
    // 1 and 5000 gives 1800. What cannot be read as an integer gives the default of 300; 1e300
    // falls under this rule, not under the upper bound.
    const Case cases[] = {
        {R"({"timeout_seconds": 0})", 1},       {R"({"timeout_seconds": -5})", 1},
        {R"({"timeout_seconds": 1})", 1},       {R"({"timeout_seconds": 2})", 2},
        {R"({"timeout_seconds": 2.9})", 2},     {R"({"timeout_seconds": "120"})", 120},
        {R"({"timeout_seconds": 5000})", 1800}, {R"({"timeout_seconds": "soon"})", 300},
        {R"({"timeout_seconds": true})", 300},  {R"({})", 300},
        {R"({"timeout_seconds": 1e300})", 300},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(RunTool::timeout(ToolArgs{JSONValue::parse(item.json)}), item.seconds) << item.json;
    }
}

TEST(RunToolLimits, OutputIsCutToItsLastCharactersNotBytes) {
    const std::string marker(RunTool::truncationMarker);
    auto repeated = [](std::string_view piece, std::size_t times) {
        std::string text;
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        return text;
    };
    struct Case {
        std::string output;
        bool truncated;
        std::string shown;
    };
    // The limit is 30,000 characters as a reader sees them. That many two-byte letters fill 60,000
    // bytes and still pass uncut, while "xy" plus 29,999 accented letters makes 30,001, so only
    // the x is dropped. The marker comes on top of the limit.
    const std::vector<Case> cases = {
        {repeated("a", 30'000), false, repeated("a", 30'000)},
        {"b" + repeated("a", 30'000), true, marker + repeated("a", 30'000)},
        {repeated("\xc3\xa9", 30'000), false, repeated("\xc3\xa9", 30'000)},
        {"x" + repeated("\xc3\xa9", 30'000), true, marker + repeated("\xc3\xa9", 30'000)},
        // A letter and its combining accent are one character.
        {repeated("e\xcc\x81", 30'000), false, repeated("e\xcc\x81", 30'000)},
        {"xy" + repeated("e\xcc\x81", 29'999), true, marker + "y" + repeated("e\xcc\x81", 29'999)},
    };
    for (const Case& item : cases) {
        // Starts with the opposite of the expected value, so a shownOutput that leaves the flag
        // untouched fails in both directions.
        bool truncated = !item.truncated;
        const std::string shown = RunTool::shownOutput(item.output, truncated);
        EXPECT_EQ(truncated, item.truncated) << item.output.size();
        // Compared inside EXPECT_TRUE so that a failure prints the size and not two texts of
        // 30,000 characters.
        EXPECT_TRUE(shown == item.shown) << item.output.size();
    }
    EXPECT_EQ(marker.size(), 18u);
}

} // namespace
} // namespace lirm
