#pragma once
// One accepted connection of the application's socket, served on a thread of its
// own: the peer must be the application's own user and must send the token line
// within the handshake time-out; then every request line goes to the handler with
// a reply that may be answered later from any thread, so answers can come back in
// any order. An answer with nothing queued before it goes out at once from the
// thread that gives it, but only as far as the socket takes it without waiting; the
// rest, and anything given meanwhile, is queued and written by a writer thread of
// the connection, started the first time it is needed. So no thread that answers
// ever waits for the peer: a peer that stops reading (its write waits longer than
// the send time-out, or its queue grows past the cap) loses its connection and
// stalls nobody else. The connection keeps the ids it has issued to
// its peer (for example the activity entry of an exec plan) so that follow-ups are
// accepted only for what this connection was given.
//
// Connections are shared objects: make them with std::make_shared.
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/LineReader.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lirm {

class IPCConnection;

// The answer to one request. Copies share one answer: the first call queues it,
// later calls are ignored; when the last copy goes unanswered the request stays
// without answer. Safe to call from any thread.
class IPCReply {
public:
    void operator()(const IPCResponse& response) const;
    IPCConnection& connection() const;

private:
    friend class IPCConnection;
    struct State;
    explicit IPCReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Called on the connection's thread for every request; it must not block: long work
// goes elsewhere and answers through the reply.
using IPCHandler = std::function<void(IPCRequest request, IPCReply reply)>;

struct IPCConnectionOptions {
    // How long each read of the token line may wait.
    double handshakeTimeout = 5.0;
    std::size_t lineLimit = LineReader::defaultLimit;
    // How long one write may wait for a peer that does not read before the peer is
    // dropped.
    double sendTimeout = 5.0;
    // Answers already waiting beyond this many bytes drop the peer that does not read
    // them; one answer of any size is always queued behind fewer.
    std::size_t maxQueuedBytes = LineReader::defaultLimit;
    // Shared by the connections of one server; none means no shared limit.
    std::shared_ptr<LineBudget> lineBudget = nullptr;
};

class IPCConnection : public std::enable_shared_from_this<IPCConnection> {
public:
    IPCConnection(int fd, std::string token, IPCHandler handler, IPCConnectionOptions options = {});
    ~IPCConnection();
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;

    // Serves the whole connection on the calling thread (its writer, when needed, on
    // a thread of its own, "lirm.ipc.write"); returns when it has ended and the descriptor is
    // closed. After the peer goes, waits for the answers of requests in flight and
    // writes them (unless the connection was shut down).
    void run();

    // Sends one line (a newline is added), at once or through the writer's queue;
    // never waits for the peer. A connection that is not serving (before the
    // handshake, shut down, closed) drops it; one whose queue is over the cap is shut
    // down.
    void send(std::string_view line);

    // Ends the connection from outside: reads and writes fail at once, run() stops
    // waiting for answers in flight, and every later answer is dropped.
    void shutDown();

    // Records an id issued to this peer; consume() answers true once for it and
    // forgets it. Safe from any thread.
    void remember(const std::string& id);
    bool consume(const std::string& id);

    // Runs the callback once when the peer has gone (it hung up, stopped reading, or
    // shutDown() was called), before the answers still in flight are awaited; a
    // callback registered after that runs at once. Requests the peer waits for
    // (approvals, secret prompts) are withdrawn from here. Called on the
    // connection's thread, the registering thread or the caller of shutDown(); must
    // not block.
    void whenPeerGone(std::function<void()> callback);

    // The peer's process id as the kernel reported it when the connection was
    // accepted (SO_PEERCRED); 0 when unknown. Set before any request is handed on.
    int peerPid() const { return peerPid_; }

private:
    friend class IPCReply;
    bool peerIsOwnUser();
    bool authenticate(LineReader& reader);
    void serve(LineReader& reader);
    void dispatch(IPCRequest request);
    void countOut();
    void writeNow(std::string_view line);
    bool startWriter(); // under stateLock_
    void writeQueued();
    void stopWriter();
    void cutOff(); // shutDown() without reporting the peer gone
    void closeDescriptor();

    int fd_;
    int peerPid_ = 0;
    std::string token_;
    IPCHandler handler_;
    IPCConnectionOptions options_;

    // Held for the whole write of one line, and by a line's first part while its
    // rest is queued, so that lines never interleave; taken before stateLock_.
    std::mutex writeLock_;

    std::mutex stateLock_; // guards the fields below
    std::condition_variable drained_;
    std::condition_variable queueChanged_;
    std::thread writer_; // started on the first line that must wait, joined by run()
    bool writerStarted_ = false;
    int inFlight_ = 0;
    bool shutDown_ = false;
    bool closed_ = false;
    bool serving_ = false;   // lines are taken: from the handshake until the end
    bool finishing_ = false; // the writer ends once the queue is empty
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;

    std::mutex issuedLock_;
    std::set<std::string> issued_;

    void peerGone();
    std::mutex goneLock_;
    bool gone_ = false;
    std::vector<std::function<void()>> goneCallbacks_;
};

} // namespace lirm
