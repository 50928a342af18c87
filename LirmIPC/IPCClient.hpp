#pragma once
// The helper's end of the socket protocol: one authenticated connection. Calls are
// made one at a time from one thread; answers are matched to their request by id.
// Every line the client writes (the handshake's included) is one write.
// The descriptor closes when the client is destroyed. Failures are IPCError.
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/LineReader.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace lirm {

class IPCClient {
public:
    static constexpr double handshakeTimeout = 5.0;

    // Reads the token file (missing, unreadable or blank: notRunning), connects and
    // performs the handshake (refused: authFailed).
    static IPCClient connect(const std::string& socketPath, const std::string& tokenPath);

    // As connect, but the handshake goes out in one write with the first request
    // (call or send), and the next call reads the handshake's answer before its own,
    // so a short-lived client pays one round trip less. A refused token fails that
    // call with authFailed (closed or timeout as in connect); the application never
    // reads a request behind a refused token.
    static IPCClient open(const std::string& socketPath, const std::string& tokenPath);

    IPCClient(IPCClient&& other) noexcept;
    IPCClient& operator=(IPCClient&& other) noexcept;
    ~IPCClient();

    // Sends one request and waits for the answer with its id. A time-out of 0 or less
    // waits without limit. An error answer is IPCError::remote with its code and message.
    JSONValue call(std::string_view method, const JSONValue& params, double timeout);

    // The same with typed parameters and result (toJSON / fromJSON records); a record
    // that does not convert fails with the coding error (JSONError).
    template <class Result, class Params>
    Result call(std::string_view method, const Params& params, double timeout) {
        return call(method, JSONValue::from(params), timeout).template decode<Result>();
    }

    // Sends one request without waiting; its answer is skipped by a later call.
    void send(std::string_view method, const JSONValue& params);

    int fd() const { return fd_; }

private:
    explicit IPCClient(int fd);
    static IPCClient opened(const std::string& socketPath, const std::string& tokenPath);
    long long write(std::string_view method, const JSONValue& params);
    void readHandshake(double timeout);
    // Called from a handler of a failed write: raises the application's refusal when it
    // sent one, else the failure being handled.
    [[noreturn]] void refusalOrRethrow();

    int fd_;
    std::unique_ptr<LineReader> reader_;
    long long nextId_ = 1;
    // The handshake line not written yet, and whether its answer is still unread.
    std::string handshake_;
    bool handshakeUnread_ = false;
};

} // namespace lirm
