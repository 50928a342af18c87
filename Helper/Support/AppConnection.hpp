#pragma once
// Reaching the application from the helper: the socket and token through LirmPaths,
// the time-outs of each kind of request, starting the application when it is not
// running, and what the helper's environment says about who asks.
#include "LirmCore/Models/Audit.hpp"
#include "LirmIPC/IPCClient.hpp"
#include "LirmIPC/IPCError.hpp"

#include <optional>
#include <string>

namespace lirm {

namespace HelperTimeouts {
// Each is longer than the longest wait of the application behind that request, so
// the application answers (or gives up) first.
inline constexpr double execPrepare = 330; // an approval waits up to 300 s
inline constexpr double mcpCall = 2'160;   // tools wait for approvals, secret sheets and logins
inline constexpr double standard = 30;
// A shell prompt must never hang.
inline constexpr double prompt = 2;
// How long a freshly started application gets to open its socket.
inline constexpr double appStart = 5;
} // namespace HelperTimeouts

namespace AppConnection {

// Connects and authenticates. When nothing answers, starts the application in the
// background and waits up to HelperTimeouts::appStart for it (or for the one
// already starting, when the started one ends at once because another holds the
// support folder); fails with IPCError::notRunning when it still cannot be
// reached. An application that ends with a failure before it answers ends the
// wait at once, after "lirm: The Lirm app could not start: <its own error line>"
// on standard error.
IPCClient connect();

// A connection and the answer to its first request.
struct FirstCall {
    IPCClient client;
    JSONValue answer;
};

// As connect, with the connection's first call sent in the handshake's write, so
// the request does not wait a round trip for the handshake's answer. A handshake
// refused while a freshly started application replaces its token is tried again,
// request and all: the application never saw the refused one.
FirstCall call(std::string_view method, const JSONValue& params, double timeout);

// Connects only when the application is running; never starts it or waits for it.
std::optional<IPCClient> connectIfRunning();
// The same with the first call sent in the handshake's write; none when the
// application is not running.
std::optional<FirstCall> callIfRunning(std::string_view method, const JSONValue& params, double timeout);

} // namespace AppConnection

namespace HelperEnvironment {

// LIRM_AI set (to anything but "" or "0"): every request speaks for an AI agent,
// whatever the subcommand would claim otherwise.
bool forAI();
// The caller an exec request claims: `ai` under forAI(), else the given one.
Caller caller(Caller requested);
// LIRM_SESSION when set and not empty.
std::optional<std::string> session();
// The working folder, absolute. Throws Error when it cannot be read.
std::string workingFolder();

} // namespace HelperEnvironment

} // namespace lirm
