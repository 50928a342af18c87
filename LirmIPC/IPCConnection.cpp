#include "LirmIPC/IPCConnection.hpp"

#include <poll.h>

#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmIPC/SignalStack.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <atomic>
#include <exception>
#include <system_error>

#include <pthread.h>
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
    if (state_->answered.exchange(true)) {
        return;
    }
    IPCConnection& connection = *state_->connection;
    // An answer that cannot be written as JSON (text that is not UTF-8, a number that
    // is not finite) is dropped; the peer's call runs into its own time-out.
    try {
        connection.send(JSONCoding::encodeString(response.toJSON()));
    } catch (const JSONError&) {
    }
    connection.countOut();
}

IPCConnection& IPCReply::connection() const {
    return *state_->connection;
}

IPCConnection::IPCConnection(int fd, std::string token, IPCHandler handler, IPCConnectionOptions options)
    : fd_(fd), token_(std::move(token)), handler_(std::move(handler)), options_(options) {}

IPCConnection::~IPCConnection() {
    stopWriter();
    closeDescriptor();
}

void IPCConnection::run() {
    if (!peerIsOwnUser()) {
        peerGone();
        closeDescriptor();
        return;
    }
    // Also bounds the handshake's own answer, written from this thread.
    UnixSocket::setSendTimeout(fd_, options_.sendTimeout);
    {
        // Scoped so that a pending line's buffer, and the shared budget it holds, go
        // before the wait for answers, which may last as long as an approval.
        LineReader reader(fd_, options_.lineLimit, options_.lineBudget);
        UnixSocket::setReceiveTimeout(fd_, options_.handshakeTimeout);
        if (!authenticate(reader)) {
            writeNow(R"({"authenticated":false})");
            peerGone();
            closeDescriptor();
            return;
        }
        {
            std::lock_guard lock(stateLock_);
            serving_ = true;
        }
        UnixSocket::setReceiveTimeout(fd_, std::nullopt);
        send(R"({"authenticated":true})");
        serve(reader);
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
    stopWriter();
    peerGone();
    closeDescriptor();
}

void IPCConnection::serve(LineReader& reader) {
    for (;;) {
        std::optional<std::string> line;
        try {
            line = reader.readLine();
        } catch (const IPCError&) {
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
    }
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
    if (--inFlight_ == 0) {
        drained_.notify_all();
    }
}

void IPCConnection::send(std::string_view line) {
    std::string data;
    data.reserve(line.size() + 1);
    data.append(line);
    data.push_back('\n');
    // With nothing waiting before it the line goes out from this thread, as far as
    // the socket takes it without waiting: then no other thread has to wake for it.
    // A line being written elsewhere (the lock is taken) means one may be waiting.
    std::size_t written = 0;
    std::unique_lock write(writeLock_, std::try_to_lock);
    if (write.owns_lock()) {
        bool direct = false;
        {
            std::lock_guard lock(stateLock_);
            if (!serving_ || shutDown_ || closed_) {
                return;
            }
            direct = queue_.empty();
        }
        if (!direct) {
            write.unlock();
        } else {
            try {
                written = UnixSocket::writeAvailable(fd_, data);
            } catch (const IPCError&) {
                // The peer has gone: no later answer can reach it either.
                write.unlock();
                cutOff();
                return;
            }
            if (written == data.size()) {
                return;
            }
            if (written > 0) {
                data.erase(0, written);
            } else {
                write.unlock();
            }
        }
    }
    {
        std::lock_guard lock(stateLock_);
        if (!serving_ || shutDown_ || closed_) {
            return;
        }
        bool queued = false;
        if (written > 0) {
            // The rest of a line already begun goes first; the write lock, still held,
            // keeps the writer from taking the queue until it is there.
            queuedBytes_ += data.size();
            queue_.push_front(std::move(data));
            queued = true;
        } else if (queuedBytes_ <= options_.maxQueuedBytes) {
            queuedBytes_ += data.size();
            queue_.push_back(std::move(data));
            queued = true;
        }
        // Out of threads, the queue could never be written: the peer is dropped as
        // one that does not read.
        if (queued && startWriter()) {
            queueChanged_.notify_one();
            return;
        }
    }
    if (write.owns_lock()) {
        write.unlock();
    }
    // Its earlier answers still wait: the peer does not read them, and its queue
    // would grow for as long as it keeps asking. The connection's own thread then
    // reports the peer gone, not the thread that answered.
    cutOff();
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
    try {
        UnixSocket::writeAll(fd_, data);
    } catch (const IPCError&) {
        // the peer has gone
    }
}

bool IPCConnection::startWriter() {
    if (writerStarted_) {
        return true;
    }
    try {
        writer_ = std::thread([this] {
            SignalStack spare;
            ::pthread_setname_np(::pthread_self(), "lirm.ipc.write");
            writeQueued();
        });
    } catch (const std::system_error&) {
        return false;
    }
    writerStarted_ = true;
    return true;
}

void IPCConnection::writeQueued() {
    for (;;) {
        {
            std::unique_lock lock(stateLock_);
            queueChanged_.wait(lock, [this] { return !queue_.empty() || shutDown_ || finishing_; });
            if (shutDown_ || queue_.empty()) {
                queue_.clear();
                queuedBytes_ = 0;
                return;
            }
        }
        // The write lock first: a line begun by an answering thread puts its rest at
        // the front of the queue before the queue is taken here.
        std::lock_guard write(writeLock_);
        std::string data;
        {
            std::lock_guard lock(stateLock_);
            if (shutDown_ || closed_) {
                queue_.clear();
                queuedBytes_ = 0;
                return;
            }
            if (queue_.empty()) {
                continue;
            }
            // Answers that gathered while the last write ran go out in one write: whole
            // lines, so the peer reads the same stream, for one system call.
            if (queue_.size() == 1) {
                data = std::move(queue_.front());
            } else {
                data.reserve(queuedBytes_);
                for (const std::string& line : queue_) {
                    data += line;
                }
            }
            queue_.clear();
            queuedBytes_ = 0;
        }
        try {
            UnixSocket::writeAll(fd_, data);
        } catch (const IPCError&) {
            // The send time-out ran out (the peer does not read) or the peer has gone:
            // either way no later answer can reach it.
            cutOff();
        }
    }
}

void IPCConnection::stopWriter() {
    std::thread writer;
    {
        std::lock_guard lock(stateLock_);
        // What is queued still goes out; nothing new is taken.
        serving_ = false;
        finishing_ = true;
        queueChanged_.notify_all();
        writer.swap(writer_);
    }
    if (writer.joinable()) {
        if (writer.get_id() == std::this_thread::get_id()) {
            writer.detach();
        } else {
            writer.join();
        }
    }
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
    queueChanged_.notify_all();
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
