#pragma once
// Newline framing over one blocking descriptor. Lines are found by scanning bytes;
// each byte is scanned once however the line arrives, so reading costs time linear
// in the bytes received. The reader never closes its descriptor and is used by one
// thread at a time.
#include "LirmIPC/LineBudget.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lirm {

class LineReader {
public:
    // The cap every reader of the system uses.
    static constexpr std::size_t defaultLimit = 32'000'000;
    // The most bytes one read asks for.
    static constexpr std::size_t readSize = 65'536;
    // Buffer space a reader holds without asking its budget; it is also given back to
    // the system once a larger buffer has been emptied.
    static constexpr std::size_t ownAllowance = 1'048'576;

    // With a budget, buffer space beyond ownAllowance is taken from it (and given back
    // when the buffer empties or the reader goes).
    explicit LineReader(int fd, std::size_t limit = defaultLimit,
                        std::shared_ptr<LineBudget> budget = nullptr);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its newline (a carriage return before it stays), or
    // absent at the end of the stream; bytes left without a newline at the end come
    // out as the last line. Fails with IPCError: protocolError "Message too large"
    // once more than `limit` bytes wait for a newline before a read, or when the
    // budget cannot cover the space a pending line needs; timeout when the receive
    // time-out runs out, closed on any other read error.
    std::optional<std::string> readLine();

    // Makes each later read wait at most this long for data, as a receive time-out
    // would, without a system call to set one on the descriptor (which must then be a
    // socket); absent: reads wait without limit.
    void setWaitLimit(std::optional<double> seconds) { waitLimit_ = seconds; }
    // Makes every later read fail with timeout once this moment has passed, however
    // the bytes trickle in; absent: no deadline. With a wait limit too, both apply;
    // without one the deadline is looked at before each read, which then waits as long
    // as the descriptor's own receive time-out lets it.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
    // Changes the cap on bytes waiting for a newline (lines already buffered still
    // come out whole).
    void setLimit(std::size_t limit) { limit_ = limit; }

    int fd() const { return fd_; }
    std::size_t limit() const { return limit_; }
    // Bytes received and not yet handed out as lines.
    std::size_t buffered() const { return size_ - start_; }
    // Whether the next readLine() answers from what was received, without a read.
    bool holdsLine() const;

private:
    void reserveForRead();
    ssize_t readSome();
    void releaseLargeBuffer();
    static std::size_t charged(std::size_t capacity);

    int fd_;
    std::size_t limit_;
    std::shared_ptr<LineBudget> budget_;
    // Grown by doubling and never zero-filled: a read costs only the bytes it brings.
    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::size_t start_ = 0;   // first byte not yet handed out
    std::size_t scanned_ = 0; // bytes before this offset are known to hold no newline
    bool ended_ = false;
    std::optional<double> waitLimit_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

} // namespace lirm
