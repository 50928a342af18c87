/*
 * Exercises the IPC transport over real Unix sockets: path limits, file mode and connection errors
 * in temporary folders, then writing and line splitting on connected pairs. In the line tests,
 * bytes enter one end through UnixSocket::writeAll and leave the other through a LineReader.
 * Expected failures come back through ipcErrorOf as IPCError values to compare. Several tests rely
 * on real waiting times, and helper threads are joined before their socket pair goes away.
 */
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include "IPCTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::ipcErrorOf;
using test::TempDir;

// Owns both descriptors, with -1 marking an end as already closed. A test that closes an end by
// hand must store -1, or the destructor would close a number that may by then belong to another
// descriptor.
struct SocketPair {
    int reader = -1;
    int writer = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        reader = fds[0];
        writer = fds[1];
    }
    ~SocketPair() {
        closeWriter();
        if (reader >= 0) {
            ::close(reader);
        }
    }
    // Lets the reader see the end of the stream after the bytes already sent. A repeated call does
    // nothing, so the destructor can call it again.
    void closeWriter() {
        if (writer >= 0) {
            ::close(writer);
            writer = -1;
        }
    }
};

bool closeOnExec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// A path of exactly `bytes` UTF-8 bytes inside the folder.
std::string pathOfLength(const fs::path& dir, std::size_t bytes) {
    std::string base = dir.string() + "/";
    // The subtraction is unsigned, so the folder and its slash must fit in `bytes`. A 30-byte base
    // and 103 give 73 letters.
    return base + std::string(bytes - base.size(), 's');
}

// Linux itself has room for 107 bytes and a terminator, so the refusal at 104 comes from
// UnixSocket.
TEST(UnixSocketTest, PathOf103BytesWorksAnd104Fails) {
    TempDir dir;
    std::string fits = pathOfLength(dir.path(), 103);
    int listener = UnixSocket::listen(fits, 32);
    // The kernel completes the connection in the listen backlog, so connect returns before accept
    // and one thread is enough.
    int client = UnixSocket::connect(fits);
    int server = UnixSocket::accept(listener);
    ASSERT_GE(server, 0);
    for (int fd : {listener, client, server}) {
        EXPECT_TRUE(closeOnExec(fd));
    }
    ::close(server);
    ::close(client);
    ::close(listener);

    std::string tooLong = pathOfLength(dir.path(), 104);
    // The plus turns each lambda into a plain function pointer; two closures of different types
    // could not share this list.
    for (auto attempt : {+[](const std::string& p) { UnixSocket::connect(p); },
                         +[](const std::string& p) { UnixSocket::listen(p, 32); }}) {
        IPCError e = ipcErrorOf([&] { attempt(tooLong); });
        EXPECT_EQ(e.kind(), IPCError::Kind::system);
        EXPECT_EQ(std::string(e.what()), "Socket path too long: " + tooLong);
    }
    EXPECT_FALSE(fs::exists(tooLong));
}

TEST(UnixSocketTest, ListenReplacesAStaleFileWithAPrivateSocket) {
    TempDir dir;
    std::string path = (dir / "lirm.sock").string();
    // Binding to an existing path fails, so listen has to remove this file first. Its 0644 mode
    // differs from the expected 0600, which therefore cannot be a leftover.
    test::writeFile(path, "stale");
    ::chmod(path.c_str(), 0644);
    int listener = UnixSocket::listen(path, 32);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(listener);
}

TEST(UnixSocketTest, ConnectWithoutListenerIsNotRunning) {
    TempDir dir;
    std::string missing = (dir / "none.sock").string();
    std::string orphan = (dir / "orphan.sock").string();
    ::close(UnixSocket::listen(orphan, 32)); // the file stays, nobody listens
    // The system reports these differently, no such file against connection refused, yet both must
    // become the same error.
    for (const std::string& path : {missing, orphan}) {
        IPCError e = ipcErrorOf([&] { UnixSocket::connect(path); });
        EXPECT_EQ(e, IPCError::notRunning()) << path;
        EXPECT_STREQ(e.what(),
                     "The Lirm app is not running and could not be started. Open Lirm, then retry.");
    }
}

TEST(UnixSocketTest, WriteToAVanishedPeerFailsWithoutSignal) {
    SocketPair pair;
    ::close(pair.reader);
    pair.reader = -1;
    // Without MSG_NOSIGNAL the default SIGPIPE action would end the test binary here.
    EXPECT_EQ(ipcErrorOf([&] { UnixSocket::writeAll(pair.writer, "hello\n"); }), IPCError::closed());
    // With nothing to send, even a vanished peer raises no error.
    EXPECT_NO_THROW(UnixSocket::writeAll(pair.writer, ""));
}

TEST(UnixSocketTest, WriteAvailableTakesWhatFitsWithoutWaiting) {
    SocketPair pair;
    const std::string chunk(1 << 20, 'x'); // more than a socket buffer holds
    // Nobody reads from the pair, so the buffer's room bounds the result: a partial write, above 0
    // and below 1,048,576.
    std::size_t first = UnixSocket::writeAvailable(pair.writer, chunk);
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, chunk.size());
    // Full now: nothing more goes in, and the call comes back instead of waiting.
    EXPECT_EQ(UnixSocket::writeAvailable(pair.writer, chunk), 0u);
    EXPECT_EQ(UnixSocket::writeAvailable(pair.writer, ""), 0u);

    ::close(pair.reader);
    pair.reader = -1;
    // A full buffer yields 0, but a vanished peer must throw, so callers can tell waiting from
    // giving up.
    EXPECT_EQ(ipcErrorOf([&] { UnixSocket::writeAvailable(pair.writer, "hello\n"); }), IPCError::closed());
}

TEST(LineReaderTest, SplitsLinesAsTheyArrive) {
    struct Case {
        const char* name;
        std::string sent;
        std::vector<std::string> lines;
    };
    // Only \n ends a line and a carriage return stays in the text, so "\n\na\r\n" gives two empty
    // lines and "a\r".
    const Case cases[] = {
        {"two lines", "one\ntwo\n", {"one", "two"}},
        {"last line without newline", "abc", {"abc"}},
        {"nothing", "", {}},
        {"empty lines and carriage return", "\n\na\r\n", {"", "", "a\r"}},
    };
    for (const Case& c : cases) {
        SocketPair pair;
        // These short texts fit in the socket buffer, so writing and closing first cannot block,
        // and the reads then meet a definite end.
        UnixSocket::writeAll(pair.writer, c.sent);
        pair.closeWriter();
        LineReader reader(pair.reader);
        for (const std::string& expected : c.lines) {
            EXPECT_EQ(reader.readLine(), expected) << c.name;
        }
        // The end is nullopt, distinct from an empty line, and must stay so on a repeated call.
        EXPECT_EQ(reader.readLine(), std::nullopt) << c.name;
        EXPECT_EQ(reader.readLine(), std::nullopt) << c.name << " (after the end)";
    }
}

TEST(LineReaderTest, ASecondBufferedLineNeedsNoRead) {
    SocketPair pair;
    UnixSocket::writeAll(pair.writer, "first\nsecond\n");
    UnixSocket::setReceiveTimeout(pair.reader, 0.2);
    LineReader reader(pair.reader);
    EXPECT_EQ(reader.readLine(), "first");
    // The peer stays silent: a read here would run into the time-out.
    EXPECT_EQ(reader.readLine(), "second");
    EXPECT_EQ(ipcErrorOf([&] { reader.readLine(); }), IPCError::timeout());
}

TEST(LineReaderTest, ClearedTimeoutBlocksAgain) {
    SocketPair pair;
    UnixSocket::setReceiveTimeout(pair.reader, 0.1);
    LineReader reader(pair.reader);
    IPCError e = ipcErrorOf([&] { reader.readLine(); });
    EXPECT_EQ(e, IPCError::timeout());
    EXPECT_STREQ(e.what(), "The Lirm app did not answer in time.");

    UnixSocket::setReceiveTimeout(pair.reader, std::nullopt);
    std::thread late([&] {
        // 300 ms is three times the earlier 0.1 s limit, so a time-out still in force would fire
        // before the line arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        UnixSocket::writeAll(pair.writer, "late\n");
    });
    EXPECT_EQ(reader.readLine(), "late");
    late.join();
}

TEST(LineReaderTest, AWaitLimitBoundsEachReadAsAReceiveTimeoutWould) {
    SocketPair pair;
    LineReader reader(pair.reader);
    reader.setWaitLimit(0.5);
    UnixSocket::writeAll(pair.writer, "ready\n");
    EXPECT_EQ(reader.readLine(), "ready");
    // Pieces closer together than the limit make one line, however long it takes in all.
    std::thread slow([&] {
        // Four gaps of 150 ms make 600 ms, beyond the 0.5 s limit, though each gap is below it.
        // The line passes only if the wait starts anew with each read.
        for (const char* piece : {"s", "l", "o", "w\n"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            UnixSocket::writeAll(pair.writer, piece);
        }
    });
    EXPECT_EQ(reader.readLine(), "slow");
    slow.join();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ipcErrorOf([&] { reader.readLine(); }), IPCError::timeout());
    // Leaves 50 ms of slack below the 500 ms limit for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));

    reader.setWaitLimit(std::nullopt);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        UnixSocket::writeAll(pair.writer, "late\n");
    });
    EXPECT_EQ(reader.readLine(), "late");
    late.join();
}

TEST(LineReaderTest, LimitCountsBytesWaitingForANewline) {
    constexpr std::size_t limit = 10;
    {
        SocketPair pair;
        // Sends 21 bytes against a limit of 10: neither the newline nor bytes of another line may
        // count towards a line's length.
        UnixSocket::writeAll(pair.writer, std::string(limit, 'x') + "\n" + std::string(limit, 'y'));
        pair.closeWriter();
        LineReader reader(pair.reader, limit);
        EXPECT_EQ(reader.readLine(), std::string(limit, 'x'));
        EXPECT_EQ(reader.readLine(), std::string(limit, 'y'));
    }
    // Eleven bytes without a newline must fail either way: with the peer open, instead of waiting
    // for more, and with it closed, instead of passing as a last line.
    for (bool peerCloses : {false, true}) {
        SocketPair pair;
        UnixSocket::writeAll(pair.writer, std::string(limit + 1, 'x'));
        if (peerCloses) {
            pair.closeWriter();
        }
        LineReader reader(pair.reader, limit);
        IPCError e = ipcErrorOf([&] { reader.readLine(); });
        EXPECT_EQ(e, IPCError::protocolError("Message too large"));
        EXPECT_STREQ(e.what(), "IPC protocol error: Message too large");
    }
}

// The real cap, fed the way a large plan arrives: many 64 KiB writes.
TEST(LineReaderTest, ALineOfExactlyTheRealLimitPassesAndOneMoreByteFails) {
    for (std::size_t extra : {0u, 1u}) {
        std::size_t length = LineReader::defaultLimit + extra;
        SocketPair pair;
        // The line outgrows the socket buffer, so writing it from the test's own thread would
        // block with nobody reading.
        std::thread writer([&] {
            std::string piece(65'536, 'p');
            std::size_t sent = 0;
            try {
                while (sent < length) {
                    // Trims the last piece so that the total is exactly `length`; with one byte
                    // left, n is 1.
                    std::size_t n = std::min(piece.size(), length - sent);
                    UnixSocket::writeAll(pair.writer, std::string_view(piece).substr(0, n));
                    sent += n;
                }
                // The oversize case sends no newline, so the extra byte alone has to trigger the
                // error.
                if (extra == 0) {
                    UnixSocket::writeAll(pair.writer, "\nnext\n");
                }
            } catch (const IPCError&) {
                // the reader gave up on the oversize line
            }
            pair.closeWriter();
        });
        LineReader reader(pair.reader);
        if (extra == 0) {
            std::optional<std::string> line = reader.readLine();
            ASSERT_TRUE(line);
            EXPECT_EQ(line->size(), length);
            EXPECT_EQ(line->find_first_not_of('p'), std::string::npos);
            EXPECT_EQ(reader.readLine(), "next");
        } else {
            // The writer may still be blocked on bytes nobody will read. The shutdown that follows
            // makes its write fail, the thread catches the error, and join can return.
            EXPECT_EQ(ipcErrorOf([&] { reader.readLine(); }), IPCError::protocolError("Message too large"));
            ::shutdown(pair.reader, SHUT_RDWR);
        }
        writer.join();
    }
}

} // namespace
} // namespace lirm
