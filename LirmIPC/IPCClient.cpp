#include "LirmIPC/IPCClient.hpp"

#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

namespace lirm {

namespace {

std::optional<std::string> readToken(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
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
    : fd_(other.fd_), reader_(std::move(other.reader_)), nextId_(other.nextId_) {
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
        other.fd_ = -1;
    }
    return *this;
}

IPCClient::~IPCClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

IPCClient IPCClient::connect(const std::string& socketPath, const std::string& tokenPath) {
    std::optional<std::string> token = readToken(tokenPath);
    if (!token || token->empty()) {
        throw IPCError::notRunning();
    }
    IPCClient client(UnixSocket::connect(socketPath));
    UnixSocket::setReceiveTimeout(client.fd_, handshakeTimeout);
    UnixSocket::writeAll(client.fd_, JSONCoding::encodeString(Json{{"auth", *token}}) + "\n");

    std::optional<std::string> line = client.reader_->readLine();
    if (!line) {
        throw IPCError::closed();
    }
    JSONValue answer;
    try {
        answer = JSONValue::fromJSON(JSONCoding::parse(*line));
    } catch (const JSONError&) {
        throw IPCError::closed();
    }
    std::optional<JSONValue> authenticated = answer["authenticated"];
    if (!authenticated || authenticated->boolValue() != true) {
        throw IPCError::authFailed();
    }
    return client;
}

long long IPCClient::write(std::string_view method, const JSONValue& params) {
    long long id = nextId_++;
    IPCRequest request{JSONValue(id), std::string(method), params};
    UnixSocket::writeAll(fd_, JSONCoding::encodeString(request.toJSON()) + "\n");
    return id;
}

void IPCClient::send(std::string_view method, const JSONValue& params) {
    write(method, params);
}

JSONValue IPCClient::call(std::string_view method, const JSONValue& params, double timeout) {
    long long id = write(method, params);
    const JSONValue expected(id);
    const bool limited = timeout > 0;
    UnixSocket::setReceiveTimeout(fd_, timeout);
    auto deadline = std::chrono::steady_clock::now();
    if (limited) {
        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(timeout));
    }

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
