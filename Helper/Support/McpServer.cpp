/*
 * Serves JSON-RPC messages, one per line: the thread in run reads them and answers everything but
 * tools/call itself, while each accepted tools/call gets a worker thread and its own connection to
 * the application. lock_ guards calls_, workers_, agent_ and the state of each call; version_
 * belongs to the reading thread alone. Answers pass through deliver, which writes them at once or
 * collects them in a batch until release sees its last member finish. When the input ends, open
 * calls are first asked to withdraw and then cut off.
 */
#include "Helper/Support/McpServer.hpp"

#include "Helper/Support/AppConnection.hpp"
#include "LirmCore/MCP/MCPCatalog.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace lirm {

// Shared by the reading thread and the call's worker, and touched only under lock_. The descriptor
// is borrowed from the worker's IPCClient: others may write to it or shut it down, but must not
// close it.
struct McpServer::Call {
    // The connection's descriptor while its request is out; -1 before and after.
    int fd = -1;
    // Once set it stays set. The worker looks at it before connecting, before sending and before
    // answering, so even a late cancel holds the answer back.
    bool cancelled = false;
};

struct McpServer::Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

// Kept alive by the reading thread and by each worker answering into it; whichever of them
// releases it last writes the whole answer.
struct McpServer::Batch {
    // Guards both fields below. Where lock_ is needed too, lock_ is taken first.
    std::mutex lock;
    // The members still to answer, plus one while the batch is being read.
    int pending = 1;
    std::vector<std::string> answers; // each an encoded response object
};

namespace {

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// JSON-RPC ids are strings or numbers; MCP rules out null as well.
bool validId(const JSONValue& id) {
    return id.kind() == JSONValue::Kind::string || id.kind() == JSONValue::Kind::number;
}

bool isObject(const std::optional<JSONValue>& value) {
    return value && value->kind() == JSONValue::Kind::object;
}

std::optional<std::string> textMember(const JSONValue& value, std::string_view key) {
    const std::optional<JSONValue> member = value[key];
    return member ? member->stringValue() : std::nullopt;
}

} // namespace

McpServer::McpServer(int input, int output) : input_(input), output_(output) {}

// Waits for every remaining worker without a time limit, because destroying a std::thread that was
// not joined ends the program.
McpServer::~McpServer() {
    endCalls(true);
}

int McpServer::run() {
    LineReader reader(input_);
    for (;;) {
        std::optional<std::string> line;
        try {
            line = reader.readLine();
        } catch (const std::exception& failure) {
            // A line past the cap cannot be skipped reliably; the session ends, but the
            // client learns why before it does.
            std::fprintf(stderr, "lirm mcp: %s\n", failure.what());
            const auto* broken = dynamic_cast<const IPCError*>(&failure);
            // The id is null because the line was never parsed, so no request can be named.
            if (broken && broken->kind() == IPCError::Kind::protocolError) {
                fail(JSONValue(), JsonRpcError::invalidRequest,
                     "Invalid Request: a message may be at most 32 MB.");
            }
            endCalls(true);
            return 1;
        }
        if (!line) {
            break;
        }
        if (!isBlank(*line)) {
            handle(*line);
        }
        reapWorkers();
    }
    finishCalls();
    return 0;
}

// Ends the session in two stages: open calls get one finishBound to answer after the withdrawal,
// then endCalls shuts down what is left. Its deadline is counted from the end of the first stage,
// so both together wait at most about twice finishBound.
void McpServer::finishCalls() {
    const auto until = std::chrono::steady_clock::now() + finishBound;
    std::unique_lock guard(lock_);
    // The request goes on each call's own connection, where the application knows
    // what that call waits for; a call not sent yet is never sent.
    const std::string withdraw =
        JSONCoding::encodeString(
            IPCRequest{JSONValue(0), std::string(IPCMethod::withdraw), JSONValue()}.toJSON()) +
        "\n";
    for (auto& [key, call] : calls_) {
        // An entry without a descriptor has not been sent yet: runCall clears the descriptor and
        // erases the entry under one hold of lock_, so a finished call is not seen here.
        if (call->fd < 0) {
            call->cancelled = true;
        } else {
            try {
                // Never waits: the connection has carried one request and nothing since.
                UnixSocket::writeAvailable(call->fd, withdraw);
            } catch (const IPCError&) {
                // That connection has ended already; its call is about to answer.
            }
        }
    }
    // The wait lets go of lock_, which the workers need to take their calls out of calls_.
    callsChanged_.wait_until(guard, until, [this] { return calls_.empty(); });
    guard.unlock();
    // A call still reaching for the application (starting it, say) is not waited for.
    settled_ = endCalls(true, until + finishBound);
}

void McpServer::handle(std::string_view line) {
    JSONValue message;
    try {
        message = JSONValue::parse(line);
    } catch (const std::exception&) {
        fail(JSONValue(), JsonRpcError::parseError, "Parse error");
        return;
    }
    // Arrays count as batches only after a handshake that settled on batchVersion. Before it,
    // under another version, or when the array is empty, the message falls through to
    // handleMessage, which refuses it as a single Invalid Request because it is no object.
    if (message.kind() == JSONValue::Kind::array && version_ == batchVersion) {
        const JSONValue::Array members = message.arrayValue().value_or(JSONValue::Array{});
        if (members.size() > maxBatchMembers) {
            fail(JSONValue(), JsonRpcError::invalidRequest,
                 "Invalid Request: a batch may hold at most " + std::to_string(maxBatchMembers) +
                     " messages.");
            return;
        }
        if (!members.empty()) {
            handleBatch(members);
            return;
        }
    }
    handleMessage(message, nullptr);
}

// The reading thread holds one place in pending, so quick workers cannot send the answer while
// members are still being read. With two calls pending goes from 1 to 3; the reader's release and
// the two workers' bring it to 0, and the last of them writes. Answers stand in the order they
// were ready, not in the order of the members.
void McpServer::handleBatch(const JSONValue::Array& members) {
    auto batch = std::make_shared<Batch>();
    for (const JSONValue& member : members) {
        if (member.kind() == JSONValue::Kind::object && textMember(member, "method") == "initialize" &&
            member["id"] && validId(*member["id"])) {
            // The handshake stands alone; a batch only comes after it.
            fail(*member["id"], JsonRpcError::invalidRequest,
                 "Invalid Request: initialize cannot be batched.", batch);
            continue;
        }
        handleMessage(member, batch);
    }
    release(batch);
}

void McpServer::handleMessage(const JSONValue& message, const BatchRef& batch) {
    if (message.kind() != JSONValue::Kind::object) {
        fail(JSONValue(), JsonRpcError::invalidRequest, "Invalid Request", batch);
        return;
    }
    const std::optional<JSONValue> id = message["id"];
    const std::optional<std::string> method = textMember(message, "method");
    if (!message["method"] && (message["result"] || message["error"])) {
        // An answer to a request of ours; this server asks the client nothing.
        return;
    }
    const std::optional<JSONValue> params = message["params"];
    const bool structured =
        !params || params->kind() == JSONValue::Kind::object || params->kind() == JSONValue::Kind::array;
    if (textMember(message, "jsonrpc") != "2.0" || !method || (id && !validId(*id)) || !structured) {
        // An invalid id is not echoed but replaced by null. A malformed message without an id is
        // answered as well; only a well-formed one counts as a notification and stays unanswered.
        fail(id && validId(*id) ? *id : JSONValue(), JsonRpcError::invalidRequest, "Invalid Request", batch);
        return;
    }
    const JSONValue given = params.value_or(JSONValue::object({}));
    if (!id) {
        notification(*method, given);
        return;
    }
    request(*id, *method, given, batch);
}

// Only initialize and ping work before the handshake. Until version_ is set, any other method,
// even an unknown one, gets notInitialized rather than methodNotFound.
void McpServer::request(const JSONValue& id, const std::string& method, const JSONValue& params,
                        const BatchRef& batch) {
    if (method == "initialize") {
        if (params.kind() != JSONValue::Kind::object || !textMember(params, "protocolVersion")) {
            fail(id, JsonRpcError::invalidParams, "Invalid params: initialize needs a protocolVersion.",
                 batch);
            return;
        }
        JSONValue result = initialize(params);
        version_ = result["protocolVersion"]->stringValue();
        answer(id, std::move(result), batch);
    } else if (method == "ping") {
        answer(id, JSONValue::object({}), batch);
    } else if (!version_) {
        fail(id, JsonRpcError::notInitialized, "The session is not initialized.", batch);
    } else if (method == "tools/list") {
        // One page holds every tool, so a cursor never comes back.
        answer(id, JSONValue::object({{"tools", MCPCatalog::toolsJSON()}}), batch);
    } else if (method == "tools/call") {
        startCall(id, params, batch);
    } else {
        fail(id, JsonRpcError::methodNotFound, "Method not found: " + method, batch);
    }
}

void McpServer::notification(const std::string& method, const JSONValue& params) {
    // notifications/initialized and every other notice need nothing from here.
    if (method == "notifications/cancelled") {
        if (const std::optional<JSONValue> requestId = params["requestId"]) {
            cancel(*requestId);
        }
    }
}

// Relies on request having checked that protocolVersion is a text. An unsupported version is not
// an error: the answer names the server's own version instead, and request stores whichever
// version was answered.
JSONValue McpServer::initialize(const JSONValue& params) {
    const std::string asked = *textMember(params, "protocolVersion");
    const bool known = std::find(MCPCatalog::supportedVersions.begin(), MCPCatalog::supportedVersions.end(),
                                 asked) != MCPCatalog::supportedVersions.end();
    if (const std::optional<JSONValue> client = params["clientInfo"]) {
        std::optional<std::string> name = textMember(*client, "name");
        std::lock_guard guard(lock_);
        // A missing or empty name clears the agent of an earlier handshake; without clientInfo the
        // earlier one stays.
        agent_ = name && !name->empty() ? name : std::nullopt;
    }
    return JSONValue::object({
        {"protocolVersion", known ? asked : std::string(MCPCatalog::protocolVersion)},
        {"capabilities", JSONValue::object({{"tools", JSONValue::object({{"listChanged", false}})}})},
        {"serverInfo",
         JSONValue::object({{"name", MCPCatalog::serverName}, {"version", MCPCatalog::serverVersion}})},
        {"instructions", MCPCatalog::instructions},
    });
}

void McpServer::startCall(const JSONValue& id, const JSONValue& params, const BatchRef& batch) {
    const std::optional<JSONValue> arguments = params["arguments"];
    const std::optional<std::string> name = textMember(params, "name");
    if (params.kind() != JSONValue::Kind::object || !name) {
        fail(id, JsonRpcError::invalidParams, "Invalid params: tools/call needs the tool's name.", batch);
        return;
    }
    if (arguments && !isObject(arguments)) {
        fail(id, JsonRpcError::invalidParams, "Invalid params: tools/call arguments must be an object.",
             batch);
        return;
    }
    JSONValue::Object forwarded{{"name", JSONValue(*name)},
                                {"arguments", arguments.value_or(JSONValue::object({}))}};
    auto call = std::make_shared<Call>();
    // The JSON text of the id keeps the number 1 and the string "1" apart, since the string keeps
    // its quotes. cancel and runCall must build the key the same way.
    const std::string key = id.compactString();
    bool taken = false;
    {
        // Held until the worker is in the list. The new thread needs the same lock to take its
        // call out and to mark itself done, so neither can happen before both entries exist.
        std::lock_guard guard(lock_);
        taken = calls_.contains(key);
        if (!taken) {
            if (agent_) {
                forwarded.emplace("agent", JSONValue(*agent_));
            }
            calls_.emplace(key, call);
            if (batch) {
                std::lock_guard member(batch->lock);
                // Matched by the release at the end of runCall; without it the batch would be
                // written before this call has answered.
                ++batch->pending;
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back(Worker{
                std::thread([this, id, forwarded = JSONValue(std::move(forwarded)), call, batch, done] {
                    runCall(id, forwarded, call, batch);
                    std::lock_guard guard(lock_);
                    done->store(true);
                    callsChanged_.notify_all();
                }),
                done});
        }
    }
    if (taken) {
        // The call that already holds the id carries on. The refusal is written after lock_ is
        // released, so a client slow to read does not hold up the workers.
        fail(id, JsonRpcError::invalidRequest, "Invalid Request: that id is in use by a call in flight.",
             batch);
    }
}

void McpServer::runCall(JSONValue id, JSONValue params, std::shared_ptr<Call> call, BatchRef batch) {
    auto cancelled = [&] {
        std::lock_guard guard(lock_);
        return call->cancelled;
    };
    JSONValue result;
    try {
        std::optional<IPCClient> client;
        {
            // Calls connect one at a time, so when the application is not running the first starts
            // it and the next finds it there. The cancel check comes after the wait for this lock,
            // so a call withdrawn in the queue never connects.
            std::lock_guard reaching(connectLock_);
            if (!cancelled()) {
                client.emplace(AppConnection::connect());
            }
        }
        bool sent = false;
        if (client) {
            // Connecting can take seconds, so the flag is read again. Checking it and publishing
            // the descriptor under one lock leaves no gap: a cancel either stops the request here
            // or finds a descriptor to shut down.
            std::lock_guard guard(lock_);
            if (!call->cancelled) {
                call->fd = client->fd();
                sent = true;
            }
        }
        if (sent) {
            result = client->call(IPCMethod::mcpCall, params, HelperTimeouts::mcpCall);
        }
    } catch (const std::exception& failure) {
        // A failure is answered as a tool result carrying its message, not as a JSON-RPC error.
        // After a cancel this result is made too, but dropped below.
        result = MCPCatalog::result(failure.what(), true, std::nullopt);
    }
    bool withdrawn = false;
    {
        // The descriptor is forgotten before the client closes it, so a cancel never
        // shuts down a descriptor that has been reused meanwhile.
        std::lock_guard guard(lock_);
        call->fd = -1;
        withdrawn = call->cancelled;
        // The entry goes before the answer is written, so a client may reuse the id as soon as it
        // has read the answer.
        if (auto found = calls_.find(id.compactString()); found != calls_.end() && found->second == call) {
            calls_.erase(found);
        }
        callsChanged_.notify_all();
    }
    if (!withdrawn) {
        answer(id, std::move(result), batch);
    }
    // A withdrawn call gives up its place too, or the other answers of the batch would never be
    // sent. It must follow answer, which adds to the batch.
    if (batch) {
        release(batch);
    }
}

// An id that is unknown or already finished is ignored. A call that is still connecting has no
// descriptor, so for it the flag alone does the work.
void McpServer::cancel(const JSONValue& requestId) {
    std::lock_guard guard(lock_);
    const auto found = calls_.find(requestId.compactString());
    if (found == calls_.end()) {
        return;
    }
    found->second->cancelled = true;
    if (found->second->fd >= 0) {
        // The call's thread sees its connection end and answers nothing; the
        // application sees its peer go.
        ::shutdown(found->second->fd, SHUT_RDWR);
    }
}

void McpServer::reapWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard guard(lock_);
        for (auto at = workers_.begin(); at != workers_.end();) {
            // Taken before the splice, which moves the node into the other list; stepping on from
            // it afterwards would walk that list instead.
            auto next = std::next(at);
            if (at->done->load()) {
                finished.splice(finished.end(), workers_, at);
            }
            at = next;
        }
    }
    for (Worker& worker : finished) {
        worker.thread.join();
    }
}

// Without a deadline it takes over all workers and joins them, however long they need. With one,
// it joins only those done in time and leaves the others in workers_, still joinable, for a later
// call. Answers whether no worker is left.
bool McpServer::endCalls(bool withdraw, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::list<Worker> all;
    {
        std::unique_lock guard(lock_);
        for (auto& [key, call] : calls_) {
            if (withdraw) {
                call->cancelled = true;
                if (call->fd >= 0) {
                    ::shutdown(call->fd, SHUT_RDWR);
                }
            }
        }
        if (deadline) {
            // Shut down, each call's thread ends at once unless it is still connecting.
            callsChanged_.wait_until(guard, *deadline, [this] {
                return std::all_of(workers_.begin(), workers_.end(),
                                   [](const Worker& worker) { return worker.done->load(); });
            });
            for (auto at = workers_.begin(); at != workers_.end();) {
                auto next = std::next(at);
                if (at->done->load()) {
                    all.splice(all.end(), workers_, at);
                }
                at = next;
            }
        } else {
            all.swap(workers_);
        }
    }
    // Joined without lock_, since a worker that is still running needs that lock to finish.
    for (Worker& worker : all) {
        worker.thread.join();
    }
    std::lock_guard guard(lock_);
    return workers_.empty();
}

void McpServer::answer(const JSONValue& id, JSONValue result, const BatchRef& batch) {
    std::string line;
    try {
        line = JSONCoding::encodeString(
            JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}).toJSON());
    } catch (const std::exception&) {
        // The result could not be encoded, so a fixed one takes its place under the same id; the
        // client still gets an answer to its request.
        line = JSONValue::object({{"jsonrpc", "2.0"},
                                  {"id", id},
                                  {"result", MCPCatalog::result(std::string(MCPCatalog::unencodableResult),
                                                                true, std::nullopt)}})
                   .compactString();
    }
    deliver(std::move(line), batch);
}

void McpServer::fail(const JSONValue& id, int code, std::string_view message, const BatchRef& batch) {
    deliver(JSONValue::object({{"jsonrpc", "2.0"},
                               {"id", id},
                               {"error", JSONValue::object({{"code", code}, {"message", message}})}})
                .compactString(),
            batch);
}

void McpServer::deliver(std::string line, const BatchRef& batch) {
    if (!batch) {
        writeLine(line);
        return;
    }
    std::lock_guard guard(batch->lock);
    batch->answers.push_back(std::move(line));
}

void McpServer::release(const BatchRef& batch) {
    std::string line;
    {
        std::lock_guard guard(batch->lock);
        // Each release gives up one place, and only the one that reaches zero goes on to write.
        if (--batch->pending > 0 || batch->answers.empty()) {
            // A batch of notifications (or of calls all withdrawn) is answered with nothing.
            return;
        }
        line = "[";
        for (std::size_t at = 0; at < batch->answers.size(); ++at) {
            line += (at > 0 ? "," : "") + batch->answers[at];
        }
        line += "]";
        batch->answers.clear();
    }
    // Written after the batch's lock is released, so that lock is not held while the client is
    // slow to read.
    writeLine(line);
}

void McpServer::writeLine(const std::string& line) {
    // Held for the whole line, because a write may take only part of it and another worker's
    // answer could otherwise land in the middle.
    std::lock_guard guard(writeLock_);
    std::string out = line + "\n";
    std::size_t written = 0;
    while (written < out.size()) {
        const ssize_t n = ::write(output_, out.data() + written, out.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // The client has gone; its input ends next and the session with it.
            return;
        }
    }
}

} // namespace lirm
