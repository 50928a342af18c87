#include "LirmIPC/IPCServer.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include "IPCTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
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

// Answers "echo" at once with its params; holds "hold" until release() or until a
// later "release" request, so tests can make answers come back out of order.
class Handler {
public:
    IPCHandler function() {
        return [this](IPCRequest request, IPCReply reply) {
            if (request.method == "hold") {
                std::lock_guard lock(mutex_);
                held_.emplace_back(std::move(request), std::move(reply));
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
            if (request.method == "throw") {
                throw std::runtime_error("Something broke.");
            }
            reply(IPCResponse::success(request.id, request.params));
        };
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
    std::vector<std::pair<IPCRequest, IPCReply>> held_;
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
    };
    for (const Case& c : cases) {
        peer.write("\n\n" + c.line + "\n"); // blank lines are no requests
        EXPECT_EQ(peer.readLine(), c.answer) << c.name;
    }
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
               R"({"id":2,"method":"later","params":"b"})");
    ::shutdown(peer.fd(), SHUT_WR);
    std::set<std::string> answers;
    while (auto line = peer.readLine()) {
        answers.insert(*line);
    }
    EXPECT_EQ(answers, (std::set<std::string>{R"({"id":1,"result":"a"})", R"({"id":2,"result":"b"})"}));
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

TEST_F(ServerTest, StopOnAServerThatNeverRanRemovesAStaleSocketFile) {
    test::writeFile(path, "");
    IPCServer server(path, token, handler.function());
    server.stop();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(server.isRunning());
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
    });
    {
        RawPeer halfClosed = authenticated();
        halfClosed.write(R"({"id":1,"method":"wait","params":null})"
                         "\n");
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return held.size() == 1; }) ||
                        held.size() == 1);
        }
        ::shutdown(halfClosed.fd(), SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        {
            std::lock_guard guard(lock);
            EXPECT_EQ(goneCalls, 0);
        }
        held.front()(IPCResponse::success(JSONValue(1.0), JSONValue("done")));
        EXPECT_EQ(halfClosed.readLine(), R"({"id":1,"result":"done"})");
    }
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(5), [&] { return goneCalls == 1; }));
    EXPECT_EQ(goneCalls, 1);
}

} // namespace
} // namespace lirm
