#pragma once
// The helper's end of the socket protocol: one authenticated connection. Calls are
// made one at a time from one thread; answers are matched to their request by id.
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
    long long write(std::string_view method, const JSONValue& params);

    int fd_;
    std::unique_ptr<LineReader> reader_;
    long long nextId_ = 1;
};

} // namespace lirm
