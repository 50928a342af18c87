#include "LirmIPC/IPCConnection.hpp"

#include <poll.h>

#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <atomic>
#include <exception>

#include <sys/socket.h>
#include <unistd.h>

namespace lirm {

struct IPCReply::State {
    std::shared_ptr<IPCConnection> connection;
    std::atomic<bool> answered{false};

    ~State() {
        if (!answered.load()) {
            connection->countOut();
        }
    }
};

void IPCReply::operator()(const IPCResponse& response) const {
    try {
        answerOrThrow(response);
    } catch (const JSONError&) {
        // An answer that cannot be written as JSON (text that is not UTF-8, a number
        // that is not finite) is dropped; the peer's call runs into its own time-out.
        give(std::nullopt);
    }
}

void IPCReply::answerOrThrow(const IPCResponse& response) const {
    give(JSONCoding::encodeString(response.toJSON()));
}

void IPCReply::give(std::optional<std::string_view> line) const {
    if (state_->answered.exchange(true)) {
        return;
    }
    IPCConnection& connection = *state_->connection;
    if (line) {
        connection.send(*line);
    }
    connection.countOut();
}

IPCConnection& IPCReply::connection() const {
    return *state_->connection;
}

IPCConnection::IPCConnection(int fd, std::string token, IPCHandler handler, IPCConnectionOptions options)
    : fd_(fd), token_(std::move(token)), handler_(std::move(handler)), options_(options) {}

IPCConnection::~IPCConnection() {
    closeDescriptor();
}

void IPCConnection::run() {
    if (!peerIsOwnUser()) {
        peerGone();
        closeDescriptor();
        return;
    }
    if (options_.onPeer) {
        try {
            options_.onPeer(*this);
        } catch (const std::exception&) {
            // A look that could not start is taken when the first request needs it.
        }
    }
    {
        // Scoped so that a pending line's buffer, and the shared budget it holds, go
        // before the wait for answers, which may last as long as an approval.
        LineReader reader(fd_, options_.handshakeLineLimit, options_.lineBudget);
        // One deadline for the whole line: a peer that sends a byte now and then must
        // not hold the connection past it.
        if (options_.handshakeTimeout > 0) {
            reader.setWaitLimit(options_.handshakeTimeout);
            reader.setDeadline(std::chrono::steady_clock::now() +
                               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(options_.handshakeTimeout)));
        }
        if (!authenticate(reader)) {
            writeNow(R"({"authenticated":false})");
            peerGone();
            closeDescriptor();
            return;
        }
        {
            std::lock_guard lock(stateLock_);
            serving_ = true;
            quietSince_ = std::chrono::steady_clock::now();
        }
        reader.setWaitLimit(std::nullopt);
        reader.setDeadline(std::nullopt);
        reader.setLimit(options_.lineLimit);
        // Each read waits at most half the idle time, so that an idle peer is let go
        // at most half as late again, while a read still costs one system call.
        if (options_.idleTimeout > 0) {
            UnixSocket::setReceiveTimeout(fd_, options_.idleTimeout / 2);
        }
        constexpr std::string_view greeting = R"({"authenticated":true})";
        if (reader.holdsLine()) {
            // The peer sent its first request with its token, as the helper does: the
            // greeting waits to go out in one write with that request's answer, should
            // this thread give it at once (one wake-up of the peer rather than two). It
            // goes alone as soon as the request is handed on unanswered.
            std::lock_guard write(writeLock_);
            greeting_ = std::string(greeting) + '\n';
        } else {
            send(greeting);
        }
        serve(reader);
        releaseGreeting();
    }

    // Answers of requests in flight still go out; the descriptor is closed only once
    // none can be written any more, so it is never written after the system has
    // handed its number out again. A peer that only closed its sending side still
    // reads its answers; one that hung up entirely is gone, and what it waits for
    // is withdrawn.
    for (;;) {
        {
            std::lock_guard lock(stateLock_);
            if (inFlight_ == 0 || shutDown_) {
                break;
            }
        }
        pollfd watch{fd_, 0, 0};
        if (::poll(&watch, 1, 100) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            peerGone();
            std::unique_lock lock(stateLock_);
            drained_.wait(lock, [this] { return inFlight_ == 0 || shutDown_; });
            break;
        }
    }
    finishWrites();
    peerGone();
    closeDescriptor();
}

void IPCConnection::serve(LineReader& reader) {
    for (;;) {
        if (!roomForMore()) {
            return;
        }
        reader.setDeadline(idleDeadline());
        // Never held while this thread waits for the peer (after a blank line, say).
        if (!reader.holdsLine()) {
            releaseGreeting();
        }
        std::optional<std::string> line;
        try {
            line = reader.readLine();
        } catch (const IPCError& error) {
            // The deadline only says when to look again; a connection that was busy
            // meanwhile has its idle time counted from when it last was.
            if (error.kind() == IPCError::Kind::timeout && !idleTooLong()) {
                continue;
            }
            return;
        }
        if (!line) {
            return;
        }
        if (line->empty()) {
            continue;
        }
        std::optional<IPCRequest> request;
        try {
            request = IPCRequest::fromJSON(JSONCoding::parse(*line));
        } catch (const JSONError&) {
        }
        if (!request) {
            send(JSONCoding::encodeString(
                IPCResponse::failure(JSONValue(), IPCErrorBody{IPCErrorBody::badRequest, "Invalid request"})
                    .toJSON()));
            continue;
        }
        dispatch(std::move(*request));
        releaseGreeting();
    }
}

namespace {

bool hungUp(int fd) {
    pollfd watch{fd, 0, 0};
    return ::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

bool IPCConnection::roomForMore() {
    std::unique_lock lock(stateLock_);
    while (inFlight_ >= options_.maxInFlight && !shutDown_) {
        if (drained_.wait_for(lock, std::chrono::milliseconds(100),
                              [this] { return inFlight_ < options_.maxInFlight || shutDown_; })) {
            break;
        }
        // Not reading, so the end of the stream would go unseen: a peer that hung up
        // is looked for here, and what it still waits for is withdrawn.
        if (hungUp(fd_)) {
            lock.unlock();
            peerGone();
            return false;
        }
    }
    return !shutDown_;
}

bool IPCConnection::idle() {
    if (inFlight_ > 0 || withWriter_) {
        return false;
    }
    std::lock_guard issued(issuedLock_);
    return issued_.empty();
}

std::optional<std::chrono::steady_clock::time_point> IPCConnection::idleDeadline() {
    if (!(options_.idleTimeout > 0)) {
        return std::nullopt;
    }
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.idleTimeout));
    std::lock_guard lock(stateLock_);
    // A busy connection is looked at again a period from now, by when it may be idle.
    return (idle() ? quietSince_ : std::chrono::steady_clock::now()) + period;
}

bool IPCConnection::idleTooLong() {
    if (!(options_.idleTimeout > 0)) {
        return false;
    }
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options_.idleTimeout));
    std::lock_guard lock(stateLock_);
    return idle() && std::chrono::steady_clock::now() >= quietSince_ + period;
}

bool IPCConnection::peerHungUp() {
    {
        std::lock_guard lock(goneLock_);
        if (gone_) {
            return true;
        }
    }
    // Under the lock the descriptor cannot be closed (and its number handed out again)
    // while it is looked at.
    std::lock_guard lock(stateLock_);
    return closed_ || shutDown_ || hungUp(fd_);
}

bool IPCConnection::peerIsOwnUser() {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
        return false;
    }
    peerPid_ = peer.pid;
    return peer.uid == ::geteuid();
}

bool IPCConnection::authenticate(LineReader& reader) {
    std::optional<std::string> line;
    try {
        line = reader.readLine();
    } catch (const IPCError&) {
        return false;
    }
    if (!line) {
        return false;
    }
    try {
        Json hello = JSONCoding::parse(*line);
        if (!hello.is_object()) {
            return false;
        }
        auto auth = hello.find("auth");
        if (auth == hello.end() || !auth->is_string()) {
            return false;
        }
        return Hashing::constantTimeEqual(auth->get_ref<const std::string&>(), token_);
    } catch (const JSONError&) {
        return false;
    }
}

void IPCConnection::dispatch(IPCRequest request) {
    {
        std::lock_guard lock(stateLock_);
        ++inFlight_;
    }
    auto state = std::make_shared<IPCReply::State>();
    state->connection = shared_from_this();
    IPCReply reply(state);
    JSONValue id = request.id;
    try {
        handler_(std::move(request), reply);
    } catch (const std::exception& e) {
        // The handler is meant to answer every failure itself; one that escapes still
        // gets an answer instead of leaving the peer waiting.
        reply(IPCResponse::failure(id, IPCErrorBody{IPCErrorBody::failed, e.what()}));
    }
}

void IPCConnection::countOut() {
    std::lock_guard lock(stateLock_);
    --inFlight_;
    if (inFlight_ == 0) {
        quietSince_ = std::chrono::steady_clock::now();
    }
    if (inFlight_ == 0 || inFlight_ + 1 == options_.maxInFlight) {
        drained_.notify_all();
    }
}

void IPCConnection::send(std::string_view line) {
    std::string data;
    data.reserve(line.size() + 1);
    data.append(line);
    data.push_back('\n');
    deliver(std::move(data));
}

void IPCConnection::releaseGreeting() {
    deliver(std::string());
}

void IPCConnection::deliver(std::string data) {
    // Every write under this lock is one that never waits for the peer, so an
    // answering thread waits here at most for another one's copy into the socket.
    std::lock_guard write(writeLock_);
    if (!greeting_.empty()) {
        data.insert(0, greeting_);
        std::string().swap(greeting_);
    }
    if (data.empty()) {
        return;
    }
    {
        std::lock_guard lock(stateLock_);
        if (!serving_ || shutDown_ || closed_) {
            return;
        }
    }
    const std::size_t waiting = out_.size() - outStart_;
    if (waiting > options_.maxQueuedBytes) {
        // Its earlier answers still wait: the peer does not read them, and its output
        // would grow for as long as it keeps asking. The connection's own thread then
        // reports the peer gone, not the thread that answered.
        cutOff();
        return;
    }
    if (waiting == 0) {
        // With nothing waiting before it the line goes out from this thread, as far as
        // the socket takes it: then no other thread has to wake for it.
        std::size_t written = 0;
        try {
            written = UnixSocket::writeAvailable(fd_, data);
        } catch (const IPCError&) {
            // The peer has gone: no later answer can reach it either.
            cutOff();
            return;
        }
        if (written == data.size()) {
            return;
        }
        // The rest waits where it is: no copy of a large answer under the lock.
        out_ = std::move(data);
        outStart_ = written;
    } else {
        out_.append(data);
    }
    bool handOver = false;
    {
        std::lock_guard lock(stateLock_);
        handOver = !withWriter_;
        withWriter_ = true;
    }
    if (handOver && !writer()->take(shared_from_this())) {
        // Out of threads, the output could never be written: the peer is dropped as
        // one that does not read.
        std::string().swap(out_);
        outStart_ = 0;
        {
            std::lock_guard lock(stateLock_);
            withWriter_ = false;
            drained_.notify_all();
        }
        cutOff();
    }
}

void IPCConnection::writeNow(std::string_view line) {
    std::string data;
    data.reserve(line.size() + 1);
    data.append(line);
    data.push_back('\n');
    std::lock_guard write(writeLock_);
    {
        std::lock_guard lock(stateLock_);
        if (closed_ || shutDown_) {
            return;
        }
    }
    // The one line of a connection that is ending goes into an empty socket; what
    // would not fit is not waited for.
    try {
        UnixSocket::writeAvailable(fd_, data);
    } catch (const IPCError&) {
        // the peer has gone
    }
}

std::shared_ptr<SharedWriter> IPCConnection::writer() {
    if (!options_.writer) {
        options_.writer = std::make_shared<SharedWriter>();
    }
    return options_.writer;
}

IPCConnection::Flush IPCConnection::flushPending(bool& moved) {
    moved = false;
    std::lock_guard write(writeLock_);
    bool gone = false;
    {
        std::lock_guard lock(stateLock_);
        gone = shutDown_ || closed_;
    }
    if (!gone) {
        try {
            const std::size_t written =
                UnixSocket::writeAvailable(fd_, std::string_view(out_).substr(outStart_));
            moved = written > 0;
            outStart_ += written;
            if (outStart_ < out_.size()) {
                // Written bytes are dropped once they are half of the buffer, so every
                // byte is moved a bounded number of times however slowly the peer reads.
                if (outStart_ >= out_.size() - outStart_) {
                    out_.erase(0, outStart_);
                    outStart_ = 0;
                }
                return Flush::more;
            }
        } catch (const IPCError&) {
            // The peer has gone: no later answer can reach it either.
            cutOff();
            gone = true;
        }
    }
    // The memory of a large answer goes with it.
    std::string().swap(out_);
    outStart_ = 0;
    std::lock_guard lock(stateLock_);
    withWriter_ = false;
    drained_.notify_all();
    return gone ? Flush::gone : Flush::done;
}

void IPCConnection::finishWrites() {
    std::unique_lock lock(stateLock_);
    // What waits still goes out; nothing new is taken. The writer lets go within the
    // send time-out of a peer that reads nothing, and at once after shutDown().
    serving_ = false;
    drained_.wait(lock, [this] { return !withWriter_; });
}

void IPCConnection::whenPeerGone(std::function<void()> callback) {
    {
        std::lock_guard lock(goneLock_);
        if (!gone_) {
            goneCallbacks_.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

void IPCConnection::peerGone() {
    std::vector<std::function<void()>> callbacks;
    {
        std::lock_guard lock(goneLock_);
        if (gone_) {
            return;
        }
        gone_ = true;
        callbacks.swap(goneCallbacks_);
    }
    for (auto& callback : callbacks) {
        callback();
    }
}

void IPCConnection::shutDown() {
    cutOff();
    peerGone();
}

void IPCConnection::cutOff() {
    std::lock_guard lock(stateLock_);
    shutDown_ = true;
    if (!closed_) {
        // Wakes a read blocked on this descriptor and fails a blocked write; the
        // descriptor itself stays open until run() closes it.
        ::shutdown(fd_, SHUT_RDWR);
    }
    drained_.notify_all();
}

void IPCConnection::closeDescriptor() {
    // Under the write lock no answer is half-written; once closed_ is set no answer
    // touches the descriptor again.
    std::lock_guard write(writeLock_);
    std::lock_guard lock(stateLock_);
    if (!closed_) {
        closed_ = true;
        ::close(fd_);
    }
}

void IPCConnection::remember(const std::string& id) {
    std::lock_guard lock(issuedLock_);
    issued_.insert(id);
}

bool IPCConnection::consume(const std::string& id) {
    std::lock_guard lock(issuedLock_);
    return issued_.erase(id) > 0;
}

} // namespace lirm
