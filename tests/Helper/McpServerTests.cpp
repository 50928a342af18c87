// `lirm mcp` over its standard input and output against a stand-in application:
// the handshake, the listing byte for byte, JSON-RPC errors, how tool calls reach
// the socket and come back (several at once, out of order), cancellation and an
// application that is not there.
#include "HelperTestSupport.hpp"
#include "McpStdioSession.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace lirm {
namespace {

using test::CannedApp;
using test::McpStdioSession;

// The helper's texts are compared with these files as a whole, so a change to its instructions or
// its tool listing needs the same change here.
const std::filesystem::path fixtures = std::filesystem::path(LIRM_TEST_FIXTURES) / "mcp";

std::vector<std::string> entries(const test::Environment& environment) {
    std::vector<std::string> out;
    for (const auto& [name, value] : environment) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// Without a client the "clientInfo" member is left out altogether and not sent as null.
JSONValue initializeParams(const std::string& version, std::optional<std::string> client = "Claude Code") {
    JSONValue::Object params{{"protocolVersion", JSONValue(version)},
                             {"capabilities", JSONValue::object({})}};
    if (client) {
        params.emplace("clientInfo", JSONValue::object({{"name", *client}, {"version", "1.0"}}));
    }
    return JSONValue(std::move(params));
}

// An envelope as the application would answer it.
JSONValue envelope(const std::string& text) {
    // The tests use this both for what the application answers and for what the client must
    // receive, which shows that the helper passes an envelope on unchanged.
    return JSONValue::object(
        {{"content", JSONValue::array({JSONValue::object({{"type", "text"}, {"text", text}})})},
         {"isError", false}});
}

// Gives null when the answer has no error, so a comparison with a code fails in the ordinary way
// and an absent member is not read.
JSONValue errorCode(const JSONValue& answer) {
    return answer["error"] ? (*answer["error"])["code"].value_or(JSONValue()) : JSONValue();
}

// The id is any JSON value, since clients may use numbers as well as texts and must get back the
// same kind.
JSONValue message(const JSONValue& id, const std::string& method, const JSONValue& params) {
    return JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

// Without an id the message is a notification, which gets no answer.
JSONValue notice(const std::string& method) {
    return JSONValue::object({{"jsonrpc", "2.0"}, {"method", method}, {"params", JSONValue::object({})}});
}

// Leaves out "arguments", which a call need not have.
JSONValue callOf(const JSONValue& id, const std::string& tool) {
    return message(id, "tools/call", JSONValue::object({{"name", tool}}));
}

// A batch's answers by the JSON text of their ids; fails the test when the line is no array.
std::map<std::string, JSONValue> byId(const std::optional<std::string>& line) {
    std::map<std::string, JSONValue> out;
    EXPECT_TRUE(line);
    // A missing line is read as null, so the check of the kind below reports it and the function
    // still returns an empty map.
    const JSONValue answers = JSONValue::parse(line.value_or("null"));
    EXPECT_EQ(answers.kind(), JSONValue::Kind::array) << answers.compactString();
    for (const JSONValue& answer : answers.arrayValue().value_or(JSONValue::Array{})) {
        // The number 2 is filed under 2, a text would keep its quotes, and an answer without an id
        // goes under null. A second answer to the same id is dropped here, so callers also check
        // the size.
        out.emplace(answer["id"].value_or(JSONValue()).compactString(), answer);
    }
    return out;
}

// Gives each test a CannedApp that is not yet started. A test either starts it, or puts a server
// of its own on the same socket path with a new token file, or leaves the socket without a
// listener.
class McpServerTest : public ::testing::Test {
protected:
    std::unique_ptr<McpStdioSession> session() {
        // The counter gives every session its own file for standard error, mcp-1.err, then
        // mcp-2.err, so errors() of one does not show another's.
        return std::make_unique<McpStdioSession>(
            LIRM_HELPER_EXECUTABLE, entries(app.environment()), app.work(),
            app.home() / ("mcp-" + std::to_string(++sessions_) + ".err"));
    }

    CannedApp app;

private:
    int sessions_ = 0;
};

TEST_F(McpServerTest, TheHandshakeAnswersTheClientsVersionWhenKnownElseTheNewest) {
    const std::string instructions = test::readFile(fixtures / "instructions.txt");
    // Each pair is the version asked for and the one answered. The first three are known and come
    // back as they are; 2030-01-01 is not and gets 2025-06-18.
    for (const auto& [asked, answered] : std::vector<std::pair<std::string, std::string>>{
             {"2025-06-18", "2025-06-18"},
             {"2025-03-26", "2025-03-26"},
             {"2024-11-05", "2024-11-05"},
             {"2030-01-01", "2025-06-18"},
         }) {
        SCOPED_TRACE(asked);
        // A new process for every version, since a session settles on one in its handshake. The
        // application is not running, so the handshake must do without it.
        auto mcp = session();
        const JSONValue answer = mcp->call(1, "initialize", initializeParams(asked));
        EXPECT_EQ(
            answer,
            JSONValue::object({
                {"jsonrpc", "2.0"},
                {"id", 1},
                {"result", JSONValue::object({
                               {"protocolVersion", answered},
                               {"capabilities",
                                JSONValue::object({{"tools", JSONValue::object({{"listChanged", false}})}})},
                               {"serverInfo", JSONValue::object({{"name", "lirm"}, {"version", "0.1.0"}})},
                               {"instructions", instructions},
                           })},
            }));
        EXPECT_EQ(mcp->finish(), 0);
        EXPECT_EQ(mcp->errors(), "");
    }
}

// Everything goes through one process, so a bad line must neither end the session nor disturb the
// answer to the next one.
TEST_F(McpServerTest, ASessionListsTheCatalogAndAnswersEveryRequestInItsOwnWay) {
    auto mcp = session();
    mcp->call("init", "initialize", initializeParams("2025-06-18"));
    // Notifications and the client's own answers get no reply: the next line is the ping's.
    mcp->notify("notifications/initialized", JSONValue::object({}));
    // An object with a result and no method is the client's answer to a request, and it must not
    // be taken for a faulty request.
    mcp->send(R"({"jsonrpc":"2.0","id":90,"result":{}})");
    // A line of blanks is passed over and is no parse error.
    mcp->send("   ");
    mcp->notify("notifications/whatever", JSONValue::object({}));
    EXPECT_EQ(mcp->call(2, "ping", JSONValue::object({})),
              JSONValue::object({{"jsonrpc", "2.0"}, {"id", 2}, {"result", JSONValue::object({})}}));

    // Byte for byte what goes over the wire.
    std::string listing = test::readFile(fixtures / "tools-list.json");
    // The fixture ends with a newline, which has to go because the text is put in the middle of a
    // line.
    listing.pop_back();
    mcp->request(3, "tools/list", JSONValue::object({}));
    // The text is compared and not the parsed value, so the order of the members counts too: id,
    // jsonrpc, result.
    EXPECT_EQ(mcp->nextLine(), R"({"id":3,"jsonrpc":"2.0","result":)" + listing + "}");

    struct Case {
        const char* name;
        std::string line;
        // The id the answer must carry: the request's own where it could be read and is a text or
        // a number, otherwise null.
        JSONValue id;
        int code;
    };
    // The codes are those of JSON-RPC: -32700 for text that is no JSON, -32600 for JSON that is no
    // valid request, -32601 for an unknown method and -32602 for wrong parameters. The row with
    // version 1.0 can still be read, so its answer carries the id 5, while the broken first row
    // gets null although an id 4 stands in it.
    const std::vector<Case> cases{
        {"malformed", "{\"jsonrpc\":\"2.0\",\"id\":4,", JSONValue(), -32700},
        {"not JSON at all", "hello", JSONValue(), -32700},
        {"an array", "[]", JSONValue(), -32600},
        {"a number", "5", JSONValue(), -32600},
        {"another version", R"({"jsonrpc":"1.0","id":5,"method":"ping"})", 5, -32600},
        {"no version", R"({"id":6,"method":"ping"})", 6, -32600},
        {"a null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", JSONValue(), -32600},
        {"an object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})", JSONValue(), -32600},
        {"a method that is no text", R"({"jsonrpc":"2.0","id":7,"method":7})", 7, -32600},
        {"params that are a number", R"({"jsonrpc":"2.0","id":8,"method":"ping","params":3})", 8, -32600},
        {"an unknown method", R"({"jsonrpc":"2.0","id":"u","method":"resources/list"})", "u", -32601},
        {"a call without a name", R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{}})", 9, -32602},
        {"a name that is a number", R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"name":1}})",
         10, -32602},
        {"arguments that are a list",
         R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":{"name":"status","arguments":[1]}})", 11,
         -32602},
        {"an initialize without a version", R"({"jsonrpc":"2.0","id":12,"method":"initialize","params":{}})",
         12, -32602},
        // This version has no batches: one error for the whole of one.
        {"a batch", R"([{"jsonrpc":"2.0","id":14,"method":"ping"}])", JSONValue(), -32600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent as raw text, since many of these lines could not be built as a proper request.
        mcp->send(c.line);
        const JSONValue answer = mcp->next();
        EXPECT_EQ(answer["jsonrpc"], JSONValue("2.0"));
        EXPECT_EQ(answer["id"], c.id);
        // Asserted because the message is read out of the error below.
        ASSERT_TRUE(answer["error"]) << answer.compactString();
        EXPECT_EQ(errorCode(answer), JSONValue(c.code)) << answer.compactString();
        EXPECT_TRUE((*answer["error"])["message"]->stringValue()) << answer.compactString();
    }
    // Still serving after all of them; nothing reached the application.
    EXPECT_EQ(mcp->call(13, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    EXPECT_EQ(mcp->finish(), 0);
    // No line is left over, so none of the rows was answered twice.
    EXPECT_EQ(mcp->unread(), "");
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(McpServerTest, BeforeTheHandshakeOnlyItAndPingAreServed) {
    app.setScript([](const IPCRequest& request) -> std::optional<IPCResponse> {
        return IPCResponse::success(request.id, envelope("called"));
    });
    // The application runs and would answer, so the empty list of requests below shows that the
    // helper itself turned the calls away.
    app.start();
    auto mcp = session();
    // "resources/list" is unknown in any case and would later get -32601. That it gets -32002 here
    // shows that the handshake is checked before the method is looked up.
    for (const std::string method : {"tools/list", "tools/call", "resources/list"}) {
        SCOPED_TRACE(method);
        const JSONValue answer = mcp->call(method, method, JSONValue::object({{"name", "status"}}));
        EXPECT_EQ(answer["id"], JSONValue(method));
        EXPECT_EQ(errorCode(answer), JSONValue(-32002)) << answer.compactString();
        EXPECT_EQ((*answer["error"])["message"], JSONValue("The session is not initialized."));
    }
    EXPECT_EQ(mcp->call(1, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    EXPECT_TRUE(app.requests().empty());

    // A client's usual road is served as before.
    EXPECT_TRUE(mcp->call(2, "initialize", initializeParams("2025-06-18"))["result"]);
    mcp->notify("notifications/initialized", JSONValue::object({}));
    // The size of the whole catalog. Two more tests below expect the same number, so a tool added
    // or removed changes all three.
    EXPECT_EQ(mcp->call(3, "tools/list", JSONValue::object({}))["result"]
                  ->
                  operator[]("tools")
                  ->arrayValue()
                  ->size(),
              35u);
    EXPECT_EQ(mcp->call(4, "tools/call", JSONValue::object({{"name", "status"}}))["result"],
              envelope("called"));
    // The early "tools/call" was not kept and sent on after the handshake; just the later one
    // arrived.
    EXPECT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(mcp->finish(), 0);
    EXPECT_EQ(mcp->unread(), "");
}

TEST_F(McpServerTest, UnderTheVersionWithBatchesABatchIsAnsweredAsOneArray) {
    // The name comes back in the envelope, so an answer given to the wrong member of a batch would
    // be noticed.
    app.setScript([](const IPCRequest& request) -> std::optional<IPCResponse> {
        return IPCResponse::success(request.id,
                                    envelope("called " + request.params["name"]->stringValue().value()));
    });
    app.start();
    auto mcp = session();
    // A batch of one is still an array, and the array is what must be refused before the
    // handshake.
    const std::string pings = JSONValue::array({message(1, "ping", JSONValue::object({}))}).compactString();
    // No version is settled before the handshake, so none with batches.
    mcp->send(pings);
    const JSONValue early = mcp->next();
    EXPECT_EQ(early["id"], JSONValue());
    EXPECT_EQ(errorCode(early), JSONValue(-32600)) << early.compactString();

    // Of the versions in these tests this is the one whose batches are served; under 2025-06-18
    // the same array is a single error.
    mcp->call(1, "initialize", initializeParams("2025-03-26"));
    mcp->notify("notifications/initialized", JSONValue::object({}));
    // Eight members of every sort: good requests, a notice, a bare number and an unknown method.
    // One bad member must not spoil the others.
    mcp->send(JSONValue::array({
                                   message(2, "ping", JSONValue::object({})),
                                   notice("notifications/whatever"),
                                   callOf(3, "why"),
                                   JSONValue(5),
                                   message(4, "initialize", initializeParams("2025-03-26")),
                                   message(5, "tools/list", JSONValue::object({})),
                                   message(6, "resources/list", JSONValue::object({})),
                                   callOf(7, "status"),
                               })
                  .compactString());
    const std::map<std::string, JSONValue> answers = byId(mcp->nextLine());
    // Eight members less the notice, which gets no answer. They are looked up by id, so their
    // order in the array does not matter.
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers.at("2")["result"], JSONValue::object({}));
    EXPECT_EQ(answers.at("3")["result"], envelope("called why"));
    // The bare 5 has no id to give back, so its error is filed under null.
    EXPECT_EQ(errorCode(answers.at("null")), JSONValue(-32600));
    // A handshake cannot be part of a batch, even though the same request is valid on a line of
    // its own.
    EXPECT_EQ(errorCode(answers.at("4")), JSONValue(-32600));
    EXPECT_EQ(answers.at("5")["result"]->operator[]("tools")->arrayValue()->size(), 35u);
    EXPECT_EQ(errorCode(answers.at("6")), JSONValue(-32601));
    EXPECT_EQ(answers.at("7")["result"], envelope("called status"));
    // Only the two tool calls go to the application; the helper answers the other members itself.
    EXPECT_EQ(app.requests().size(), 2u);

    // An empty batch is one invalid request; a batch of notices is answered with nothing,
    // so the next line is the ping's.
    mcp->send("[]");
    const JSONValue empty = mcp->next();
    EXPECT_EQ(empty["id"], JSONValue());
    EXPECT_EQ(errorCode(empty), JSONValue(-32600)) << empty.compactString();
    mcp->send(JSONValue::array({notice("notifications/whatever")}).compactString());
    EXPECT_EQ(mcp->call(8, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    // A batch whose answers would pile up past all reason is refused whole.
    JSONValue::Array many;
    // The members are valid requests with the ids 1000 to 2000, so the refusal can only be about
    // the batch as a whole.
    for (int n = 0; n < 1001; ++n) {
        many.push_back(message(1000 + n, "tools/list", JSONValue::object({})));
    }
    mcp->send(JSONValue(std::move(many)).compactString());
    const JSONValue tooMany = mcp->next();
    EXPECT_EQ(tooMany["id"], JSONValue());
    EXPECT_EQ(errorCode(tooMany), JSONValue(-32600)) << tooMany.compactString();
    EXPECT_EQ(mcp->finish(), 0);
    // Nothing follows the one error, so no member of the refused batch was answered after all.
    EXPECT_EQ(mcp->unread(), "");
}

// Each member is a call of its own on a connection of its own, as on separate lines, so
// the application's share per program bounds a batch as it bounds those.
TEST_F(McpServerTest, ABatchsCallsRunTogetherAndAreAnsweredWhenTheLastIs) {
    constexpr std::size_t members = 20;
    const std::string token = Hashing::randomHex(32);
    // Replaces the token CannedApp wrote, as the helper must present the one this server was
    // given. It has to be in place before the session makes its first call.
    test::writeFile(app.support() / "ipc-token", token + "\n");
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<IPCReply, JSONValue>> waiting;
    // Connections are told apart by their address, which works here because all the calls are
    // still unanswered when the set is counted.
    std::set<const IPCConnection*> connections;
    IPCServer server((app.support() / "lirm.sock").string(), token, [&](IPCRequest request, IPCReply reply) {
        std::lock_guard guard(lock);
        connections.insert(&reply.connection());
        // The reply is kept and not used, which leaves the call open until the test answers it.
        waiting.emplace_back(reply, request.id);
        changed.notify_all();
    });
    server.start();

    auto mcp = session();
    mcp->call(1, "initialize", initializeParams("2025-03-26"));
    JSONValue::Array batch;
    for (std::size_t n = 0; n < members; ++n) {
        // The ids run from 100 to 119, apart from the handshake's 1.
        batch.push_back(callOf(static_cast<int>(100 + n), "wait"));
    }
    mcp->send(JSONValue(std::move(batch)).compactString());
    {
        std::unique_lock guard(lock);
        // No call has been answered yet, so all 20 can be here only if the helper sends them
        // without waiting for one another. Sent one by one, the count would stay at 1 and the wait
        // would run out.
        ASSERT_TRUE(
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return waiting.size() == members; }));
        EXPECT_EQ(connections.size(), members);
        // Every member but the last is answered; the batch still waits for that one.
        for (std::size_t n = 0; n + 1 < members; ++n) {
            // n goes from 0 to 18, so 19 of the 20 are answered and the last is held back.
            waiting[n].first(IPCResponse::success(waiting[n].second, envelope("done")));
        }
    }
    // Had the helper written answers as they came in, a line would be here by now. The wait is
    // short because it is spent in full each time the test passes.
    EXPECT_FALSE(mcp->nextLine(std::chrono::milliseconds(200)));
    {
        std::lock_guard guard(lock);
        // The single answer that was missing now lets the whole array go out.
        waiting.back().first(IPCResponse::success(waiting.back().second, envelope("done")));
    }
    const std::map<std::string, JSONValue> answers = byId(mcp->nextLine());
    ASSERT_EQ(answers.size(), members);
    for (const auto& [id, answer] : answers) {
        EXPECT_EQ(answer["result"], envelope("done")) << id;
    }
    EXPECT_EQ(mcp->finish(), 0);
    {
        std::lock_guard guard(lock);
        // The kept replies are given up before the server stops, and under the lock because the
        // handler uses the same list.
        waiting.clear();
    }
    server.stop();
}

TEST_F(McpServerTest, ALinePastTheCapIsAnsweredWithAnErrorBeforeTheSessionEnds) {
    auto mcp = session();
    mcp->call(1, "initialize", initializeParams("2025-06-18"));
    // One character more than 32,000,000, and no JSON either. The code expected below is -32600
    // and not the parse error -32700, so the length is judged before the content.
    mcp->sendWhileOpen(std::string(32'000'001, 'x'));
    const JSONValue answer = mcp->next();
    EXPECT_EQ(answer["id"], JSONValue());
    EXPECT_EQ(errorCode(answer), JSONValue(-32600)) << answer.compactString();
    // Unlike other bad lines this one ends the session, and the exit code 1 tells it from an
    // ordinary end.
    EXPECT_EQ(mcp->finish(), 1);
    EXPECT_EQ(mcp->unread(), "");
}

TEST_F(McpServerTest, AToolCallIsOneMcpCallWhoseEnvelopeIsTheResult) {
    app.setScript([](const IPCRequest& request) -> std::optional<IPCResponse> {
        // Any other method falls back to the default answer, which is no envelope and would fail
        // the comparison below.
        if (request.method != IPCMethod::mcpCall) {
            return std::nullopt;
        }
        return IPCResponse::success(request.id,
                                    envelope("called " + request.params["name"]->stringValue().value()));
    });
    app.start();

    auto mcp = session();
    mcp->call(1, "initialize", initializeParams("2025-03-26", "Codex"));
    // The number is the largest a 64-bit unsigned integer holds. Passed through a double it would
    // become 18446744073709551616, so the equality below shows that arguments keep their exact
    // value.
    const JSONValue arguments = JSONValue::object({{"cwd", "/tmp/x"}, {"n", 18446744073709551615ull}});
    const JSONValue answer =
        mcp->call(2, "tools/call", JSONValue::object({{"name", "why"}, {"arguments", arguments}}));
    EXPECT_EQ(answer, JSONValue::object({{"jsonrpc", "2.0"}, {"id", 2}, {"result", envelope("called why")}}));
    // Without arguments the application gets an empty object; names go as they are.
    mcp->call(3, "tools/call", JSONValue::object({{"name", "Status "}}));

    const std::vector<IPCRequest> requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, IPCMethod::mcpCall);
    // The name from the client's handshake, "Codex", is added to each call as "agent".
    EXPECT_EQ(requests[0].params,
              JSONValue::object({{"name", "why"}, {"arguments", arguments}, {"agent", "Codex"}}));
    // The capital and the space at the end are still there: the helper neither tidies a name nor
    // checks it against its own listing, and leaves the verdict to the application.
    EXPECT_EQ(
        requests[1].params,
        JSONValue::object({{"name", "Status "}, {"arguments", JSONValue::object({})}, {"agent", "Codex"}}));
    EXPECT_EQ(mcp->finish(), 0);

    // A client that gave no name sends no agent.
    auto anonymous = session();
    anonymous->call(1, "initialize", initializeParams("2025-06-18", std::nullopt));
    anonymous->call(2, "tools/call", JSONValue::object({{"name", "status"}}));
    // The newest request is the anonymous session's, since the first session has already ended.
    // The member must be absent, not empty.
    EXPECT_FALSE(app.requests().back().params["agent"]);
    EXPECT_EQ(anonymous->finish(), 0);
}

// Two calls are open when the client closes its side. The one that waits for the user can be
// withdrawn and still gets its answer; the other cannot, and the helper must end without it.
TEST_F(McpServerTest, WhenTheInputEndsWaitsAreWithdrawnAndARunningCallIsNotWaitedFor) {
    // An application of the test's own: "wait" waits for the user until its
    // connection asks to withdraw (then it answers as cancelled, as the application
    // does), "run" keeps running and never answers.
    const std::string token = Hashing::randomHex(32);
    test::writeFile(app.support() / "ipc-token", token + "\n");
    std::mutex lock;
    std::condition_variable changed;
    // Keyed by connection, because a withdrawal does not say which call it means; it concerns the
    // one on the connection it arrives on.
    std::map<const IPCConnection*, IPCReply> waiting;
    std::vector<IPCReply> running;
    int withdrawals = 0;
    // Atomic because it is counted and read without the lock.
    std::atomic<int> gone = 0;
    IPCServer server((app.support() / "lirm.sock").string(), token, [&](IPCRequest request, IPCReply reply) {
        std::lock_guard guard(lock);
        if (request.method == IPCMethod::withdraw) {
            ++withdrawals;
            // For the "run" call nothing is found here. Its withdrawal is counted and
            // acknowledged, and the call itself stays unanswered.
            if (auto found = waiting.find(&reply.connection()); found != waiting.end()) {
                // The map keeps the reply but not the request, so the id is written out as 1.
                found->second(IPCResponse::failure(JSONValue(1), IPCErrorBody{403, "Cancelled."}));
                waiting.erase(found);
            }
            reply(IPCResponse::success(request.id, JSONValue::object({})));
            changed.notify_all();
            return;
        }
        const std::string name = request.params["name"].value_or(JSONValue()).stringValue().value_or("");
        reply.connection().whenPeerGone([&] { ++gone; });
        if (name == "wait") {
            waiting.emplace(&reply.connection(), reply);
        } else if (name == "run") {
            // Keeping the reply leaves the call open, as a long-running tool would.
            running.push_back(reply);
        } else {
            reply(IPCResponse::success(request.id, envelope(name)));
        }
        changed.notify_all();
    });
    server.start();

    auto mcp = session();
    mcp->call(1, "initialize", initializeParams("2025-06-18"));
    mcp->request("asks", "tools/call", JSONValue::object({{"name", "wait"}}));
    mcp->request("runs", "tools/call", JSONValue::object({{"name", "run"}}));
    {
        std::unique_lock guard(lock);
        // Both calls must have arrived before the input is closed; otherwise the end could
        // overtake them and there would be nothing to withdraw.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10),
                                     [&] { return waiting.size() == 1 && running.size() == 1; }));
    }
    mcp->closeInput();
    // The waiting call is withdrawn on its own connection and answers as the
    // application says; the running one gets no answer, as the session ends without it.
    const JSONValue withdrawn = mcp->next();
    EXPECT_EQ(withdrawn["id"], JSONValue("asks"));
    const JSONValue result = withdrawn["result"].value_or(JSONValue());
    // The application's failure reaches the client as a result with isError true and the message
    // in it, not as a JSON-RPC error.
    EXPECT_EQ(result["isError"], JSONValue(true)) << withdrawn.compactString();
    EXPECT_NE(result.compactString().find("Cancelled."), std::string::npos) << withdrawn.compactString();
    // An orderly end with exit code 0, although "runs" never got its answer.
    EXPECT_EQ(mcp->finish(), 0);
    EXPECT_EQ(mcp->unread(), "");
    {
        std::lock_guard guard(lock);
        // One for each open call: the helper asks on both connections, and the application decides
        // what can be withdrawn.
        EXPECT_EQ(withdrawals, 2);
        EXPECT_TRUE(waiting.empty());
    }
    // Both connections are closed once the helper has gone. The server may notice that a little
    // later, hence the polling.
    EXPECT_TRUE(test::eventually([&] { return gone.load() == 2; }));
    {
        std::lock_guard guard(lock);
        running.clear();
    }
    server.stop();
}

TEST_F(McpServerTest, ACancelledCallHangsUpItsConnectionAndIsNotAnswered) {
    // An application of the test's own, which notes when the caller's peer goes.
    const std::string token = Hashing::randomHex(32);
    test::writeFile(app.support() / "ipc-token", token + "\n");
    std::mutex lock;
    std::condition_variable changed;
    std::vector<IPCReply> waiting;
    std::atomic<int> gone = 0;
    IPCServer server((app.support() / "lirm.sock").string(), token, [&](IPCRequest request, IPCReply reply) {
        const std::string name = request.params["name"]->stringValue().value_or("");
        // Any other name is answered at once, which lets the test show that the session goes on
        // while "wait" is open.
        if (name != "wait") {
            reply(IPCResponse::success(request.id, envelope(name)));
            return;
        }
        // Counts hang-ups for "wait" calls only, so the connection that "quick" uses and closes
        // does not disturb the number.
        reply.connection().whenPeerGone([&] { ++gone; });
        std::lock_guard guard(lock);
        waiting.push_back(reply);
        changed.notify_all();
    });
    server.start();

    auto mcp = session();
    mcp->call(1, "initialize", initializeParams("2025-06-18"));
    mcp->request(7, "tools/call", JSONValue::object({{"name", "wait"}}));
    {
        std::unique_lock guard(lock);
        // Cancelling before the call has arrived would test something else, so the test waits
        // until the server holds it.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return !waiting.empty(); }));
    }
    // Another id, and a notice without one, cancel nothing.
    mcp->notify("notifications/cancelled", JSONValue::object({{"requestId", 8}}));
    mcp->notify("notifications/cancelled", JSONValue::object({}));
    // Sent after both notices, so when its answer is here they have been read. The call with id 7
    // must still be connected then.
    EXPECT_EQ(mcp->call(2, "tools/call", JSONValue::object({{"name", "quick"}}))["result"],
              envelope("quick"));
    EXPECT_EQ(gone.load(), 0);

    mcp->notify("notifications/cancelled",
                JSONValue::object({{"requestId", 7}, {"reason", "user stopped it"}}));
    // Hanging up is how the application learns of the cancellation; no withdraw request is needed.
    // The connection closes a moment after the notice, hence the polling.
    EXPECT_TRUE(test::eventually([&] { return gone.load() == 1; }));
    // A late answer goes nowhere; the next line is the ping's.
    {
        std::lock_guard guard(lock);
        // Answers on a connection whose other end is gone. The server must bear that, and the
        // client must not see it.
        waiting.front()(IPCResponse::success(JSONValue(1), envelope("late")));
    }
    EXPECT_EQ(mcp->call(3, "ping", JSONValue::object({}))["result"], JSONValue::object({}));
    EXPECT_EQ(mcp->finish(), 0);
    // With nothing left over, the cancelled call was answered neither with a result nor with an
    // error.
    EXPECT_EQ(mcp->unread(), "");
    server.stop();
}

TEST_F(McpServerTest, WithoutTheApplicationACallIsAToolErrorThatSaysSo) {
    // Nothing listens and LIRM_APP names nothing that could start.
    auto mcp = session();
    mcp->call(1, "initialize", initializeParams("2025-06-18"));
    const JSONValue answer = mcp->call(2, "tools/call", JSONValue::object({{"name", "status"}}));
    // The failure comes as a result with isError true, so the client treats it as the tool's
    // outcome and the session stays usable. The text is taken from IPCError and not repeated here,
    // so the two cannot drift apart.
    EXPECT_EQ(
        answer["result"],
        JSONValue::object({{"content", JSONValue::array({JSONValue::object(
                                           {{"type", "text"}, {"text", IPCError::notRunning().what()}})})},
                           {"isError", true}}));
    // The listing needs no application.
    const JSONValue listing = *mcp->call(3, "tools/list", JSONValue::object({}))["result"];
    EXPECT_EQ(listing["tools"]->arrayValue()->size(), 35u);
    EXPECT_EQ(mcp->finish(), 0);
}

} // namespace
} // namespace lirm
