#pragma once
// The envelopes of the socket protocol: one compact JSON document per line (the
// shared encoder setting), a request carrying an id chosen by the sender, and an
// answer echoing it with either a result or an error body. Also the method names
// and the error codes on the wire.
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm {

namespace IPCMethod {
inline constexpr std::string_view execPrepare = "exec.prepare";
inline constexpr std::string_view execFinished = "exec.finished";
inline constexpr std::string_view mcpCall = "mcp.call";
inline constexpr std::string_view sessionUse = "session.use";
inline constexpr std::string_view sessionGet = "session.get";
inline constexpr std::string_view why = "why";
inline constexpr std::string_view prompt = "prompt";
inline constexpr std::string_view bind = "bind";
inline constexpr std::string_view whereUsed = "where";
inline constexpr std::string_view scan = "scan";
inline constexpr std::string_view status = "status";
// Withdraws what the requests of this connection wait for from the user (approvals,
// secret sheets, login waits), as the peer's hanging up would, while the answers of
// everything else still come; answered at once.
inline constexpr std::string_view withdraw = "withdraw";
} // namespace IPCMethod

struct IPCErrorBody {
    static constexpr int denied = 403;     // denied by policy or by the user, or cancelled
    static constexpr int notFound = 404;   // a named thing does not exist
    static constexpr int badRequest = 400; // an undecodable request, a missing or invalid parameter
    static constexpr int busy = 429;       // the peer holds more than its share of the application
    static constexpr int failed = 500;     // every other failure

    int code = 0;
    std::string message; // a complete sentence for the user

    bool operator==(const IPCErrorBody&) const = default;

    Json toJSON() const;
    static IPCErrorBody fromJSON(const Json& json);
};

struct IPCRequest {
    JSONValue id; // echoed unchanged in the answer; may be null
    std::string method;
    JSONValue params; // may be null

    Json toJSON() const;
    // Fails with JSONError unless the object has id, a text method and params.
    static IPCRequest fromJSON(const Json& json);
};

struct IPCResponse {
    JSONValue id; // the request's id; null for a line that was no valid request
    std::optional<JSONValue> result;
    std::optional<IPCErrorBody> error;

    static IPCResponse success(JSONValue id, JSONValue result);
    static IPCResponse failure(JSONValue id, IPCErrorBody error);

    Json toJSON() const;
    // Neither result nor error stands for the result null.
    static IPCResponse fromJSON(const Json& json);
};

} // namespace lirm
