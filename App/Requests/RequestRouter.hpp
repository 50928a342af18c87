#pragma once
// The one road of the helper's requests into the hub: handle() writes "call <label>"
// at INFO, dispatches the request by its method name to the hub operation that
// answers it, and turns what that operation returns or throws into the answer:
// ServiceError invalid 400, denied and cancelled 403, notFound 404, anything else 500
// with the error's text; every failure is logged once as "call <label> failed:
// <message>", at WARN for a ServiceError and at ERROR otherwise.
//
// serving()'s handler is what the IPC server calls on its connection threads: it posts the
// request to the main thread, where the request runs as a task of its own, and the
// connection thread goes back to reading at once. An exec request that needs nothing of
// the main thread (ExecPreparation::planFromSnapshot) is answered on the connection's
// thread instead, from the published snapshot of the model; its log line and activity
// entry are posted to the main thread, which nobody waits for. Before the first request of
// a connection is posted or answered, the peer's process and its ancestors are looked at
// (AgentProcess::inspect, up to this application's own process): when they show an AI
// agent, every request of the connection is served as ai, whatever it says. For a first
// exec request that look runs on a spare thread while the connection's thread plans as
// the peer says it is, and that plan is given only when no agent was found; the look
// itself starts as the peer connects, before its token line is read, and counts only
// once the token has. A "withdraw" request cancels what the connection's requests wait
// for from the user there and then. A request whose peer has hung up before it runs is
// dropped unanswered (exec.finished, which the helper sends as it exits, is not).
// The handler holds the hub without owning it; a request that arrives after the hub
// is gone is answered 500 "Lirm is shutting down.".
//
// Paths from the helper are taken as they are, never against the application's own
// working folder: a relative one is refused (400).
//
// Main thread only, except serving()'s handler and hook, which are safe on any thread.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Env/EnvScanResult.hpp"
#include "LirmIPC/IPCConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <QCoro/QCoroTask>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

namespace RequestRouter {

inline constexpr std::string_view shuttingDown = "Lirm is shutting down.";

// How deep and how many env files a scan goes.
inline constexpr int scanMaxDepth = 6;
inline constexpr int scanMaxFiles = 500;

// Never throws. The context tells who asked and on which connection.
QCoro::Task<IPCResponse> handle(AppServices& hub, IPCRequest request, RequestContext context = {});

// The method, followed by a space and the text under "name" of an object's params; else
// by the text under "tool"; else the method alone. A "name" that is not a text leaves
// the method alone, whatever "tool" holds.
std::string logLabel(const IPCRequest& request);

// The tools of a `prompt` request: split at every ",", empty pieces dropped, each piece
// trimmed of spaces and tabs (a piece of blanks stays as an empty text).
std::vector<std::string> promptTools(std::string_view tools);

// The env files under an absolute folder (a leading "~" is the home folder), at most
// scanMaxDepth levels deep and scanMaxFiles files, scanned off the main thread with the
// model's platform manifests. Throws ServiceError::invalid for a relative path.
QCoro::Task<EnvScanResult> scan(AppServices& hub, std::string path, bool checkGit);

// The IPC server's handler for this hub, and the options its connections need: they
// start the look at each peer as it connects (IPCConnectionOptions::onPeer).
struct Serving {
    IPCHandler handler;
    IPCConnectionOptions options;
};
Serving serving(AppServices& hub);

// The handler of a socket that only a confined run of an agent reaches: every request is
// served as ai, whatever it or its peer says, for the agent named (when the peer's own
// ancestry names none).
IPCHandler aiOnlyHandler(AppServices& hub, std::optional<std::string> agentName);

} // namespace RequestRouter

} // namespace lirm
