#pragma once
// The MCP server of `lirm mcp` on two descriptors: JSON-RPC 2.0, one message per
// line in each direction, nothing but those lines on the output (the helper's own
// messages go to standard error). The handshake and the tool listing are answered
// from MCPCatalog; every tool call goes to the application as "mcp.call" on a
// connection and a thread of its own and is answered when it ends, so a call that
// waits for the user holds up nothing else. A cancelled call's connection is shut
// down: that is how the application learns to withdraw what the call waits for.
// A call the application cannot take (not running and not startable, gone, refused)
// is answered as a tool result with isError set and the reason. Each call holds a
// connection of its own, so the application's share per program bounds a session's
// calls in flight, those of a batch included.
//
// Until the handshake only initialize and ping are served. A session that negotiated
// a version with batches gets a batch answered as one array of its members' answers;
// under the other versions a batch is one invalid request.
//
// When the input ends the agent has gone, or said all it will: what the calls wait
// for from the user (approvals, secret sheets, logins) is withdrawn at once, calls
// still running get `finishBound` to answer, and whatever is left then is cut off.
//
// run() is called once, from one thread; the calls' threads end before it returns
// (unless one cannot be stopped, see settled()), and destroying the server withdraws
// whatever is still in flight.
#include "LirmCore/Support/JSONValue.hpp"

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lirm {

namespace JsonRpcError {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
// Server-defined: a request other than initialize or ping before the handshake.
inline constexpr int notInitialized = -32002;
} // namespace JsonRpcError

class McpServer {
public:
    McpServer(int input, int output);
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // How long calls still running when the input ends may take to answer.
    static constexpr std::chrono::milliseconds finishBound{500};
    // Members one batch may hold: their answers are kept until the last one is in,
    // and a listing answer is some 25 kB.
    static constexpr std::size_t maxBatchMembers = 1000;
    // The one protocol version that has JSON-RPC batches.
    static constexpr std::string_view batchVersion = "2025-03-26";

    // Serves until the input ends, then withdraws the calls' waits, answers what
    // finishes within finishBound and returns 0. Input that breaks (a line past the
    // cap) is answered with one error, withdraws every call without an answer and
    // returns 1.
    int run();

    // False when run() returned with a call's thread still reaching for the
    // application (which cannot be interrupted): the process must then end without
    // destroying the server.
    bool settled() const { return settled_; }

private:
    struct Call;
    struct Worker;
    // The answers of one batch, written together once its last member has answered.
    struct Batch;
    using BatchRef = std::shared_ptr<Batch>;

    void handle(std::string_view line);
    void handleBatch(const JSONValue::Array& members);
    void handleMessage(const JSONValue& message, const BatchRef& batch);
    void request(const JSONValue& id, const std::string& method, const JSONValue& params,
                 const BatchRef& batch);
    void notification(const std::string& method, const JSONValue& params);
    JSONValue initialize(const JSONValue& params);
    void startCall(const JSONValue& id, const JSONValue& params, const BatchRef& batch);
    void runCall(JSONValue id, JSONValue params, std::shared_ptr<Call> call, BatchRef batch);
    void cancel(const JSONValue& requestId);
    void reapWorkers();
    // Joins every call's thread; withdraw first cancels those still in flight. With a
    // deadline, threads still running then are left; false when some were.
    bool endCalls(bool withdraw,
                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    // At the end of the input: withdraws what the calls wait for and gives the rest
    // finishBound.
    void finishCalls();

    void answer(const JSONValue& id, JSONValue result, const BatchRef& batch = nullptr);
    void fail(const JSONValue& id, int code, std::string_view message, const BatchRef& batch = nullptr);
    void deliver(std::string line, const BatchRef& batch);
    // One member (or the reading of the batch) is done; the last one writes the array.
    void release(const BatchRef& batch);
    void writeLine(const std::string& line);

    int input_;
    int output_;
    std::mutex writeLock_; // one whole line at a time on the output
    // Only one call at a time reaches for the application, so a burst of calls to an
    // application that is not running starts it once.
    std::mutex connectLock_;
    // The version the handshake settled on; none before it. Read and written only by
    // run()'s thread.
    std::optional<std::string> version_;

    std::mutex lock_;                                    // guards everything below
    std::optional<std::string> agent_;                   // clientInfo.name of the handshake
    std::map<std::string, std::shared_ptr<Call>> calls_; // in flight, by the id's JSON text
    std::list<Worker> workers_;
    std::condition_variable callsChanged_; // a call ended
    bool settled_ = true;
};

} // namespace lirm
