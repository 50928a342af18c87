#include "LirmIPC/IPCServer.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmIPC/IPCClient.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include "IPCTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::ipcErrorOf;
using test::RawPeer;

constexpr std::size_t largeAnswerBytes = 2 * 1024 * 1024;

// Answers "echo" at once with its params; holds "hold" until release() or until a
// later "release" request, so tests can make answers come back out of order.
class Handler {
public:
    IPCHandler function() {
        return [this](IPCRequest request, IPCReply reply) {
            if (request.method == "hold") {
                std::lock_guard lock(mutex_);
                held_.emplace_back(std::move(request), std::move(reply));
                mostHeld_ = std::max(mostHeld_, held_.size());
                heldChanged_.notify_all();
                return;
            }
            if (request.method == "release") {
                reply(IPCResponse::success(request.id, "released"));
                release();
                return;
            }
            if (request.method == "later") {
                std::thread([request, reply] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    reply(IPCResponse::success(request.id, request.params));
                }).detach();
                return;
            }
            if (request.method == "large") {
                // An answer far larger than the socket takes, given once the peer may
                // have stopped sending.
                std::thread([request, reply] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    const std::string text = request.params.stringValue().value_or("");
                    reply(IPCResponse::success(request.id, text + std::string(largeAnswerBytes, 'l')));
                }).detach();
                return;
            }
            if (request.method == "issue") {
                // As an exec plan does: the connection now holds an id for a follow-up.
                reply.connection().remember("entry");
                reply(IPCResponse::success(request.id, request.params));
                return;
            }
            if (request.method == "throw") {
                throw std::runtime_error("Something broke.");
            }
            if (request.method == "slow") {
                // Answered on the connection's own thread, after a while.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                reply(IPCResponse::success(request.id, request.params));
                return;
            }
            reply(IPCResponse::success(request.id, request.params));
        };
    }
    // Waits until this many requests are held: a request written is not yet read.
    bool waitForHeld(std::size_t count) {
        std::unique_lock lock(mutex_);
        return heldChanged_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.size() >= count; });
    }
    // The most requests held at any one time.
    std::size_t mostHeld() {
        std::lock_guard lock(mutex_);
        return mostHeld_;
    }
    void release() {
        std::vector<std::pair<IPCRequest, IPCReply>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& [request, reply] : held) {
            reply(IPCResponse::success(request.id, request.params));
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable heldChanged_;
    std::vector<std::pair<IPCRequest, IPCReply>> held_;
    std::size_t mostHeld_ = 0;
};

class ServerTest : public ::testing::Test {
protected:
    ServerTest() : path((dir / "lirm.sock").string()), token(Hashing::randomHex(32)) {}

    std::unique_ptr<IPCServer> startServer(IPCHandler h, IPCConnectionOptions options = {}) {
        auto s = std::make_unique<IPCServer>(path, token, std::move(h), options);
        s->start();
        return s;
    }
    std::string hello() const { return R"({"auth":")" + token + "\"}\n"; }
    RawPeer authenticated() {
        RawPeer peer = RawPeer::connect(path);
        peer.write(hello());
        EXPECT_EQ(peer.readLine(), R"({"authenticated":true})");
        return peer;
    }

    test::TempDir dir;
    std::string path;
    std::string token;
    Handler handler;
};

TEST_F(ServerTest, HandshakeAcceptsOnlyTheTokenLine) {
    auto server = startServer(handler.function(), {.handshakeTimeout = 5.0, .lineLimit = 200});
    const std::string sameLength(token.size(), 'f');
    struct Case {
        const char* name;
        std::string first;
        bool accepted;
    };
    const Case cases[] = {
        {"right token", hello(), true},
        {"right token, no newline before the end", hello().substr(0, hello().size() - 1), true},
        {"wrong token of the same length", R"({"auth":")" + sameLength + "\"}\n", false},
        {"token with a suffix", R"({"auth":")" + token + "x\"}\n", false},
        {"auth is a number", "{\"auth\":42}\n", false},
        {"no auth member", "{\"token\":\"" + token + "\"}\n", false},
        {"not an object", "[\"" + token + "\"]\n", false},
        {"not JSON", "hello\n", false},
        {"nothing at all", "", false},
        {"line over the limit", std::string(300, 'x'), false},
    };
    for (const Case& c : cases) {
        RawPeer peer = RawPeer::connect(path);
        peer.write(c.first);
        ::shutdown(peer.fd(), SHUT_WR);
        EXPECT_EQ(peer.readLine(), c.accepted ? R"({"authenticated":true})" : R"({"authenticated":false})")
            << c.name;
        EXPECT_EQ(peer.readLine(), std::nullopt) << c.name;
    }
}

// The hook sees each peer once, as it connects: before any byte of its token line has
// come, with the peer's process known. One that throws changes nothing for the peer.
TEST_F(ServerTest, TheConnectHookSeesEachPeerOnceBeforeItsTokenLine) {
    std::mutex lock;
    std::condition_variable seen;
    std::vector<int> peers;
    bool throwing = false;
    IPCConnectionOptions options;
    options.onPeer = [&](IPCConnection& connection) {
        std::lock_guard guard(lock);
        peers.push_back(connection.peerPid());
        seen.notify_all();
        if (throwing) {
            throw std::runtime_error("no look today");
        }
    };
    auto server = startServer(handler.function(), options);
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "a hook that throws" : "a hook that returns");
        {
            std::lock_guard guard(lock);
            throwing = throws;
            peers.clear();
        }
        RawPeer peer = RawPeer::connect(path);
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(seen.wait_for(guard, std::chrono::seconds(10), [&] { return !peers.empty(); }));
            EXPECT_EQ(peers, std::vector<int>{static_cast<int>(::getpid())});
        }
        peer.write(hello() + R"({"id":1,"method":"echo","params":"after the hook"})"
                             "\n");
        EXPECT_EQ(peer.readLine(), R"({"authenticated":true})");
        EXPECT_EQ(peer.readLine(), R"({"id":1,"result":"after the hook"})");
        std::lock_guard guard(lock);
        EXPECT_EQ(peers.size(), 1U);
    }
}

TEST_F(ServerTest, SilentPeerIsTurnedAwayAfterTheHandshakeTimeout) {
    auto server = startServer(handler.function(), {.handshakeTimeout = 0.2});
    RawPeer peer = RawPeer::connect(path);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(peer.readLine(), R"({"authenticated":false})");
    EXPECT_EQ(peer.readLine(), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
}

TEST_F(ServerTest, TheTimeoutEndsWithTheHandshake) {
    auto server = startServer(handler.function(), {.handshakeTimeout = 0.2});
    RawPeer peer = authenticated();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    peer.write(R"({"id":1,"method":"echo","params":"still here"})"
               "\n");
    EXPECT_EQ(peer.readLine(), R"({"id":1,"result":"still here"})");
}

TEST_F(ServerTest, RequestLines) {
    auto server = startServer(handler.function());
    RawPeer peer = RawPeer::connect(path);
    // The token line and the first request in one write.
    peer.write(hello() + R"({"id":"abc","method":"echo","params":{"a/b":1}})"
                         "\n");
    EXPECT_EQ(peer.readLine(), R"({"authenticated":true})");
    EXPECT_EQ(peer.readLine(), R"({"id":"abc","result":{"a/b":1}})");

    struct Case {
        const char* name;
        std::string line;
        std::string answer;
    };
    const std::string invalid = R"({"error":{"code":400,"message":"Invalid request"},"id":null})";
    // 60 KB of brackets: valid JSON whose conversion would recurse 30,000 levels deep.
    const std::string deep = std::string(30'000, '[') + std::string(30'000, ']');
    const Case cases[] = {
        {"null id", R"({"id":null,"method":"echo","params":null})", R"({"id":null,"result":null})"},
        {"not JSON", "not json at all", invalid},
        {"no id", R"({"method":"echo","params":1})", invalid},
        {"no params", R"({"id":2,"method":"echo"})", invalid},
        {"method not a text", R"({"id":3,"method":7,"params":1})", invalid},
        {"handler throws", R"({"id":4,"method":"throw","params":null})",
         R"({"error":{"code":500,"message":"Something broke."},"id":4})"},
        {"valid after the errors", R"({"id":5,"method":"echo","params":[true]})",
         R"({"id":5,"result":[true]})"},
        {"params nested too deeply", R"({"id":6,"method":"echo","params":)" + deep + "}", invalid},
        {"id nested too deeply", R"({"id":)" + deep + R"(,"method":"echo","params":null})", invalid},
        {"still served after them", R"({"id":7,"method":"echo","params":"ok"})", R"({"id":7,"result":"ok"})"},
        // Ids come back exactly as sent, whatever their size.
        {"id above 2^53", R"({"id":9007199254740993,"method":"echo","params":null})",
         R"({"id":9007199254740993,"result":null})"},
        {"largest unsigned id", R"({"id":18446744073709551615,"method":"echo","params":null})",
         R"({"id":18446744073709551615,"result":null})"},
        {"smallest signed id", R"({"id":-9223372036854775808,"method":"echo","params":null})",
         R"({"id":-9223372036854775808,"result":null})"},
        {"fractional id", R"({"id":2.5,"method":"echo","params":null})", R"({"id":2.5,"result":null})"},
    };
    for (const Case& c : cases) {
        peer.write("\n\n" + c.line + "\n"); // blank lines are no requests
        EXPECT_EQ(peer.readLine(), c.answer) << c.name;
    }
}

TEST_F(ServerTest, TheGreetingGoesWithAnAnswerGivenAtOnceAndAloneOtherwise) {
    auto server = startServer(handler.function());
    const auto readable = [](const RawPeer& peer, int milliseconds) {
        pollfd watch{peer.fd(), POLLIN, 0};
        return ::poll(&watch, 1, milliseconds) == 1;
    };
    // Answered by the connection's thread: nothing comes before the answer, and then
    // both lines in order.
    RawPeer atOnce = RawPeer::connect(path);
    atOnce.write(hello() + R"({"id":1,"method":"slow","params":"a"})"
                           "\n");
    EXPECT_FALSE(readable(atOnce, 150));
    EXPECT_EQ(atOnce.readLine(), R"({"authenticated":true})");
    EXPECT_EQ(atOnce.readLine(), R"({"id":1,"result":"a"})");

    // Handed on unanswered: the greeting comes at once, the answer when it is given.
    RawPeer handedOn = RawPeer::connect(path);
    handedOn.write(hello() + R"({"id":1,"method":"hold","params":"b"})"
                             "\n");
    EXPECT_TRUE(readable(handedOn, 5000));
    EXPECT_EQ(handedOn.readLine(), R"({"authenticated":true})");
    ASSERT_TRUE(handler.waitForHeld(1));
    EXPECT_FALSE(readable(handedOn, 50));
    handler.release();
    EXPECT_EQ(handedOn.readLine(), R"({"id":1,"result":"b"})");

    // Answered by another thread before this one is done with the request: still after
    // the greeting.
    RawPeer raced = RawPeer::connect(path);
    raced.write(hello() + R"({"id":1,"method":"later","params":"c"})"
                          "\n");
    EXPECT_EQ(raced.readLine(), R"({"authenticated":true})");
    EXPECT_EQ(raced.readLine(), R"({"id":1,"result":"c"})");

    // Only blank lines after the token: the greeting does not wait for a request.
    RawPeer blank = RawPeer::connect(path);
    blank.write(hello() + "\n\n");
    EXPECT_EQ(blank.readLine(), R"({"authenticated":true})");
}

TEST_F(ServerTest, AnswersComeBackAsTheyAreReady) {
    auto server = startServer(handler.function());
    RawPeer peer = authenticated();
    peer.write(R"({"id":1,"method":"hold","params":"first"})"
               "\n"
               R"({"id":2,"method":"echo","params":"second"})"
               "\n");
    EXPECT_EQ(peer.readLine(), R"({"id":2,"result":"second"})");
    peer.write(R"({"id":3,"method":"release","params":null})"
               "\n");
    std::set<std::string> rest{*peer.readLine(), *peer.readLine()};
    EXPECT_EQ(rest,
              (std::set<std::string>{R"({"id":1,"result":"first"})", R"({"id":3,"result":"released"})"}));
}

TEST_F(ServerTest, AHalfClosedPeerGetsEveryAnswer) {
    auto server = startServer(handler.function());
    RawPeer peer = authenticated();
    peer.write(R"({"id":1,"method":"later","params":"a"})"
               "\n"
               R"({"id":2,"method":"large","params":"c"})"
               "\n"
               R"({"id":3,"method":"later","params":"b"})");
    ::shutdown(peer.fd(), SHUT_WR);
    // Not read for a while: the large answer waits for the writer while the
    // connection has already stopped reading.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A line too long to print is compared by its digest.
    auto shown = [](const std::string& line) {
        return line.size() > 1000 ? line.substr(0, 20) + "… " + std::to_string(line.size()) + " " +
                                        Hashing::fingerprint(line)
                                  : line;
    };
    std::set<std::string> answers;
    while (auto line = peer.readLine()) {
        answers.insert(shown(*line));
    }
    const std::string large = R"({"id":2,"result":"c)" + std::string(largeAnswerBytes, 'l') + "\"}";
    EXPECT_EQ(answers,
              (std::set<std::string>{R"({"id":1,"result":"a"})", R"({"id":3,"result":"b"})", shown(large)}));
}

TEST_F(ServerTest, StopEndsListeningButServesAcceptedConnections) {
    auto server = startServer(handler.function());
    EXPECT_TRUE(server->isRunning());
    RawPeer peer = authenticated();
    server->stop();
    EXPECT_FALSE(server->isRunning());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ipcErrorOf([&] { RawPeer::connect(path); }), IPCError::notRunning());

    peer.write(R"({"id":1,"method":"echo","params":"after stop"})"
               "\n");
    EXPECT_EQ(peer.readLine(), R"({"id":1,"result":"after stop"})");

    // Started again on the same object: a new socket file.
    server->start();
    RawPeer again = authenticated();
    server->stop();
}

TEST_F(ServerTest, StopRemovesOnlyTheSocketFileItBound) {
    // A server that never ran bound nothing: the file belongs to someone else.
    test::writeFile(path, "");
    IPCServer never(path, token, handler.function());
    never.stop();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(never.isRunning());
    fs::remove(path);

    // Another application took the path over while this server ran.
    auto server = startServer(handler.function());
    int other = UnixSocket::listen(path, 4);
    server->stop();
    EXPECT_TRUE(fs::exists(path));
    int client = UnixSocket::connect(path);
    int accepted = UnixSocket::accept(other);
    EXPECT_GE(accepted, 0);
    for (int fd : {accepted, client, other}) {
        ::close(fd);
    }
}

TEST_F(ServerTest, DestroyingTheServerEndsLiveConnections) {
    auto server = startServer(handler.function());
    RawPeer idle = authenticated();
    RawPeer waiting = authenticated();
    waiting.write(R"({"id":1,"method":"hold","params":null})"
                  "\n");
    RawPeer silent = RawPeer::connect(path); // still in its handshake
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.reset();
    EXPECT_EQ(idle.readLine(), std::nullopt);
    EXPECT_EQ(waiting.readLine(), std::nullopt);
    EXPECT_EQ(silent.readLine(), std::nullopt);
    // An answer given after the end is dropped, not written to a closed descriptor.
    handler.release();
}

TEST_F(ServerTest, FollowUpsAreAcceptedOnlyOnTheIssuingConnection) {
    // The shape of the router's use: exec.prepare issues an id, exec.finished must
    // present one issued on the same connection, once.
    auto server = startServer([](IPCRequest request, IPCReply reply) {
        const std::string id = request.params.stringValue().value_or("");
        if (request.method == "issue") {
            reply.connection().remember(id);
            reply(IPCResponse::success(request.id, id));
        } else if (reply.connection().consume(id)) {
            reply(IPCResponse::success(request.id, JSONValue::Object{}));
        } else {
            reply(IPCResponse::failure(request.id, {IPCErrorBody::denied, "Unknown run."}));
        }
    });
    const std::string denied = R"({"error":{"code":403,"message":"Unknown run."},"id":1})";
    RawPeer issuer = authenticated();
    RawPeer other = authenticated();
    issuer.write(R"({"id":1,"method":"issue","params":"audit-1"})"
                 "\n");
    EXPECT_EQ(issuer.readLine(), R"({"id":1,"result":"audit-1"})");

    other.write(R"({"id":1,"method":"finished","params":"audit-1"})"
                "\n");
    EXPECT_EQ(other.readLine(), denied);
    issuer.write(R"({"id":1,"method":"finished","params":"audit-1"})"
                 "\n");
    EXPECT_EQ(issuer.readLine(), R"({"id":1,"result":{}})");
    issuer.write(R"({"id":1,"method":"finished","params":"audit-1"})"
                 "\n");
    EXPECT_EQ(issuer.readLine(), denied);
}

TEST_F(ServerTest, APeerOfAnotherUserIsDroppedWithoutALine) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a peer as another user";
    }
    auto server = startServer(handler.function());
    // Let the other user reach the socket, so only the peer check stands in its way.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(path, fs::perms::all);

    // Everything the child needs is made before fork: the child only makes system calls.
    sockaddr_un addr = UnixSocket::address(path);
    const std::string line = hello();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(10);
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::_exit(11);
        }
        (void)::send(fd, line.data(), line.size(), MSG_NOSIGNAL); // the right token, even
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char byte;
        ssize_t n = ::read(fd, &byte, 1);
        // The end of the stream, or a reset because the token line was left unread.
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: set-up failed, 12: the server answered";

    RawPeer own = authenticated(); // the server goes on serving its own user
}

TEST_F(ServerTest, APeerThatHangsUpIsReportedGoneOnceButAHalfClosedOneIsNot) {
    std::mutex lock;
    std::condition_variable changed;
    int goneCalls = 0;
    std::vector<IPCReply> held;
    auto server = startServer([&](IPCRequest, IPCReply reply) {
        reply.connection().whenPeerGone([&] {
            std::lock_guard guard(lock);
            ++goneCalls;
            changed.notify_all();
        });
        std::lock_guard guard(lock);
        held.push_back(reply);
        changed.notify_all();
    });
    {
        RawPeer halfClosed = authenticated();
        halfClosed.write(R"({"id":1,"method":"wait","params":null})"
                         "\n");
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return held.size() == 1; }));
        }
        ::shutdown(halfClosed.fd(), SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(goneCalls, 0);
        }
        // Its work still runs: it reads the answers.
        EXPECT_FALSE(held.front().connection().peerHungUp());
        held.front()(IPCResponse::success(JSONValue(1.0), JSONValue("done")));
        EXPECT_EQ(halfClosed.readLine(), R"({"id":1,"result":"done"})");
    }
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return goneCalls == 1; }));
    EXPECT_EQ(goneCalls, 1);
    guard.unlock();

    // A peer that hangs up with a request waiting in line: the work it asked for is
    // seen to be for nobody, whatever the connection's own thread has noticed yet.
    {
        RawPeer leaving = authenticated();
        leaving.write(R"({"id":2,"method":"wait","params":null})"
                      "\n");
        guard.lock();
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return held.size() == 2; }));
        guard.unlock();
        EXPECT_FALSE(held.back().connection().peerHungUp());
    }
    bool seen = false;
    for (int look = 0; look < 500 && !seen; ++look) {
        seen = held.back().connection().peerHungUp();
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(seen);
}

// Replies on one thread of its own, in the order the requests came, the way the
// application answers on its main thread: whatever blocks that thread blocks every
// connection. Make it before the server, so that the server goes first.
class OneThreadReplier {
public:
    OneThreadReplier() : thread_([this] { loop(); }) {}
    ~OneThreadReplier() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    IPCHandler function() {
        return [this](IPCRequest request, IPCReply reply) {
            std::lock_guard lock(mutex_);
            queue_.emplace_back(std::move(request), std::move(reply));
            changed_.notify_all();
        };
    }

private:
    void loop() {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                queue_.clear();
                return;
            }
            auto [request, reply] = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            reply(IPCResponse::success(request.id, request.params));
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<IPCRequest, IPCReply>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// Requests whose answers (2 KB each) fill the socket long before they are all written.
std::string floodOf(int count) {
    const std::string payload(2'000, 'f');
    std::string lines;
    for (int i = 1; i <= count; ++i) {
        lines += R"({"id":)" + std::to_string(i) + R"(,"method":"echo","params":")" + payload + "\"}\n";
    }
    return lines;
}

// The connection ended without another line (end of stream, or a reset for data left unread).
bool endsWithoutALine(RawPeer& peer) {
    try {
        return !peer.readLine().has_value();
    } catch (const IPCError& error) {
        return error.kind() == IPCError::Kind::closed;
    }
}

TEST_F(ServerTest, ConnectionThreadsHaveASpareSignalStack) {
    // The crash handler runs on it when a connection thread overflows its stack.
    auto server = startServer([](IPCRequest request, IPCReply reply) {
        stack_t current{};
        const bool spare = ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
        reply(IPCResponse::success(request.id, spare));
    });
    RawPeer peer = authenticated();
    peer.write(R"({"id":1,"method":"stack","params":null})"
               "\n");
    EXPECT_EQ(peer.readLine(), R"({"id":1,"result":true})");
}

TEST_F(ServerTest, TheConnectionCapRefusesExtraPeersWithoutHarmingServedOnes) {
    auto server = std::make_unique<IPCServer>(path, token, handler.function(), IPCConnectionOptions{},
                                              IPCServerLimits{.maxConnections = 2, .reserve = 0});
    server->start();
    auto first = std::make_unique<RawPeer>(authenticated());
    RawPeer second = authenticated();
    for (int attempt = 0; attempt < 3; ++attempt) {
        RawPeer extra = RawPeer::connect(path);
        EXPECT_TRUE(endsWithoutALine(extra)) << attempt;
    }
    second.write(R"({"id":1,"method":"echo","params":"served"})"
                 "\n");
    EXPECT_EQ(second.readLine(), R"({"id":1,"result":"served"})");

    // A peer that leaves makes room for the next one.
    first.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool admitted = false;
    while (!admitted && std::chrono::steady_clock::now() < deadline) {
        RawPeer next = RawPeer::connect(path);
        try {
            next.write(hello());
            admitted = next.readLine() == R"({"authenticated":true})";
        } catch (const IPCError&) {
            // still refused
        }
        if (!admitted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(admitted);
}

// Reads the process's address-space size from /proc (bytes).
std::size_t addressSpaceBytes() {
    std::size_t pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu", &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(ServerTest, APeerThatCannotGetAThreadIsRefusedAndTheServerGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own mappings fail under an address-space limit";
#endif
    // In a child process of its own, whose address space is then capped so that no new
    // thread stack fits: the test binary itself keeps its threads. They talk over a
    // socket pair, so that a child that died shows as a failed send, not as SIGPIPE.
    int channel[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
    auto say = [](int fd, char c) { return ::send(fd, &c, 1, MSG_NOSIGNAL) == 1; };
    auto await = [](int fd) {
        char c;
        return ::recv(fd, &c, 1, 0) == 1;
    };
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        const int parent = channel[1];
        auto server = std::make_unique<IPCServer>(path, token, handler.function());
        server->start();
        // Stacks of threads that have ended are kept for reuse and would need no new
        // memory: threads that never end take them all first.
        int never[2];
        if (::pipe(never) != 0) {
            ::_exit(9);
        }
        for (int i = 0; i < 16; ++i) {
            std::thread([fd = never[0]] {
                char byte;
                (void)::read(fd, &byte, 1);
            }).detach();
        }
        rlimit previous{};
        ::getrlimit(RLIMIT_AS, &previous);
        rlimit capped = previous;
        capped.rlim_cur = addressSpaceBytes() + 4 * 1024 * 1024;
        if (::setrlimit(RLIMIT_AS, &capped) != 0 || !say(parent, 'c') || !await(parent)) {
            ::_exit(10);
        }
        if (::setrlimit(RLIMIT_AS, &previous) != 0 || !say(parent, 'u') || !await(parent)) {
            ::_exit(11);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    const int server = channel[0];
    ASSERT_TRUE(await(server));
    {
        RawPeer refused = RawPeer::connect(path);
        EXPECT_TRUE(endsWithoutALine(refused));
    }
    // The server's process is still there, and serves once threads can be made again.
    EXPECT_TRUE(say(server, 'n'));
    EXPECT_TRUE(await(server));
    {
        RawPeer served = authenticated();
        served.write(R"({"id":1,"method":"echo","params":"alive"})"
                     "\n");
        EXPECT_EQ(served.readLine(), R"({"id":1,"result":"alive"})");
    }
    EXPECT_TRUE(say(server, 'e'));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(server);
}

TEST_F(ServerTest, PendingLinesShareOneBudget) {
    // Each reader holds 1 MiB of its own; a 2.5 MB pending line grows its buffer to
    // 4 MiB and so takes 3 MiB of the 4 MiB budget, leaving too little for a second.
    const std::size_t big = 2'500'000;
    auto server = std::make_unique<IPCServer>(path, token, handler.function(), IPCConnectionOptions{},
                                              IPCServerLimits{.lineBudget = 4 * 1024 * 1024});
    server->start();
    const std::string start = R"({"id":1,"method":"echo","params":")";
    const std::string pending = start + std::string(big - start.size(), 'a');

    RawPeer holder = authenticated();
    holder.write(pending); // returns once the server has read nearly all of it

    RawPeer refused = authenticated();
    try {
        refused.write(pending);
    } catch (const IPCError&) {
        // refused while it was still writing
    }
    EXPECT_TRUE(endsWithoutALine(refused));

    RawPeer small = authenticated();
    small.write(R"({"id":1,"method":"echo","params":"small"})"
                "\n");
    EXPECT_EQ(small.readLine(), R"({"id":1,"result":"small"})");

    holder.write("\"}\n");
    std::optional<std::string> answer = holder.readLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), std::string(R"({"id":1,"result":""})").size() + big - start.size());

    // The holder's budget came back with its line.
    RawPeer later = authenticated();
    later.write(pending + "\"}\n");
    answer = later.readLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), std::string(R"({"id":1,"result":""})").size() + big - start.size());
}

TEST_F(ServerTest, AFloodThatIsNeverReadStallsNobodyElse) {
    OneThreadReplier replier;
    auto server = startServer(replier.function());
    RawPeer flooder = authenticated();
    flooder.write(floodOf(1'000)); // and never reads an answer

    RawPeer other = authenticated();
    for (int i = 1; i <= 20; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        other.write(R"({"id":)" + std::to_string(i) +
                    R"(,"method":"echo","params":"ok"})"
                    "\n");
        std::optional<std::string> answer;
        try {
            answer = other.readLine();
        } catch (const IPCError&) {
        }
        EXPECT_EQ(answer, R"({"id":)" + std::to_string(i) + R"(,"result":"ok"})");
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100)) << i;
        if (!answer) {
            break;
        }
    }
}

TEST_F(ServerTest, APeerThatStopsReadingLosesItsConnection) {
    struct Case {
        const char* name;
        IPCConnectionOptions options;
    };
    const Case cases[] = {
        {"its write waits past the send time-out", {.sendTimeout = 0.3}},
        {"its queue grows past the cap", {.sendTimeout = 60.0, .maxQueuedBytes = 64 * 1024}},
    };
    for (const Case& c : cases) {
        OneThreadReplier replier;
        std::mutex lock;
        std::condition_variable changed;
        int gone = 0;
        IPCHandler answer = replier.function();
        auto server = startServer(
            [&](IPCRequest request, IPCReply reply) {
                if (request.method == "watch") {
                    reply.connection().whenPeerGone([&] {
                        std::lock_guard guard(lock);
                        ++gone;
                        changed.notify_all();
                    });
                }
                answer(std::move(request), std::move(reply));
            },
            c.options);

        RawPeer flooder = authenticated();
        try {
            flooder.write(R"({"id":0,"method":"watch","params":null})"
                          "\n" +
                          floodOf(1'000));
        } catch (const IPCError&) {
            // dropped before it had sent everything
        }
        {
            std::unique_lock guard(lock);
            EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return gone == 1; }))
                << c.name;
        }
        // Shut down on the server's side: what was sent is there to read, then the end.
        bool ended = false;
        try {
            while (flooder.readLine()) {
            }
            ended = true;
        } catch (const IPCError& error) {
            ended = error.kind() == IPCError::Kind::closed;
        }
        EXPECT_TRUE(ended) << c.name;

        RawPeer other = authenticated();
        other.write(R"({"id":1,"method":"echo","params":"ok"})"
                    "\n");
        EXPECT_EQ(other.readLine(), R"({"id":1,"result":"ok"})") << c.name;
    }
}

// The threads of this process with the given name.
int threadsNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::FILE* file = std::fopen((task.path() / "comm").c_str(), "r");
        if (!file) {
            continue;
        }
        char comm[32] = {};
        if (std::fgets(comm, sizeof comm, file)) {
            count += std::string(comm) == name + "\n";
        }
        std::fclose(file);
    }
    return count;
}

TEST_F(ServerTest, AnswersThatFitTheSocketNeedNoWriterThread) {
    // One thread answers, as the application's main thread does.
    OneThreadReplier replier;
    auto server = startServer(replier.function());
    const int before = threadsNamed("lirm.ipc.write");
    RawPeer peer = authenticated();
    for (int i = 1; i <= 50; ++i) {
        peer.write(R"({"id":)" + std::to_string(i) +
                   R"(,"method":"echo","params":"ok"})"
                   "\n");
    }
    for (int i = 1; i <= 50; ++i) {
        std::optional<std::string> answer = peer.readLine();
        ASSERT_TRUE(answer);
        EXPECT_NE(answer->find(R"("result":"ok")"), std::string::npos);
    }
    EXPECT_EQ(threadsNamed("lirm.ipc.write"), before);
}

TEST_F(ServerTest, LargeAnswersFromManyThreadsArriveWhole) {
    // Each answer is bigger than the socket takes at once while the peer waits before
    // reading, so answers are cut between this thread and the writer: every line must
    // still come whole, and once.
    constexpr int count = 24;
    const std::string payload(300 * 1024, 'p');
    auto server = startServer([&](IPCRequest request, IPCReply reply) {
        std::thread([request, reply, &payload] {
            reply(IPCResponse::success(request.id, request.params.stringValue().value_or("") + payload));
        }).detach();
    });
    RawPeer peer = authenticated();
    std::string asks;
    for (int i = 1; i <= count; ++i) {
        asks +=
            R"({"id":)" + std::to_string(i) + R"(,"method":"big","params":"n)" + std::to_string(i) + "\"}\n";
    }
    peer.write(asks);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::set<std::string> seen;
    for (int i = 1; i <= count; ++i) {
        std::optional<std::string> line = peer.readLine();
        ASSERT_TRUE(line);
        std::optional<IPCResponse> answer;
        try {
            answer = IPCResponse::fromJSON(JSONCoding::parse(*line));
        } catch (const std::exception&) {
        }
        ASSERT_TRUE(answer) << line->substr(0, 80);
        const std::string result = answer->result ? answer->result->stringValue().value_or("") : "";
        ASSERT_EQ(result.size(),
                  payload.size() + ("n" + std::to_string(answer->id.intValue().value_or(0))).size());
        EXPECT_TRUE(seen.insert(result.substr(0, result.size() - payload.size())).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
}

// Every thread of this process.
int threadsOfThisProcess() {
    return static_cast<int>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

std::string echoLine(int id, const std::string& method = "echo") {
    return R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":"n)" +
           std::to_string(id) + "\"}\n";
}

std::string echoAnswer(int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"result":"n)" + std::to_string(id) + "\"}";
}

TEST_F(ServerTest, ThreadsThatServedAConnectionServeTheNextOnes) {
    std::mutex lock;
    std::set<pid_t> serving;
    auto server = startServer([&](IPCRequest request, IPCReply reply) {
        {
            std::lock_guard guard(lock);
            serving.insert(::gettid());
        }
        reply(IPCResponse::success(request.id, request.params));
    });
    // The first connection leaves the kept threads behind.
    { RawPeer first = authenticated(); }
    const int before = threadsOfThisProcess();
    for (int i = 1; i <= 50; ++i) {
        RawPeer peer = authenticated();
        peer.write(echoLine(i));
        EXPECT_EQ(peer.readLine(), echoAnswer(i));
    }
    // A peer may be back before the threads of its last connections have seen them
    // end and returned to accepting, so a few more may have been started: never one
    // per connection.
    EXPECT_LE(threadsOfThisProcess(), before + 8);
    std::lock_guard guard(lock);
    EXPECT_LE(serving.size(), 10u);
}

TEST_F(ServerTest, ConcurrentPeersEachGetAThreadUpToTheCapAndNoMore) {
    constexpr int cap = 12;
    auto server = std::make_unique<IPCServer>(path, token, handler.function(), IPCConnectionOptions{},
                                              IPCServerLimits{.maxConnections = cap, .reserve = 0});
    server->start();
    // The second round finds the threads of the first kept, and must wait until they
    // are back from serving before each of its peers is admitted. Every wait here is
    // for what it waits for, however busy the machine is.
    for (int round = 1; round <= 2; ++round) {
        std::vector<RawPeer> peers;
        while (static_cast<int>(peers.size()) < cap) {
            RawPeer peer = RawPeer::connect(path, 60.0);
            try {
                peer.write(hello());
                if (peer.readLine() == R"({"authenticated":true})") {
                    peer.write(echoLine(static_cast<int>(peers.size()), "hold"));
                    peers.push_back(std::move(peer));
                    continue;
                }
            } catch (const IPCError&) {
                // refused while the cap was still full
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(static_cast<int>(peers.size()), cap) << round;
        RawPeer extra = RawPeer::connect(path);
        EXPECT_TRUE(endsWithoutALine(extra)) << round;
        // One thread per served connection and one waiting for the next.
        EXPECT_EQ(threadsNamed("lirm.ipc.conn"), cap + 1) << round;
        // Every request written has been read before any is let go.
        ASSERT_TRUE(handler.waitForHeld(cap)) << round;
        handler.release();
        for (int i = 0; i < cap; ++i) {
            EXPECT_EQ(peers[i].readLine(), echoAnswer(i)) << round;
        }
    }
}

// A peer in a process of its own, as the server tells programs apart by their
// process: it connects, sends the token line, reports the first line it reads and
// keeps its connection until the object goes. Only system calls after the fork.
class PeerProcess {
public:
    PeerProcess(const std::string& path, const std::string& hello) {
        const sockaddr_un address = UnixSocket::address(path);
        int report[2], go[2];
        if (::pipe(report) != 0 || ::pipe(go) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Copies of the test's other descriptors would keep its peers' connections open.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != report[1] && fd != go[0]) {
                    ::close(fd);
                }
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            char line[512];
            std::size_t n = 0;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::write(fd, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size())) {
                while (n < sizeof line && std::memchr(line, '\n', n) == nullptr) {
                    const ssize_t got = ::read(fd, line + n, sizeof line - n);
                    if (got <= 0) {
                        break;
                    }
                    n += static_cast<std::size_t>(got);
                }
            }
            (void)::write(report[1], line, n);
            ::close(report[1]);
            char byte;
            (void)::read(go[0], &byte, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(go[0]);
        report_ = report[0];
        go_ = go[1];
    }
    ~PeerProcess() {
        ::close(go_);
        ::close(report_);
        ::waitpid(pid_, nullptr, 0);
    }

    // The first line the server sent, without its newline; empty when none came.
    std::string firstLine() {
        std::string text;
        char chunk[512];
        ssize_t got;
        while ((got = ::read(report_, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<std::size_t>(got));
        }
        return text.substr(0, text.find('\n'));
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
    int go_ = -1;
};

TEST_F(ServerTest, AProgramOverItsShareIsToldSoWhileOthersStillGetIn) {
    auto server = std::make_unique<IPCServer>(path, token, handler.function(), IPCConnectionOptions{},
                                              IPCServerLimits{.maxConnections = 8, .reserve = 4, .share = 2});
    server->start();
    const std::string busy =
        R"({"authenticated":false,"error":{"code":429,"message":"Too many requests waiting from this program"}})";
    // While connections are plentiful this process takes as many as it likes.
    std::vector<RawPeer> hog;
    for (int i = 0; i < 4; ++i) {
        hog.push_back(authenticated());
    }
    // Then it is held to its share, at once and in words the helper shows.
    {
        RawPeer over = RawPeer::connect(path);
        // Refused at accept, it may be closed before its token line is written: the
        // reason waits to be read either way.
        try {
            over.write(hello());
        } catch (const IPCError&) {
        }
        EXPECT_EQ(over.readLine(), busy);
    }
    const fs::path tokenFile = dir.path() / "token";
    test::writeFile(tokenFile, token + "\n");
    const IPCError refused = ipcErrorOf([&] { IPCClient::connect(path, tokenFile.string()); });
    EXPECT_EQ(refused.kind(), IPCError::Kind::remote);
    EXPECT_STREQ(refused.what(), "Too many requests waiting from this program");

    // Programs with no connection yet have the reserve, to the last one.
    std::vector<std::unique_ptr<PeerProcess>> others;
    for (int i = 0; i < 4; ++i) {
        others.push_back(std::make_unique<PeerProcess>(path, hello()));
        EXPECT_EQ(others.back()->firstLine(), R"({"authenticated":true})") << i;
    }
    PeerProcess beyond(path, hello());
    EXPECT_EQ(beyond.firstLine(), "");
    // What the busy program holds is still served.
    hog[0].write(echoLine(1));
    EXPECT_EQ(hog[0].readLine(), echoAnswer(1));
}

TEST_F(ServerTest, ATricklingTokenLineIsCutAtOneDeadlineForTheWholeLine) {
    IPCConnectionOptions options;
    options.handshakeTimeout = 0.5;
    auto server = startServer(handler.function(), options);
    RawPeer peer = RawPeer::connect(path, 60.0);
    std::atomic<bool> answered = false;
    // A byte every 100 ms: each read is quick, the whole line would take seconds and
    // would be the right token.
    std::thread trickle([&, line = hello()] {
        for (char byte : line) {
            if (answered.load() || ::send(peer.fd(), &byte, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_EQ(peer.readLine(), R"({"authenticated":false})");
    answered = true;
    trickle.join();
}

TEST_F(ServerTest, IdleConnectionsEndButOnesWithWorkOrAnIssuedIdStay) {
    IPCConnectionOptions options;
    options.idleTimeout = 0.3;
    auto server = startServer(handler.function(), options);
    auto connect = [&] {
        RawPeer peer = RawPeer::connect(path, 60.0);
        peer.write(hello());
        EXPECT_EQ(peer.readLine(), R"({"authenticated":true})");
        return peer;
    };
    RawPeer waiting = connect();
    waiting.write(echoLine(1, "hold"));
    RawPeer issued = connect();
    issued.write(echoLine(2, "issue"));
    EXPECT_EQ(issued.readLine(), echoAnswer(2));
    RawPeer idle = connect();
    RawPeer trickling = connect();
    std::atomic<bool> ended = false;
    std::thread trickle([&] {
        const std::string part = R"({"id":3,"method":"echo","params":")";
        for (std::size_t i = 0; !ended.load(); ++i) {
            const char byte = i < part.size() ? part[i] : 'x';
            if (::send(trickling.fd(), &byte, 1, MSG_NOSIGNAL) != 1) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    EXPECT_TRUE(endsWithoutALine(idle));
    EXPECT_TRUE(endsWithoutALine(trickling));
    ended = true;
    trickle.join();

    // By now both others have been idle as long: they are still there.
    ASSERT_TRUE(handler.waitForHeld(1));
    issued.write(echoLine(4));
    EXPECT_EQ(issued.readLine(), echoAnswer(4));
    handler.release();
    EXPECT_EQ(waiting.readLine(), echoAnswer(1));
    // Answered, it is idle like any other.
    EXPECT_TRUE(endsWithoutALine(waiting));
}

TEST_F(ServerTest, AConnectionReadsNoFurtherThanItsRequestsInFlightAllow) {
    IPCConnectionOptions options;
    options.maxInFlight = 4;
    auto server = startServer(handler.function(), options);
    RawPeer peer = authenticated();
    std::string burst;
    for (int i = 1; i <= 10; ++i) {
        burst += echoLine(i, "hold");
    }
    peer.write(burst);
    int answered = 0;
    while (answered < 10) {
        ASSERT_TRUE(handler.waitForHeld(std::min(4, 10 - answered)));
        const int batch = std::min(4, 10 - answered);
        handler.release();
        for (int i = 0; i < batch; ++i) {
            EXPECT_EQ(peer.readLine(), echoAnswer(++answered));
        }
    }
    EXPECT_EQ(handler.mostHeld(), 4u);
}

TEST_F(ServerTest, StopEndsTheKeptThreadsButNotTheServedConnections) {
    auto server = startServer(handler.function());
    {
        std::vector<RawPeer> peers;
        for (int i = 0; i < 6; ++i) {
            peers.push_back(authenticated());
        }
    }
    RawPeer served = authenticated();
    // Time for the six threads to be back waiting for a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(threadsNamed("lirm.ipc.conn"), 7);
    server->stop();
    EXPECT_EQ(threadsNamed("lirm.ipc.conn"), 1);
    served.write(echoLine(1));
    EXPECT_EQ(served.readLine(), echoAnswer(1));
    server.reset();
    EXPECT_EQ(threadsNamed("lirm.ipc.conn"), 0);
}

TEST_F(ServerTest, OneWriterWritesForEveryPeerAndAStalledOneHoldsUpNoOther) {
    const int writersBefore = threadsNamed("lirm.ipc.write");
    auto server = startServer(handler.function(), {.sendTimeout = 60.0});
    std::vector<RawPeer> stalled; // never read
    std::vector<RawPeer> readers;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(authenticated());
        stalled.back().write(echoLine(1, "large") + echoLine(2, "large"));
        readers.push_back(authenticated());
        readers.back().write(echoLine(1, "large"));
    }
    // Given while nobody reads: the rest of every answer waits for the writer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (RawPeer& reader : readers) {
        std::optional<std::string> answer = reader.readLine();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->size(), echoAnswer(1).size() + largeAnswerBytes);
    }
    EXPECT_EQ(threadsNamed("lirm.ipc.write"), writersBefore + 1);
    // Ending the server with output still waiting cuts those peers off and ends the writer.
    server.reset();
    EXPECT_EQ(threadsNamed("lirm.ipc.write"), writersBefore);
    for (RawPeer& peer : stalled) {
        bool ended = false;
        try {
            while (peer.readLine()) {
            }
            ended = true;
        } catch (const IPCError& error) {
            ended = error.kind() == IPCError::Kind::closed;
        }
        EXPECT_TRUE(ended);
    }
}

} // namespace
} // namespace lirm
