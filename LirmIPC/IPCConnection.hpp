#pragma once
// One accepted connection of the application's socket, served on the calling thread:
// the peer must be the application's own user and must send the token line within
// the handshake time-out; then every request line goes to the handler with a reply
// that may be answered later from any thread, so answers can come back in any order.
// An answer goes out at once from the thread that gives it, but only as far as the
// socket takes it without waiting; the rest, and anything given meanwhile, waits in
// the connection's output and is written by the shared writer (SharedWriter) once
// the socket takes more. So no thread that answers ever waits for the peer: a peer
// that stops reading (its output does not move for the send time-out, or grows past
// the cap) loses its connection and stalls nobody else. The connection keeps the ids
// it has issued to its peer (for example the activity entry of an exec plan) so that
// follow-ups are accepted only for what this connection was given.
//
// Connections are shared objects: make them with std::make_shared.
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/SharedWriter.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class IPCConnection;

// The answer to one request. Copies share one answer: the first call queues it,
// later calls are ignored; when the last copy goes unanswered the request stays
// without answer. Safe to call from any thread.
class IPCReply {
public:
    void operator()(const IPCResponse& response) const;
    // As the call above, except that an answer that cannot be written as JSON throws
    // its JSONError with nothing sent and the request still open, so the caller can
    // answer otherwise.
    void answerOrThrow(const IPCResponse& response) const;
    IPCConnection& connection() const;

private:
    friend class IPCConnection;
    struct State;
    explicit IPCReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Marks the request answered and sends the line (none: nothing), unless it was
    // answered already.
    void give(std::optional<std::string_view> line) const;
    std::shared_ptr<State> state_;
};

// Called on the connection's thread for every request; it must not block: long work
// goes elsewhere and answers through the reply.
using IPCHandler = std::function<void(IPCRequest request, IPCReply reply)>;

struct IPCConnectionOptions {
    // How long the whole token line may take to arrive, however it trickles in.
    double handshakeTimeout = 5.0;
    // The token line is short: a peer that has not shown the token cannot make the
    // connection hold more than this (and one read) for it.
    std::size_t handshakeLineLimit = 4096;
    std::size_t lineLimit = LineReader::defaultLimit;
    // An authenticated connection with nothing in flight, no answer waiting and no id
    // issued to it (a running `lirm exec` holds one until it reports its end) ends after
    // this long without a request, so that idle peers cannot hold connections the
    // user's next command needs (within half that time again). The helper never waits
    // that long between its lines.
    // Zero or less: never.
    double idleTimeout = 60.0;
    // Requests of one connection that may be in flight at once; past that the
    // connection reads no more until one is answered, so a flood waits in its own
    // socket rather than in the application's memory.
    int maxInFlight = 64;
    // How long output may wait without the peer reading any of it before the peer is
    // dropped.
    double sendTimeout = 5.0;
    // Answers already waiting beyond this many bytes drop the peer that does not read
    // them; one answer of any size is always queued behind fewer.
    std::size_t maxQueuedBytes = LineReader::defaultLimit;
    // Shared by the connections of one server; none means no shared limit.
    std::shared_ptr<LineBudget> lineBudget = nullptr;
    // Shared by the connections of one server; none means the connection makes one of
    // its own the first time an answer has to wait.
    std::shared_ptr<SharedWriter> writer = nullptr;
    // Called on the connection's thread once the peer is known to be of this user,
    // before its token line is read: for a look at the peer that its first request will
    // want, started while that line may still be on its way. It must not block, and
    // what it learns must not count before the token has.
    std::function<void(IPCConnection&)> onPeer = nullptr;
};

class IPCConnection : public std::enable_shared_from_this<IPCConnection> {
public:
    IPCConnection(int fd, std::string token, IPCHandler handler, IPCConnectionOptions options = {});
    ~IPCConnection();
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;

    // Serves the whole connection on the calling thread; returns when it has ended and
    // the descriptor is closed. After the peer goes, waits for the answers of requests
    // in flight and for the writer to have written them (unless the connection was
    // shut down, or the peer reads nothing for the send time-out).
    void run();

    // Sends one line (a newline is added), at once or through the shared writer; never
    // waits for the peer. A connection that is not serving (before the handshake, shut
    // down, closed) drops it; one whose waiting output is over the cap is shut down.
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

    // Whether the peer has hung up entirely (or is gone for another reason): a peer
    // that only closed its sending side still reads its answers and is not. Work the
    // peer asked for and that has not started yet need not run. Safe from any thread.
    bool peerHungUp();

private:
    friend class IPCReply;
    friend class SharedWriter;
    enum class Flush { done, more, gone };

    bool peerIsOwnUser();
    bool authenticate(LineReader& reader);
    void serve(LineReader& reader);
    // Waits until another request may be taken in; false when the peer hung up meanwhile
    // or the connection was shut down.
    bool roomForMore();
    std::optional<std::chrono::steady_clock::time_point> idleDeadline();
    bool idleTooLong();
    bool idle(); // under stateLock_
    void dispatch(IPCRequest request);
    void countOut();
    void writeNow(std::string_view line);
    // Writes the bytes (the greeting first, while it waits), or queues them behind what
    // still waits.
    void deliver(std::string data);
    // Sends the greeting if it still waits.
    void releaseGreeting();
    std::shared_ptr<SharedWriter> writer(); // under writeLock_
    // Called by the writer: writes what the socket takes of the waiting output; tells
    // whether some went out, and releases the connection from the writer unless more
    // waits (`more`).
    Flush flushPending(bool& moved);
    void finishWrites();
    void cutOff(); // shutDown() without reporting the peer gone
    void closeDescriptor();

    int fd_;
    int peerPid_ = 0;
    std::string token_;
    IPCHandler handler_;
    IPCConnectionOptions options_;

    // Held for every write to the descriptor and every change of the waiting output,
    // so that lines never interleave; held only as long as a write that never waits
    // for the peer. Taken before stateLock_.
    std::mutex writeLock_;
    std::string out_;          // under writeLock_: bytes not yet written, in order
    std::size_t outStart_ = 0; // under writeLock_: the first of them in out_
    std::string greeting_;     // under writeLock_: the handshake's answer, until it goes first

    std::mutex stateLock_; // guards the fields below
    std::condition_variable drained_;
    int inFlight_ = 0;
    // Since when nothing has been in flight (meaningful while inFlight_ is 0).
    std::chrono::steady_clock::time_point quietSince_ = std::chrono::steady_clock::now();
    bool shutDown_ = false;
    bool closed_ = false;
    bool serving_ = false;    // lines are taken: from the handshake until the end
    bool withWriter_ = false; // the writer holds this connection's waiting output

    std::mutex issuedLock_;
    std::set<std::string> issued_;

    void peerGone();
    std::mutex goneLock_;
    bool gone_ = false;
    std::vector<std::function<void()>> goneCallbacks_;
};

} // namespace lirm
