#include "LirmIPC/UnixSocket.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace lirm::UnixSocket {

namespace {

std::string reason(int error) {
    return std::system_category().message(error);
}

// The descriptor is close-on-exec from its creation, so a child started by another
// thread between socket() and a later fcntl() can never inherit it.
int makeSocket() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw IPCError::system("socket: " + reason(errno));
    }
    return fd;
}

} // namespace

sockaddr_un address(const std::string& path) {
    if (path.size() > maxPathBytes) {
        throw IPCError::system("Socket path too long: " + path);
    }
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return addr;
}

int connect(const std::string& path) {
    sockaddr_un addr = address(path);
    int fd = makeSocket();
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        throw IPCError::notRunning();
    }
    return fd;
}

int listen(const std::string& path, int backlog) {
    // The socket file of an earlier run is in the way of bind; whether it could be
    // removed shows in bind's own error.
    ::unlink(path.c_str());
    sockaddr_un addr = address(path);
    int fd = makeSocket();

    // The mask is process-wide, so the span between setting and restoring it is kept
    // to the bind alone: the file never exists with group or other access.
    mode_t previous = ::umask(077);
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int bindError = errno;
    ::umask(previous);
    if (rc != 0) {
        ::close(fd);
        throw IPCError::system("bind " + path + ": " + reason(bindError));
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd, backlog) != 0) {
        int error = errno;
        ::close(fd);
        throw IPCError::system("listen: " + reason(error));
    }
    return fd;
}

int accept(int listeningFd) {
    return ::accept4(listeningFd, nullptr, nullptr, SOCK_CLOEXEC);
}

namespace {

timeval timeoutValue(std::optional<double> seconds) {
    timeval tv{};
    if (seconds && *seconds > 0 && std::isfinite(*seconds)) {
        double whole = std::trunc(*seconds);
        tv.tv_sec = static_cast<time_t>(whole);
        tv.tv_usec = static_cast<suseconds_t>((*seconds - whole) * 1'000'000.0);
        // A time-out below one microsecond would read as "none" to the system.
        if (tv.tv_sec == 0 && tv.tv_usec == 0) {
            tv.tv_usec = 1;
        }
    }
    return tv;
}

} // namespace

void setReceiveTimeout(int fd, std::optional<double> seconds) {
    timeval tv = timeoutValue(seconds);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void setSendTimeout(int fd, std::optional<double> seconds) {
    timeval tv = timeoutValue(seconds);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void writeAll(int fd, std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        // MSG_NOSIGNAL: a peer that has gone makes this fail with EPIPE instead of
        // ending the whole process with SIGPIPE.
        ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw IPCError::closed();
        }
        written += static_cast<std::size_t>(n);
    }
}

std::size_t writeAvailable(int fd, std::string_view data) {
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::send(fd, data.data() + written, data.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            throw IPCError::closed();
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

} // namespace lirm::UnixSocket
