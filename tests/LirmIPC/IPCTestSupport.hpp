#pragma once
// Small pieces shared by the socket tests: a raw peer that speaks lines, and a way
// to catch an IPCError.
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace lirm::test {

template <class F> IPCError ipcErrorOf(F&& body) {
    try {
        body();
    } catch (const IPCError& e) {
        return e;
    }
    ADD_FAILURE() << "no IPCError was raised";
    return IPCError::system("none");
}

// One end of a connection that writes and reads raw lines.
class RawPeer {
public:
    explicit RawPeer(int fd, double timeout = 5.0) : fd_(fd), reader_(std::make_unique<LineReader>(fd)) {
        UnixSocket::setReceiveTimeout(fd_, timeout);
    }
    static RawPeer connect(const std::string& path, double timeout = 5.0) {
        return RawPeer(UnixSocket::connect(path), timeout);
    }
    RawPeer(RawPeer&& other) noexcept : fd_(other.fd_), reader_(std::move(other.reader_)) { other.fd_ = -1; }
    ~RawPeer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void write(const std::string& data) { UnixSocket::writeAll(fd_, data); }
    std::optional<std::string> readLine() { return reader_->readLine(); }
    int fd() const { return fd_; }

private:
    int fd_;
    std::unique_ptr<LineReader> reader_;
};

} // namespace lirm::test
