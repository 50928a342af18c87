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
    closeDescriptor();
}

void IPCConnection::run() {
    if (!peerIsOwnUser()) {
        peerGone();
        closeDescriptor();
        return;
    }
    LineReader reader(fd_, options_.lineLimit);
    UnixSocket::setReceiveTimeout(fd_, options_.handshakeTimeout);
    if (!authenticate(reader)) {
        send(R"({"authenticated":false})");
        peerGone();
        closeDescriptor();
        return;
    }
    UnixSocket::setReceiveTimeout(fd_, std::nullopt);
    send(R"({"authenticated":true})");

    for (;;) {
        std::optional<std::string> line;
        try {
            line = reader.readLine();
        } catch (const IPCError&) {
            break;
        }
        if (!line) {
            break;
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
    peerGone();
    closeDescriptor();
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
    std::lock_guard write(writeLock_);
    {
        std::lock_guard lock(stateLock_);
        if (closed_) {
            return;
        }
    }
    try {
        UnixSocket::writeAll(fd_, data);
    } catch (const IPCError&) {
        // the peer has gone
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
    {
        std::lock_guard lock(stateLock_);
        shutDown_ = true;
        if (!closed_) {
            // Wakes a read blocked on this descriptor and fails a blocked write; the
            // descriptor itself stays open until run() closes it.
            ::shutdown(fd_, SHUT_RDWR);
        }
        drained_.notify_all();
    }
    peerGone();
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
