#include "App/Requests/RequestRouter.hpp"

#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/ActivityWriter.hpp"
#include "App/Requests/BindOperation.hpp"
#include "App/Requests/ExecPreparation.hpp"
#include "App/Requests/HelperAnswers.hpp"
#include "App/Requests/KeptSecrets.hpp"
#include "App/Requests/PlanSnapshot.hpp"
#include "App/Requests/SessionAnswers.hpp"
#include "App/Requests/SpareThread.hpp"
#include "App/Requests/StatusAnswers.hpp"
#include "LirmCore/Env/EnvScanner.hpp"
#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/KnownAncestors.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmIPC/IPCRecords.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <unistd.h>

namespace lirm {

namespace {

// A text parameter exists only as a JSON string under its key of an object.
std::optional<std::string> textParameter(const JSONValue& params, std::string_view key) {
    const std::optional<JSONValue> value = params[key];
    return value ? value->stringValue() : std::nullopt;
}

std::string requiredText(const JSONValue& params, std::string_view key, const char* missing) {
    std::optional<std::string> value = textParameter(params, key);
    if (!value) {
        throw ServiceError::invalid(missing);
    }
    return std::move(*value);
}

JSONValue textAnswer(std::string text) {
    return JSONValue(JSONValue::Object{{"text", JSONValue(std::move(text))}});
}

bool startsAtHome(std::string_view path) {
    return path == "~" || path.starts_with("~/");
}

int codeFor(ServiceError::Kind kind) {
    switch (kind) {
    case ServiceError::Kind::invalid:
        return IPCErrorBody::badRequest;
    case ServiceError::Kind::notFound:
        return IPCErrorBody::notFound;
    case ServiceError::Kind::denied:
    case ServiceError::Kind::cancelled:
        return IPCErrorBody::denied;
    }
    return IPCErrorBody::failed;
}

QCoro::Task<JSONValue> route(AppServices& hub, std::string method, JSONValue params, RequestContext context) {
    if (method == IPCMethod::execPrepare) {
        ExecRequest request = params.decode<ExecRequest>();
        const ExecPlan plan =
            co_await ExecPreparation::prepareExec(hub, std::move(request), std::move(context));
        co_return JSONValue::from(plan);
    }
    if (method == IPCMethod::execFinished) {
        // The connection travels along: only an id this peer was given can be finished.
        ExecPreparation::finishExec(hub, params.decode<ExecFinished>(), context);
        co_return JSONValue(JSONValue::Object{});
    }
    if (method == IPCMethod::mcpCall) {
        std::string name = requiredText(params, "name", "Missing tool name.");
        JSONValue arguments = params["arguments"].value_or(JSONValue(JSONValue::Object{}));
        // A tool call is an agent's, whatever else the request or its peer claims. The
        // name the agent gives is a label for the activity log, never a decision, and it
        // cannot put a line of its own there.
        context.caller = Caller::ai;
        if (const std::optional<std::string> agent = textParameter(params, "agent")) {
            context.agentName = AgentText::escaped(*agent);
        }
        co_return co_await ToolDispatch::callTool(hub, std::move(name), std::move(arguments),
                                                  std::move(context));
    }
    if (method == IPCMethod::sessionUse) {
        co_return SessionAnswers::sessionUse(hub, params.decode<SessionUse>(), context);
    }
    if (method == IPCMethod::sessionGet) {
        co_return SessionAnswers::sessionText(hub, requiredText(params, "session", "Missing session."));
    }
    if (method == IPCMethod::why) {
        const std::optional<std::string> key = textParameter(params, "key");
        const std::optional<std::string> cwd = textParameter(params, "cwd");
        if (!key || !cwd) {
            throw ServiceError::invalid("Missing key or cwd.");
        }
        co_return HelperAnswers::why(hub, *key, *cwd, textParameter(params, "session"));
    }
    if (method == IPCMethod::bind) {
        // Named values: g++ 12 destroys a temporary made inside co_await twice.
        BindRequest request = params.decode<BindRequest>();
        const std::string answer = co_await BindOperation::bind(hub, std::move(request), context);
        co_return textAnswer(answer);
    }
    if (method == IPCMethod::prompt) {
        const std::string cwd = requiredText(params, "cwd", "Missing cwd.");
        const std::optional<std::string> tools = textParameter(params, "tools");
        const std::vector<std::string> only =
            tools ? RequestRouter::promptTools(*tools) : std::vector<std::string>{};
        co_return textAnswer(HelperAnswers::promptText(hub, cwd, textParameter(params, "session"), only));
    }
    if (method == IPCMethod::whereUsed) {
        co_return HelperAnswers::whereUsed(hub, requiredText(params, "ref", "Missing ref."));
    }
    if (method == IPCMethod::scan) {
        std::string path = requiredText(params, "path", "Missing path.");
        const std::optional<JSONValue> flag = params["check_git"];
        const bool checkGit = flag ? flag->boolValue().value_or(true) : true;
        const EnvScanResult result = co_await RequestRouter::scan(hub, std::move(path), checkGit);
        co_return JSONValue(JSONValue::Object{{"text", JSONValue(HelperAnswers::scanText(result))},
                                              {"result", JSONValue::from(result)}});
    }
    if (method == IPCMethod::status) {
        co_return StatusAnswers::statusJSON(hub, StatusProbes::current(hub));
    }
    throw ServiceError::invalid("Unknown method " + method);
}

// What the router keeps for each helper connection while its peer is there: the
// cancellation handle its requests share (cancelled when the peer hangs up, so the
// questions they still wait for are withdrawn from the window) and what the peer's
// process tree says about who is asking, learned once on the connection's thread.
struct PeerState {
    ApprovalCancel cancel;
    std::optional<AgentProcess::Finding> agent;
};

using Inspection = std::optional<AgentProcess::Finding>;

// A look at a peer's process tree, handed to the spare thread.
using PeerLook = SpareJob<Inspection>;

class PeerWatch : public std::enable_shared_from_this<PeerWatch> {
public:
    // Called on the connection's own thread, which alone hands in its requests; with
    // `found`, what inspectAside() found of the peer.
    PeerState stateFor(IPCConnection& connection, std::optional<Inspection> found = std::nullopt) {
        {
            std::lock_guard lock(lock_);
            if (auto found = peers_.find(&connection); found != peers_.end()) {
                return found->second;
            }
        }
        PeerState state;
        if (found) {
            state.agent = std::move(*found);
        } else if (std::shared_ptr<PeerLook> early = takeEarly(connection)) {
            state.agent = early->result();
        } else if (connection.peerPid() > 0) {
            state.agent = inspect(connection.peerPid());
        }
        {
            std::lock_guard lock(lock_);
            peers_.emplace(&connection, state);
        }
        // The entry goes with the peer, before the connection itself can go, so a
        // later connection at the same address never finds it.
        connection.whenPeerGone([watch = weak_from_this(), key = &connection, cancel = state.cancel] {
            cancel.cancel();
            if (auto self = watch.lock()) {
                std::lock_guard lock(self->lock_);
                self->peers_.erase(key);
            }
        });
        return state;
    }

    // Starts reading the peer's process tree on the spare thread as the peer connects,
    // before its token line is read: the helper sends its first request with the token,
    // and the read takes about as long as planning that request. What it finds is taken
    // only by the connection's first request, so only once the token was good; a peer
    // that never shows one costs one read. Connection's thread; never blocks.
    void lookEarly(IPCConnection& connection) {
        std::shared_ptr<PeerLook> look = startLook(connection.peerPid());
        if (!look) {
            return;
        }
        {
            std::lock_guard lock(lock_);
            early_.insert_or_assign(&connection, std::move(look));
        }
        connection.whenPeerGone([watch = weak_from_this(), key = &connection] {
            if (auto self = watch.lock()) {
                std::lock_guard lock(self->lock_);
                self->early_.erase(key);
            }
        });
    }

    // The peer's process tree read on the spare thread while the caller goes on, for a
    // peer not met before: the read started as it connected, else one started now;
    // none when the peer was met, or when that thread is busy with another (the caller
    // then reads it in stateFor, as without it).
    std::shared_ptr<PeerLook> inspectAside(IPCConnection& connection) {
        {
            std::lock_guard lock(lock_);
            if (peers_.contains(&connection)) {
                return nullptr;
            }
        }
        if (std::shared_ptr<PeerLook> early = takeEarly(connection)) {
            return early;
        }
        return startLook(connection.peerPid());
    }

private:
    std::shared_ptr<PeerLook> takeEarly(IPCConnection& connection) {
        std::lock_guard lock(lock_);
        auto found = early_.find(&connection);
        if (found == early_.end()) {
            return nullptr;
        }
        std::shared_ptr<PeerLook> look = std::move(found->second);
        early_.erase(found);
        return look;
    }

    std::shared_ptr<PeerLook> startLook(int pid) {
        if (pid <= 0) {
            return nullptr;
        }
        auto look = std::make_shared<PeerLook>([this, pid] { return inspect(pid); });
        if (!spare_.tryRun([look] { look->runIfFree(); })) {
            return nullptr;
        }
        return look;
    }

    // Reads /proc, so it stays off the main thread; the walk ends at this process,
    // whose own ancestry (and environment) says nothing about the peer's. Helpers
    // come and go below the same few shells and terminals: those are read again
    // only as far as it takes to know they are still the same.
    Inspection inspect(int pid) { return AgentProcess::inspect(pid, static_cast<int>(::getpid()), ancestors_); }

    std::mutex lock_;
    std::map<const IPCConnection*, PeerState> peers_;
    // The reads started as peers connected, until their first request takes them.
    std::map<const IPCConnection*, std::shared_ptr<PeerLook>> early_;
    AgentProcess::KnownAncestors ancestors_;
    // Last, so that it ends (with the inspection it holds) before what that reads.
    SpareThread spare_{"lirm.inspect"};
};

IPCResponse shuttingDownAnswer(const JSONValue& id) {
    return IPCResponse::failure(id,
                                IPCErrorBody{IPCErrorBody::failed, std::string(RequestRouter::shuttingDown)});
}

// Runs on the main thread as a task of its own; the reply goes out when it ends.
QCoro::Task<void> serve(QPointer<AppServices> hub, IPCRequest request, IPCReply reply,
                        RequestContext context) {
    if (!hub) {
        reply(shuttingDownAnswer(request.id));
        co_return;
    }
    // Work for a peer that hung up while this waited in line is dropped before it runs:
    // a flood that is cut off must not keep the application busy for nobody. A report
    // the peer sends as it goes (the end of its command) waits for no answer and counts.
    if (request.method != IPCMethod::execFinished && context.connection && context.connection->peerHungUp()) {
        co_return;
    }
    const IPCResponse response = co_await RequestRouter::handle(*hub, std::move(request), std::move(context));
    reply(response);
}

// An exec request's plan made on the calling thread from the published snapshot, when
// it needs nothing of the main thread's; none leaves it to the main thread, with
// whatever vault confirmation was started in context.kept. Nothing is issued to the
// peer yet (see answerFromSnapshot), so a plan made for a caller the peer turns out
// not to be is dropped without a trace.
std::optional<ExecPreparation::SnapshotPlan> planOnSnapshot(const PlanSnapshots::Board& board,
                                                            const std::shared_ptr<const Vault>& vault,
                                                            const IPCRequest& request, RequestContext& context) {
    const std::shared_ptr<const PlanSnapshot> snapshot = board.current();
    if (!snapshot) {
        return std::nullopt;
    }
    // Read from the values the connection parsed: every shimmed command comes this way,
    // and decode() would write them out as text only to parse that again.
    std::optional<ExecRequest> decoded;
    try {
        decoded = JSONCoding::read<ExecRequest>(request.params.toJSON());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return ExecPreparation::planFromSnapshot(*snapshot, std::move(*decoded), context, vault);
}

// Gives the plan: the peer may now report on its audit id. The log line and the
// activity entry are posted to the main thread, and nobody waits for them.
void answerFromSnapshot(const QPointer<AppServices>& hub, ExecPreparation::SnapshotPlan made,
                        const IPCRequest& request, const IPCReply& reply, const RequestContext& context) {
    if (context.connection) {
        context.connection->remember(made.plan.auditId);
    }
    // Straight from the plan's own JSON, not through its text read back (JSONValue::from).
    // A plan that cannot be written (a value that is not UTF-8) throws here as it threw
    // there, and the connection answers the failure instead of leaving the peer waiting.
    reply.answerOrThrow(IPCResponse::success(request.id, JSONValue::fromJSON(made.plan.toJSON())));
    // Posted once the answer is out, so the main thread's wake-up is not the helper's
    // wait. Still ahead of the helper's report of the exit code: this thread reads that
    // only once this returns, and posts it behind.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [hub, label = RequestRouter::logLabel(request), entry = std::move(made.entry)]() mutable {
            if (!hub) {
                return;
            }
            hub->log("INFO", "call " + label);
            if (entry) {
                ActivityWriter::of(*hub).write(std::move(*entry));
            }
        },
        Qt::QueuedConnection);
}

} // namespace

namespace RequestRouter {

// The handler of either socket: the helper's, or a confined run's that serves ai alone.
IPCHandler handlerFor(AppServices& hub, const std::shared_ptr<PeerWatch>& peers, bool aiOnly,
                      std::optional<std::string> aiAgent);

std::string logLabel(const IPCRequest& request) {
    if (const std::optional<JSONValue> name = request.params["name"]) {
        if (const std::optional<std::string> text = name->stringValue()) {
            return request.method + " " + *text;
        }
        return request.method;
    }
    if (const std::optional<std::string> tool = textParameter(request.params, "tool")) {
        return request.method + " " + *tool;
    }
    return request.method;
}

std::vector<std::string> promptTools(std::string_view tools) {
    std::vector<std::string> only;
    std::size_t start = 0;
    while (start <= tools.size()) {
        std::size_t end = tools.find(',', start);
        if (end == std::string_view::npos) {
            end = tools.size();
        }
        std::string_view piece = tools.substr(start, end - start);
        if (!piece.empty()) {
            const std::size_t first = piece.find_first_not_of(" \t");
            const std::size_t last = piece.find_last_not_of(" \t");
            only.emplace_back(first == std::string_view::npos ? std::string_view()
                                                              : piece.substr(first, last - first + 1));
        }
        start = end + 1;
    }
    return only;
}

QCoro::Task<EnvScanResult> scan(AppServices& hub, std::string path, bool checkGit) {
    // The application's own working folder means nothing to the asker.
    if (!path.starts_with('/') && !startsAtHome(path)) {
        throw ServiceError::invalid("The folder to scan must be an absolute path.");
    }
    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : hub.model().platforms()) {
        manifests.push_back(platform.manifest);
    }
    EnvScanner scanner(std::move(manifests), scanMaxDepth, scanMaxFiles, checkGit);
    std::string root = LirmPaths::absolute(path, "/");
    co_return co_await runInBackground(
        [](const EnvScanner& walker, const std::string& folder) { return walker.scan(folder); },
        std::move(scanner), std::move(root));
}

QCoro::Task<IPCResponse> handle(AppServices& hub, IPCRequest request, RequestContext context) {
    const std::string label = logLabel(request);
    hub.log("INFO", "call " + label);
    std::optional<IPCErrorBody> failure;
    bool serviceError = false;
    JSONValue value;
    try {
        value = co_await route(hub, request.method, request.params, std::move(context));
    } catch (const ServiceError& error) {
        failure = IPCErrorBody{codeFor(error.kind()), error.what()};
        serviceError = true;
    } catch (const std::exception& error) {
        failure = IPCErrorBody{IPCErrorBody::failed, error.what()};
    } catch (...) {
        failure = IPCErrorBody{IPCErrorBody::failed, "The request failed for an unknown reason."};
    }
    if (!failure) {
        co_return IPCResponse::success(std::move(request.id), std::move(value));
    }
    hub.log(serviceError ? "WARN" : "ERROR", "call " + label + " failed: " + failure->message);
    co_return IPCResponse::failure(std::move(request.id), std::move(*failure));
}

Serving serving(AppServices& hub) {
    auto peers = std::make_shared<PeerWatch>();
    Serving road;
    road.handler = handlerFor(hub, peers, false, std::nullopt);
    road.options.onPeer = [peers](IPCConnection& connection) { peers->lookEarly(connection); };
    return road;
}

IPCHandler aiOnlyHandler(AppServices& hub, std::optional<std::string> agentName) {
    return handlerFor(hub, std::make_shared<PeerWatch>(), true, std::move(agentName));
}

IPCHandler handlerFor(AppServices& hub, const std::shared_ptr<PeerWatch>& peers, bool aiOnly,
                      std::optional<std::string> aiAgent) {
    QPointer<AppServices> weak(&hub);
    // The hub's vault is given once, when the hub is made; prepareExec still ignores a
    // confirmation asked of any other vault.
    std::shared_ptr<const Vault> vault = hub.model().sharedVault();
    std::shared_ptr<const PlanSnapshots::Board> board = PlanSnapshots::of(hub).board();
    return [weak, peers, vault, board, aiOnly, aiAgent](IPCRequest request, IPCReply reply) {
        QCoreApplication* application = QCoreApplication::instance();
        if (application == nullptr) {
            reply(shuttingDownAnswer(request.id));
            return;
        }
        RequestContext context;
        // A helper's exec request is planned as the peer says it is while its process
        // tree is read beside (the two take about as long); the plan is given only if
        // the tree names no agent, else it is made again for the agent.
        std::shared_ptr<PeerLook> aside;
        if (request.method == IPCMethod::execPrepare && !aiOnly) {
            aside = peers->inspectAside(reply.connection());
        }
        std::optional<ExecPreparation::SnapshotPlan> early;
        if (aside) {
            early = planOnSnapshot(*board, vault, request, context);
        }
        PeerState peer = aside ? peers->stateFor(reply.connection(), aside->result())
                               : peers->stateFor(reply.connection());
        if (request.method == IPCMethod::withdraw) {
            // Here, not behind the requests queued for the main thread: the waits go
            // at once, and the requests that wait for them answer as cancelled.
            peer.cancel.cancel();
            reply(IPCResponse::success(request.id, JSONValue(JSONValue::Object{})));
            return;
        }
        context.connection = reply.connection().shared_from_this();
        context.cancel = peer.cancel;
        // What the peer is outranks what it says: a request under an agent is the agent's.
        if (peer.agent) {
            context.caller = Caller::ai;
            context.agentName = peer.agent->agent;
        }
        if (aiOnly) {
            context.caller = Caller::ai;
            if (!context.agentName) {
                context.agentName = aiAgent;
            }
        }
        if (request.method == IPCMethod::execPrepare) {
            if (context.connection->peerHungUp()) {
                return;
            }
            // Once the caller is known: the snapshot's road serves it as strictly as the
            // main thread. The plan made ahead stands for a peer that is what it said.
            const bool plannedAsIs = aside && !peer.agent;
            if (plannedAsIs && early) {
                answerFromSnapshot(weak, std::move(*early), request, reply, context);
                return;
            }
            if (!plannedAsIs) {
                if (auto made = planOnSnapshot(*board, vault, request, context)) {
                    answerFromSnapshot(weak, std::move(*made), request, reply, context);
                    return;
                }
            }
            // Started once the request is in (here, or by the snapshot's road), so that it
            // covers every change of the keyring before the request was seen; the keyring
            // answers while the request waits for the main thread. A vault that keeps
            // nothing would only answer that, on a thread of its own.
            if (!context.kept && vault && vault->keepsAny()) {
                context.kept = KeptSecrets::confirm(vault);
            }
        }
        // The connection thread only posts; the hub is touched on the main thread alone.
        QMetaObject::invokeMethod(
            application,
            [weak, request = std::move(request), reply, context = std::move(context)]() mutable {
                serve(weak, std::move(request), std::move(reply), std::move(context));
            },
            Qt::QueuedConnection);
    };
}

} // namespace RequestRouter

QCoro::Task<IPCResponse> AppServices::handle(IPCRequest request, RequestContext context) {
    return RequestRouter::handle(*this, std::move(request), std::move(context));
}

} // namespace lirm
