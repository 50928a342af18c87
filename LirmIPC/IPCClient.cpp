#include "LirmIPC/IPCClient.hpp"

#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace lirm {

namespace {

// Plain reads, not a file stream: the first stream sets up the C++ locale, a cost
// every start of the helper would pay before it reaches the socket.
std::optional<std::string> readToken(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    constexpr const char* blanks = " \t\n\r\v\f";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

IPCClient::IPCClient(int fd) : fd_(fd), reader_(std::make_unique<LineReader>(fd)) {}

IPCClient::IPCClient(IPCClient&& other) noexcept
    : fd_(other.fd_), reader_(std::move(other.reader_)), nextId_(other.nextId_),
      handshake_(std::move(other.handshake_)), handshakeUnread_(other.handshakeUnread_) {
    other.fd_ = -1;
}

IPCClient& IPCClient::operator=(IPCClient&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        reader_ = std::move(other.reader_);
        nextId_ = other.nextId_;
        handshake_ = std::move(other.handshake_);
        handshakeUnread_ = other.handshakeUnread_;
        other.fd_ = -1;
    }
    return *this;
}

IPCClient::~IPCClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

IPCClient IPCClient::opened(const std::string& socketPath, const std::string& tokenPath) {
    std::optional<std::string> token = readToken(tokenPath);
    if (!token || token->empty()) {
        throw IPCError::notRunning();
    }
    IPCClient client(UnixSocket::connect(socketPath));
    client.handshake_ = JSONCoding::encodeString(Json{{"auth", *token}}) + "\n";
    client.handshakeUnread_ = true;
    return client;
}

IPCClient IPCClient::connect(const std::string& socketPath, const std::string& tokenPath) {
    IPCClient client = opened(socketPath, tokenPath);
    try {
        UnixSocket::writeAll(client.fd_, client.handshake_);
    } catch (const IPCError&) {
        client.refusalOrRethrow();
    }
    client.handshake_.clear();
    client.readHandshake(handshakeTimeout);
    return client;
}

void IPCClient::refusalOrRethrow() {
    // An application that refuses a peer at once (it holds too much already) says why
    // and closes, maybe before the handshake was written: the reason is read, not lost.
    if (handshakeUnread_) {
        try {
            readHandshake(0.2);
        } catch (const IPCError& refusal) {
            if (refusal.kind() == IPCError::Kind::remote) {
                throw;
            }
        }
    }
    throw;
}

IPCClient IPCClient::open(const std::string& socketPath, const std::string& tokenPath) {
    return opened(socketPath, tokenPath);
}

void IPCClient::readHandshake(double timeout) {
    handshakeUnread_ = false;
    UnixSocket::setReceiveTimeout(fd_, timeout);
    std::optional<std::string> line = reader_->readLine();
    if (!line) {
        throw IPCError::closed();
    }
    // The server's own greeting, byte for byte, needs no parser (every helper reads it).
    if (*line == R"({"authenticated":true})") {
        return;
    }
    JSONValue answer;
    try {
        answer = JSONValue::fromJSON(JSONCoding::parse(*line));
    } catch (const JSONError&) {
        throw IPCError::closed();
    }
    std::optional<JSONValue> authenticated = answer["authenticated"];
    // A refusal that says why (this program holds more than its share) is told as the
    // application's own error, not as a wrong token.
    if (authenticated && authenticated->boolValue() != true) {
        if (const std::optional<JSONValue> error = answer["error"]) {
            const std::optional<long long> code = (*error)["code"].value_or(JSONValue()).intValue();
            const std::optional<std::string> message =
                (*error)["message"].value_or(JSONValue()).stringValue();
            if (code && message && !message->empty()) {
                throw IPCError::remote(static_cast<int>(*code), *message);
            }
        }
    }
    if (!authenticated || authenticated->boolValue() != true) {
        throw IPCError::authFailed();
    }
}

long long IPCClient::write(std::string_view method, const JSONValue& params) {
    long long id = nextId_++;
    IPCRequest request{JSONValue(id), std::string(method), params};
    std::string lines = std::move(handshake_);
    handshake_.clear();
    lines += JSONCoding::encodeString(request.toJSON());
    lines += '\n';
    try {
        UnixSocket::writeAll(fd_, lines);
    } catch (const IPCError&) {
        refusalOrRethrow();
    }
    return id;
}

void IPCClient::send(std::string_view method, const JSONValue& params) {
    write(method, params);
}

JSONValue IPCClient::call(std::string_view method, const JSONValue& params, double timeout) {
    long long id = write(method, params);
    const JSONValue expected(id);
    const bool limited = timeout > 0;
    auto deadline = std::chrono::steady_clock::now();
    if (limited) {
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeout));
    }
    if (handshakeUnread_) {
        // Never longer than connect would wait, nor than this call may.
        readHandshake(limited ? std::min(timeout, handshakeTimeout) : handshakeTimeout);
    }
    UnixSocket::setReceiveTimeout(fd_, timeout);

    for (;;) {
        std::optional<std::string> line = reader_->readLine();
        if (!line) {
            throw IPCError::closed();
        }
        std::optional<IPCResponse> response;
        try {
            response = IPCResponse::fromJSON(JSONCoding::parse(*line));
        } catch (const JSONError&) {
            continue;
        }
        if (response->id == expected) {
            if (response->error) {
                throw IPCError::remote(response->error->code, response->error->message);
            }
            return response->result.value_or(JSONValue());
        }
        // A late answer to a request given up earlier: skipped, unless this call's
        // own time has run out meanwhile.
        if (limited && std::chrono::steady_clock::now() > deadline) {
            throw IPCError::timeout();
        }
    }
}

} // namespace lirm
