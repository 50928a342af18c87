#pragma once
// The MCP server of `lirm mcp` on two descriptors: JSON-RPC 2.0, one message per
// line in each direction, nothing but those lines on the output (the helper's own
// messages go to standard error). The handshake and the tool listing are answered
// from MCPCatalog; every tool call goes to the application as "mcp.call" on a
// connection and a thread of its own and is answered when it ends, so a call that
// waits for the user holds up nothing else. A cancelled call's connection is shut
// down: that is how the application learns to withdraw what the call waits for.
// A call the application cannot take (not running and not startable, gone, refused)
// is answered as a tool result with isError set and the reason.
//
// run() is called once, from one thread; the calls' threads end before it returns,
// and destroying the server withdraws whatever is still in flight.
#include "LirmCore/Support/JSONValue.hpp"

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
} // namespace JsonRpcError

class McpServer {
public:
    McpServer(int input, int output);
    ~McpServer();
    McpServer(const McpServer&) = delete;
    McpServer& operator=(const McpServer&) = delete;

    // Serves until the input ends, then answers the calls still in flight and
    // returns 0. Input that breaks (a line past the cap) withdraws them without an
    // answer and returns 1.
    int run();

private:
    struct Call;
    struct Worker;

    void handle(std::string_view line);
    void request(const JSONValue& id, const std::string& method, const JSONValue& params);
    void notification(const std::string& method, const JSONValue& params);
    JSONValue initialize(const JSONValue& params);
    void startCall(const JSONValue& id, const JSONValue& params);
    void runCall(JSONValue id, JSONValue params, std::shared_ptr<Call> call);
    void cancel(const JSONValue& requestId);
    void reapWorkers();
    // Joins every call's thread; withdraw first cancels those still in flight.
    void endCalls(bool withdraw);

    void answer(const JSONValue& id, JSONValue result);
    void fail(const JSONValue& id, int code, std::string_view message);
    void writeLine(const std::string& line);

    int input_;
    int output_;
    std::mutex writeLock_; // one whole line at a time on the output
    // Only one call at a time reaches for the application, so a burst of calls to an
    // application that is not running starts it once.
    std::mutex connectLock_;

    std::mutex lock_;                                    // guards everything below
    std::optional<std::string> agent_;                   // clientInfo.name of the handshake
    std::map<std::string, std::shared_ptr<Call>> calls_; // in flight, by the id's JSON text
    std::list<Worker> workers_;
};

} // namespace lirm
