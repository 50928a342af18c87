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
        if (!startWriter()) {
            // Out of threads: refused like a connection over the cap.
            peerGone();
            closeDescriptor();
            return;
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
    {
        std::lock_guard lock(stateLock_);
        if (!writing_ || shutDown_ || closed_) {
            return;
        }
        if (queuedBytes_ <= options_.maxQueuedBytes) {
            // The writer sleeps only on an empty queue.
            const bool idle = queue_.empty();
            queuedBytes_ += data.size();
            queue_.push_back(std::move(data));
            if (idle) {
                queueChanged_.notify_one();
            }
            return;
        }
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
    {
        std::lock_guard lock(stateLock_);
        writing_ = true;
    }
    try {
        writer_ = std::thread([this] {
            SignalStack spare;
            ::pthread_setname_np(::pthread_self(), "lirm.ipc.write");
            writeQueued();
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(stateLock_);
        writing_ = false;
        return false;
    }
    return true;
}

void IPCConnection::writeQueued() {
    for (;;) {
        std::string data;
        {
            std::unique_lock lock(stateLock_);
            queueChanged_.wait(lock, [this] { return !queue_.empty() || shutDown_ || finishing_; });
            if (shutDown_ || queue_.empty()) {
                writing_ = false;
                queue_.clear();
                queuedBytes_ = 0;
                return;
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
        bool written = true;
        {
            std::lock_guard write(writeLock_);
            try {
                UnixSocket::writeAll(fd_, data);
            } catch (const IPCError&) {
                written = false;
            }
        }
        if (!written) {
            // The send time-out ran out (the peer does not read) or the peer has gone:
            // either way no later answer can reach it.
            cutOff();
        }
    }
}

void IPCConnection::stopWriter() {
    {
        std::lock_guard lock(stateLock_);
        finishing_ = true;
        queueChanged_.notify_all();
    }
    if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) {
        writer_.join();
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
