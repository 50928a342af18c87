/*
 * Builds every IPCError through a named factory, each of which fixes the kind, sets a code only
 * for a remote error, and chooses both the text shown to the user and the payload that takes part
 * in comparison.
 */
#include "LirmIPC/IPCError.hpp"

#include <utility>

namespace lirm {

IPCError::IPCError(Kind kind, int code, std::string detail, const std::string& description)
    : Error(description), kind_(kind), code_(code), detail_(std::move(detail)) {}

// Only what() gets the prefix; detail() keeps the bare text, so "bad line" reads "IPC protocol
// error: bad line" to the user.
IPCError IPCError::protocolError(const std::string& text) {
    return IPCError(Kind::protocolError, 0, text, "IPC protocol error: " + text);
}

IPCError IPCError::remote(int code, const std::string& message) {
    return IPCError(Kind::remote, code, message, message);
}

IPCError IPCError::system(const std::string& text) {
    return IPCError(Kind::system, 0, text, text);
}

IPCError IPCError::notRunning() {
    return IPCError(Kind::notRunning, 0, {},
                    "The Lirm app is not running and could not be started. Open Lirm, then retry.");
}

IPCError IPCError::authFailed() {
    return IPCError(Kind::authFailed, 0, {}, "The Lirm app refused the connection (auth token mismatch).");
}

IPCError IPCError::timeout() {
    return IPCError(Kind::timeout, 0, {}, "The Lirm app did not answer in time.");
}

IPCError IPCError::closed() {
    return IPCError(Kind::closed, 0, {}, "The Lirm app closed the connection.");
}

} // namespace lirm
