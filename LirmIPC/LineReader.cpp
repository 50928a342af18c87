#include "LirmIPC/LineReader.hpp"

#include "LirmIPC/IPCError.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lirm {

LineReader::LineReader(int fd, std::size_t limit, std::shared_ptr<LineBudget> budget)
    : fd_(fd), limit_(limit), budget_(std::move(budget)) {}

LineReader::~LineReader() {
    if (budget_) {
        budget_->giveBack(charged(capacity_));
    }
}

std::size_t LineReader::charged(std::size_t capacity) {
    return capacity > ownAllowance ? capacity - ownAllowance : 0;
}

// A buffer grown for one large line would otherwise stay for the life of the
// connection, holding memory and budget that other peers may need.
void LineReader::releaseLargeBuffer() {
    if (capacity_ <= ownAllowance || start_ != size_) {
        return;
    }
    if (budget_) {
        budget_->giveBack(charged(capacity_));
    }
    data_.reset();
    capacity_ = size_ = start_ = scanned_ = 0;
}

void LineReader::reserveForRead() {
    // Handed-out lines are dropped only when they make up at least half of the
    // buffer, so every byte is moved a bounded number of times.
    if (start_ > 0 && start_ >= size_ - start_) {
        std::memmove(data_.get(), data_.get() + start_, size_ - start_);
        size_ -= start_;
        scanned_ -= std::min(scanned_, start_);
        start_ = 0;
    }
    if (capacity_ - size_ >= readSize) {
        return;
    }
    std::size_t capacity = std::max(capacity_ * 2, size_ + readSize);
    const std::size_t more = budget_ ? charged(capacity) - charged(capacity_) : 0;
    // Refused like a line over the limit: this pending line cannot be afforded.
    if (more > 0 && !budget_->take(more)) {
        throw IPCError::protocolError("Message too large");
    }
    std::unique_ptr<char[]> grown;
    try {
        grown.reset(new char[capacity]);
    } catch (...) {
        if (more > 0) {
            budget_->giveBack(more);
        }
        throw;
    }
    if (size_ > 0) {
        std::memcpy(grown.get(), data_.get(), size_);
    }
    data_ = std::move(grown);
    capacity_ = capacity;
}

ssize_t LineReader::readSome() {
    char* into = data_.get() + size_;
    ssize_t n;
    // As for a receive time-out, a limit that is not a positive number is none.
    const bool limited = waitLimit_ && *waitLimit_ > 0 && std::isfinite(*waitLimit_);
    if (!limited) {
        // A deadline alone is looked at before each read, and each read is bounded by
        // the descriptor's own receive time-out: one system call per read, as without one.
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
            errno = EAGAIN;
            return -1;
        }
        do {
            n = ::read(fd_, into, readSize);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    const int perRead = static_cast<int>(std::min(std::ceil(*waitLimit_ * 1000.0), 2'000'000'000.0));
    // Most often the bytes are there already: one call that does not wait, and a poll
    // only when it would have had to.
    for (;;) {
        int limit = perRead;
        if (deadline_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                errno = EAGAIN;
                return -1;
            }
            const int untilDeadline = static_cast<int>(std::min<long long>(left.count(), 2'000'000'000));
            limit = std::min(limit, untilDeadline);
        }
        n = ::recv(fd_, into, readSize, MSG_DONTWAIT);
        if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        pollfd ready{fd_, POLLIN, 0};
        int polled;
        do {
            polled = ::poll(&ready, 1, limit);
        } while (polled < 0 && errno == EINTR);
        if (polled == 0) {
            if (deadline_ && std::chrono::steady_clock::now() < *deadline_ && limit < perRead) {
                // Woken early by the clock's rounding: the deadline decides.
                continue;
            }
            errno = EAGAIN;
            return -1;
        }
        if (polled < 0) {
            return -1;
        }
    }
}

bool LineReader::holdsLine() const {
    return start_ < size_ && std::memchr(data_.get() + start_, '\n', size_ - start_) != nullptr;
}

std::optional<std::string> LineReader::readLine() {
    for (;;) {
        // Only bytes that arrived since the last look are scanned: a 32 MB line that
        // comes in 64 KiB pieces is scanned once, not once per piece.
        std::size_t from = std::max(start_, scanned_);
        if (from < size_) {
            if (const void* hit = std::memchr(data_.get() + from, '\n', size_ - from)) {
                std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - data_.get());
                std::string line(data_.get() + start_, end - start_);
                start_ = scanned_ = end + 1;
                if (start_ == size_) {
                    start_ = scanned_ = size_ = 0;
                    releaseLargeBuffer();
                }
                return line;
            }
        }
        scanned_ = size_;

        if (size_ - start_ > limit_) {
            throw IPCError::protocolError("Message too large");
        }
        if (ended_) {
            return std::nullopt;
        }

        reserveForRead();
        const ssize_t n = readSome();

        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                throw IPCError::timeout();
            }
            throw IPCError::closed();
        }
        if (n == 0) {
            ended_ = true;
            if (start_ == size_) {
                return std::nullopt;
            }
            std::string last(data_.get() + start_, size_ - start_);
            start_ = scanned_ = size_ = 0;
            releaseLargeBuffer();
            return last;
        }
        size_ += static_cast<std::size_t>(n);
    }
}

} // namespace lirm
