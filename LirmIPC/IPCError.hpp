#pragma once
// The error of the socket transport, the server's connections and the client.
// what() is the text the helper shows to the user.
#include "LirmCore/Support/Error.hpp"

#include <string>

namespace lirm {

class IPCError : public Error {
public:
    enum class Kind { protocolError, remote, system, notRunning, authFailed, timeout, closed };

    static IPCError protocolError(const std::string& text);
    // An error answer of the application; raised only by the client.
    static IPCError remote(int code, const std::string& message);
    static IPCError system(const std::string& text);
    static IPCError notRunning();
    static IPCError authFailed();
    static IPCError timeout();
    static IPCError closed();

    Kind kind() const { return kind_; }
    // The code of a remote error; 0 for every other kind.
    int code() const { return code_; }
    // The payload text (protocol, remote or system); empty for the other kinds.
    const std::string& detail() const { return detail_; }

    bool operator==(const IPCError& other) const {
        return kind_ == other.kind_ && code_ == other.code_ && detail_ == other.detail_;
    }

private:
    IPCError(Kind kind, int code, std::string detail, const std::string& description);

    Kind kind_;
    int code_;
    std::string detail_;
};

} // namespace lirm
