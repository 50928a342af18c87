#pragma once
// One owned file descriptor, closed when the owner goes. Moves hand it on; close()
// closes at once and answers what close said (0 when fine: Linux has closed the
// descriptor even when close is interrupted, so EINTR counts as closed).
#include <cerrno>
#include <unistd.h>

namespace lirm {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(other.fd_);
            other.fd_ = -1;
        }
        return *this;
    }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    int close() {
        const int result = fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR ? errno : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_ = -1;
};

} // namespace lirm
