#pragma once
// Blocking UNIX-domain stream sockets shared by the server and the client.
// Every descriptor made here is close-on-exec; writes never raise SIGPIPE.
// Descriptors belong to whoever received them; failures are IPCError.
#include "LirmIPC/IPCError.hpp"

#include <optional>
#include <string>
#include <string_view>

#include <sys/un.h>

namespace lirm::UnixSocket {

// The longest socket path in UTF-8 bytes; one byte more fails with "Socket path too long: ".
inline constexpr std::size_t maxPathBytes = 103;

sockaddr_un address(const std::string& path);

// Client side: a connected descriptor in blocking mode. Nothing listening (or no
// file) is IPCError::notRunning; a path too long or no socket is IPCError::system.
int connect(const std::string& path);

// Server side: replaces any file at the path, binds under the mask 077, makes the
// file 0600 and listens.
int listen(const std::string& path, int backlog);

// Accepts one connection on a listening descriptor (close-on-exec); -1 with errno set on failure.
int accept(int listeningFd);

// An absent, zero or negative value clears the time-out.
void setReceiveTimeout(int fd, std::optional<double> seconds);

// The longest a write may wait for a peer that does not read; then writeAll fails with
// IPCError::closed. An absent, zero or negative value clears the time-out.
void setSendTimeout(int fd, std::optional<double> seconds);

// Writes every byte, or fails with IPCError::closed.
void writeAll(int fd, std::string_view data);

// Writes what the socket's buffer takes at once, never waiting for the peer; returns
// the number of bytes written (0 when the buffer is full) or fails with
// IPCError::closed.
std::size_t writeAvailable(int fd, std::string_view data);

} // namespace lirm::UnixSocket
