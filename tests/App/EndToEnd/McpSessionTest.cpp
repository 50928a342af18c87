// An agent's session over the whole road: the built `lirm mcp` on pipes, the real
// application started headless on a seeded store and keyring, and every answer
// read as the agent reads it.
#include "App/EndToEnd/RunningAppTest.hpp"
#include "Helper/McpStdioSession.hpp"
#include "LirmCore/MCP/MCPCatalog.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmIPC/IPCError.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::McpStdioSession;

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// The client name matters beyond the handshake: the activity entries of this session's runs are
// later expected to carry "Claude Code" as their agent, so changing it here breaks that check.
JSONValue initializeParams(const std::string& version) {
    return JSONValue::object(
        {{"protocolVersion", version},
         {"capabilities", JSONValue::object({})},
         {"clientInfo", JSONValue::object({{"name", "Claude Code"}, {"version", "2.0"}})}});
}

// Without arguments the member is still sent, as an empty object. That is how a bare "resolve"
// call reaches the answer "Missing argument: text" and not a complaint about the shape of the
// request.
JSONValue callParams(const std::string& name, JSONValue arguments = JSONValue::object({})) {
    return JSONValue::object({{"name", name}, {"arguments", std::move(arguments)}});
}

// The tool result of an answer, with its text and structured value checked to agree.
struct ToolResult {
    // Starts as a failure, so an answer that holds no result at all, such as a protocol error,
    // can't pass for a successful tool call.
    bool isError = true;
    std::string text;
    JSONValue structured;
};

// Uses EXPECT and not ASSERT because gtest's fatal assertions return without a value, which a
// function with a result can't do. After a failed check it therefore goes on with fallbacks: an
// empty text, a null structured value and isError true.
ToolResult toolResult(const JSONValue& answer) {
    ToolResult out;
    const std::optional<JSONValue> result = answer["result"];
    EXPECT_TRUE(result) << answer.compactString();
    if (!result) {
        return out;
    }
    // A missing isError, or one that is not a boolean, counts as an error. A success must be
    // stated outright as false.
    out.isError = (*result)["isError"].value_or(JSONValue(true)).boolValue().value_or(true);
    // Exactly one content item is expected. When there are more, the check fails but the text of
    // the first is still taken, which keeps later failure messages readable.
    const std::optional<JSONValue::Array> content = (*result)["content"].value_or(JSONValue()).arrayValue();
    EXPECT_TRUE(content && content->size() == 1) << answer.compactString();
    if (content && !content->empty()) {
        out.text = content->front()["text"].value_or(JSONValue()).stringValue().value_or("");
    }
    // Stays null when the answer has no structured content, as for a failed call. The comparison
    // below is limited to successes with an object, where the text must be the same JSON written
    // out; error texts are plain sentences with nothing to compare.
    out.structured = (*result)["structuredContent"].value_or(JSONValue());
    if (!out.isError && out.structured.kind() == JSONValue::Kind::object) {
        EXPECT_EQ(out.text, out.structured.compactString(true));
    }
    return out;
}

class McpSessionTest : public test::RunningAppTest {
protected:
    // An initialized session of the agent "Claude Code", working in the project.
    std::unique_ptr<McpStdioSession> session(const std::string& version = "2025-06-18") {
        // The counter goes up before it is used, so the first session of a test writes its errors
        // to mcp-1.err and a second one would get mcp-2.err rather than share the file.
        auto mcp = std::make_unique<McpStdioSession>(
            test::helperExecutable().string(), world_.helperEnvironment(), world_.project(),
            dir_.path() / ("mcp-" + std::to_string(++sessions_) + ".err"));
        // The order is the protocol's: the answer to "initialize" is read before
        // "notifications/initialized" goes out. The notification has no id and gets no answer, so
        // the next line the test reads belongs to its own first request.
        const JSONValue answer = mcp->call("init", "initialize", initializeParams(version));
        EXPECT_TRUE(answer["result"]) << answer.compactString();
        mcp->notify("notifications/initialized", JSONValue::object({}));
        return mcp;
    }

    // Asks over the same session as the call under test, so the caller must pass an id not yet
    // used there. If the count is missing the result is null, which equals neither 0 nor 1, and a
    // polling caller simply tries again.
    JSONValue pendingApprovals(McpStdioSession& mcp, int id) {
        return toolResult(mcp.call(id, "tools/call", callParams("status")))
            .structured["pending_approvals"]
            .value_or(JSONValue());
    }

    int sessions_ = 0;
};

TEST_F(McpSessionTest, AnAgentShakesHandsListsTheToolsAndReadsTheStatus) {
    // The three known versions are echoed. An unknown one, here 2099-12-31, is answered with
    // 2025-06-18 and not refused, leaving the client to decide. Each pair gets a process of its
    // own, since a session is initialized once.
    for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{
             {"2025-06-18", "2025-06-18"},
             {"2025-03-26", "2025-03-26"},
             {"2024-11-05", "2024-11-05"},
             {"2099-12-31", "2025-06-18"},
         }) {
        McpStdioSession mcp(test::helperExecutable().string(), world_.helperEnvironment(), world_.project(),
                            dir_.path() / "handshake.err");
        const JSONValue result = *mcp.call(1, "initialize", initializeParams(asked))["result"];
        EXPECT_EQ(result["protocolVersion"], JSONValue(answered)) << asked;
        EXPECT_EQ(result["instructions"], JSONValue(MCPCatalog::instructions));
        EXPECT_EQ(result["serverInfo"], JSONValue::object({{"name", "lirm"}, {"version", "0.1.0"}}));
        EXPECT_TRUE(result["capabilities"] && (*result["capabilities"])["tools"]);
        EXPECT_EQ(mcp.finish(), 0);
    }

    auto mcp = session();
    EXPECT_EQ(mcp->call(2, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    // The fixture's last character, its final newline, is dropped because the listing is spliced
    // into the middle of a line. The answer is then read raw with nextLine(), so the order of
    // members and the spacing count too, which a comparison of parsed values would miss.
    std::string listing = test::readFile(fs::path(LIRM_TEST_FIXTURES) / "mcp/tools-list.json");
    listing.pop_back();
    mcp->request(3, "tools/list", JSONValue::object({}));
    EXPECT_EQ(mcp->nextLine(), R"({"id":3,"jsonrpc":"2.0","result":)" + listing + "}");

    const ToolResult status = toolResult(mcp->call(4, "tools/call", callParams("status")));
    EXPECT_FALSE(status.isError) << status.text;
    EXPECT_EQ(status.structured["varsets"], JSONValue::array({"common"}));
    EXPECT_EQ(status.structured["pending_approvals"], JSONValue(0));
    EXPECT_TRUE(contains(status.text, "fakecli")) << status.text;

    // The words come in the reverse order of the reference and with stray white space around them,
    // yet fakecli/work must still be the first match.
    const ToolResult resolved = toolResult(
        mcp->call(40, "tools/call", callParams("resolve", JSONValue::object({{"text", " work fakecli\n"}}))));
    EXPECT_FALSE(resolved.isError) << resolved.text;
    const JSONValue::Array matches =
        resolved.structured["matches"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{});
    ASSERT_FALSE(matches.empty()) << resolved.text;
    EXPECT_EQ(matches.front()["ref"], JSONValue("fakecli/work"));
    EXPECT_EQ(matches.front()["type"], JSONValue("account"));
    const ToolResult blank = toolResult(mcp->call(41, "tools/call", callParams("resolve")));
    EXPECT_TRUE(blank.isError);
    EXPECT_EQ(blank.text, "Missing argument: text");

    // A tool the application does not know is its own tool error, not a protocol one.
    const ToolResult unknown = toolResult(mcp->call(5, "tools/call", callParams("Status")));
    // The name differs from the real tool "status" in its capital letter alone, so this also pins
    // that tool names are case-sensitive.
    EXPECT_TRUE(unknown.isError);
    EXPECT_EQ(unknown.text, "Unknown tool Status");

    // An unknown method, unlike an unknown tool, is a JSON-RPC error: -32601, method not found.
    const JSONValue missing = mcp->call(6, "resources/read", JSONValue::object({}));
    EXPECT_EQ((*missing["error"])["code"], JSONValue(-32601));
    // The line breaks off inside the object, so its id can't be relied on and the parse error
    // -32700 comes back with a null id. The ping afterwards shows that one bad line does not end
    // the session.
    mcp->send("{\"jsonrpc\": \"2.0\", \"id\": 7, \"method\": ");
    const JSONValue malformed = mcp->next();
    EXPECT_EQ(malformed["id"], JSONValue());
    EXPECT_EQ((*malformed["error"])["code"], JSONValue(-32700));
    EXPECT_EQ(mcp->call(8, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    EXPECT_EQ(mcp->finish(), 0);
    EXPECT_EQ(mcp->errors(), "");
}

TEST_F(McpSessionTest, RunsComeBackMaskedAndASlowCallIsOvertaken) {
    auto mcp = session();
    // The shell expands FAKE_TOKEN inside the run, so "***" proves two things: the account's token
    // reached the process, and it was masked on the way back. Had the variable been unset, the
    // output would be empty and not masked.
    const ToolResult run = toolResult(mcp->call(
        1, "tools/call",
        callParams("run", JSONValue::object(
                              {{"command", JSONValue::array({"sh", "-c", "printf %s \"$FAKE_TOKEN\""})},
                               {"cwd", world_.project().string()},
                               {"account", "fakecli/work"}}))));
    EXPECT_FALSE(run.isError) << run.text;
    EXPECT_EQ(run.structured["output"], JSONValue("***")) << run.text;
    EXPECT_EQ(run.structured["exit_code"], JSONValue(0));
    EXPECT_FALSE(contains(run.text, world_.workToken));

    // A run that waits for a file, then a status call that overtakes it.
    const fs::path ready = world_.project() / "ready";
    // Here the command is one string, where the run above gave a list of words; both forms are
    // accepted. The loop looks for "ready" relative to its working folder, which is why cwd must
    // be the project, where the file is created later.
    mcp->request(
        "slow", "tools/call",
        callParams("run", JSONValue::object({{"command", "sh -c 'while [ ! -e ready ]; do sleep 0.02; done; "
                                                         "echo released'"},
                                             {"cwd", world_.project().string()}})));
    mcp->request("fast", "tools/call", callParams("status"));
    const JSONValue first = mcp->next();
    EXPECT_EQ(first["id"], JSONValue("fast"));
    EXPECT_FALSE(toolResult(first).isError) << toolResult(first).text;
    // Written after the fast answer has been read. Until then the slow run can't end, so the order
    // of the two answers does not depend on timing.
    test::writeFile(ready, "");
    const JSONValue second = mcp->next();
    EXPECT_EQ(second["id"], JSONValue("slow"));
    const ToolResult released = toolResult(second);
    EXPECT_FALSE(released.isError) << released.text;
    EXPECT_EQ(released.structured["output"], JSONValue("released\n"));
    EXPECT_EQ(mcp->finish(), 0);

    // The activity entries of the agent's runs carry its name.
    int ai = 0;
    // Entries of other callers are passed over. The count is a lower bound because the session's
    // other calls may leave entries as well, but both runs above must be there.
    for (const AuditEntry& entry : store_->audit(50)) {
        if (entry.caller == Caller::ai) {
            ++ai;
            EXPECT_EQ(entry.agent, "Claude Code") << entry.action;
            EXPECT_FALSE(contains(entry.command.value_or(""), world_.workToken));
        }
    }
    EXPECT_GE(ai, 2);
}

TEST_F(McpSessionTest, ACancelledCallWithdrawsItsApproval) {
    // The production account asks before every run.
    auto mcp = session();
    // Sent with request() because no answer comes while the approval is pending. The id is a
    // string, whereas the polls below use the numbers from 11 up, so the two can't be confused.
    mcp->request("ask", "tools/call",
                 callParams("run", JSONValue::object({{"command", JSONValue::array({"true"})},
                                                      {"cwd", world_.project().string()},
                                                      {"account", "fakecli/prod"}})));
    int id = 10;
    // The approval must be seen before the call is cancelled. Otherwise the zero awaited
    // afterwards could be the count from before it was raised, and the test would pass without any
    // withdrawal.
    EXPECT_TRUE(test::pumpUntil([&] { return pendingApprovals(*mcp, ++id) == JSONValue(1); }));
    mcp->notify("notifications/cancelled", JSONValue::object({{"requestId", "ask"}}));
    EXPECT_TRUE(test::pumpUntil([&] { return pendingApprovals(*mcp, ++id) == JSONValue(0); }));
    EXPECT_EQ(mcp->finish(), 0);
    // Every line was a status answer; the cancelled call got none.
    EXPECT_EQ(mcp->unread(), "");
}

TEST_F(McpSessionTest, WithoutTheApplicationACallSaysItIsNotRunning) {
    // The session is opened while the application still runs, and only then is the application
    // stopped, so the failure meets a helper that is already initialized.
    auto mcp = session();
    stopApp();
    // The helper's environment names no application it could start.
    const ToolResult status = toolResult(mcp->call(1, "tools/call", callParams("status")));
    EXPECT_TRUE(status.isError);
    EXPECT_EQ(status.text, IPCError::notRunning().what());
    EXPECT_FALSE(status.structured.kind() == JSONValue::Kind::object);
    // The helper answers a ping by itself, so the session outlives the application.
    EXPECT_EQ(mcp->call(2, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    EXPECT_EQ(mcp->finish(), 0);
}

// An agent sets up a platform of the built-in catalog on its own: a fake `fly` on the
// user's PATH (~/.local/bin) logs in by itself, and the agent waits for the login,
// verifies the account and finds it listed.
TEST_F(McpSessionTest, AnAgentAddsACatalogPlatformLogsInVerifiesAndListsTheAccount) {
    // The fake command and the settings are put in place while the application is down, so the one
    // started below begins with both.
    stopApp();
    const fs::path bin = dir_.path() / ".local/bin";
    fs::create_directories(bin);
    // Login leaves a session file in HOME, and whoami fails with 1 until that file exists.
    // Verifying can therefore succeed only after a login that ran with the same HOME. Any other
    // command exits with 2, so an unexpected call shows up as a failure.
    test::writeFile(bin / "fly", "#!/bin/sh\n"
                                 "case \"$1 $2\" in\n"
                                 "'auth login') printf 'pilot@example.com\\n' > \"$HOME/.fly-session\"; "
                                 "echo 'Logged in'; exit 0 ;;\n"
                                 "'auth whoami') [ -f \"$HOME/.fly-session\" ] || exit 1; "
                                 "cat \"$HOME/.fly-session\"; exit 0 ;;\n"
                                 "esac\n"
                                 "exit 2\n");
    fs::permissions(bin / "fly", fs::perms(0755));
    // Nobody is at the window to approve the login.
    test::writeFile(support() / "defaults.json", R"({"approvals.askOnLogin": false})");
    startApp();

    auto mcp = session();
    const ToolResult started = toolResult(mcp->call(
        1, "tools/call",
        callParams("account_login_start", JSONValue::object({{"platform", "fly"}, {"name", "pilot"}}))));
    ASSERT_FALSE(started.isError) << started.text << test::readFile(support() / "Logs/lirm.log");
    // A missing or non-string job id becomes an empty string, which the assertion below stops on
    // before the wait is tried with it.
    const std::string job = started.structured["job_id"].value_or(JSONValue()).stringValue().value_or("");
    ASSERT_FALSE(job.empty()) << started.text;

    const ToolResult waited = toolResult(mcp->call(
        2, "tools/call",
        callParams("account_login_wait", JSONValue::object({{"job_id", job}, {"timeout_seconds", 60}}))));
    ASSERT_FALSE(waited.isError) << waited.text;
    EXPECT_EQ(waited.structured["state"], JSONValue("succeeded")) << waited.text;
    EXPECT_EQ(waited.structured["account"], JSONValue("fly/pilot")) << waited.text;

    const ToolResult verified = toolResult(mcp->call(
        3, "tools/call", callParams("account_verify", JSONValue::object({{"account", "fly/pilot"}}))));
    EXPECT_FALSE(verified.isError) << verified.text;
    EXPECT_EQ(verified.structured["ok"], JSONValue(true)) << verified.text;

    // The account's reference comes from the agent's own arguments, but the address is known only
    // to the fake command's session file. Finding it in the list shows that it was read from the
    // command line tool.
    const ToolResult listed = toolResult(
        mcp->call(4, "tools/call", callParams("accounts_list", JSONValue::object({{"platform", "fly"}}))));
    EXPECT_FALSE(listed.isError) << listed.text;
    EXPECT_TRUE(contains(listed.text, "fly/pilot")) << listed.text;
    EXPECT_TRUE(contains(listed.text, "pilot@example.com")) << listed.text;
    EXPECT_EQ(mcp->finish(), 0);
}

} // namespace
} // namespace lirm
