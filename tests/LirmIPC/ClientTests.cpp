/*
 * Drives IPCClient over a Unix socket in a temporary directory, from the opening handshake through
 * numbered requests to results, errors and time-outs. At the other end stands either an IPCServer
 * with a small handler or a scripted peer that sends the exact lines a test chooses. The fixture
 * writes a random token to a file and gives the server the same one, so a test provokes a refusal
 * by rewriting the file. Handshake answers and request numbering are checked through both ways of
 * opening a client, because a refused handshake can surface at a different call in each.
 */
#include "LirmIPC/IPCClient.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmIPC/IPCRecords.hpp"
#include "LirmIPC/IPCServer.hpp"

#include "IPCTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace lirm {
namespace {

using test::ipcErrorOf;
using test::RawPeer;

// A stand-in application that accepts one connection and follows a script, for
// answers the real server would never give.
class ScriptedApp {
public:
    // Listening starts in the initializer list, before the thread exists, so a client may connect
    // as soon as the object is built. The script runs on the other thread and often captures a
    // test's locals by reference; those must be declared before this object so that they outlive
    // it.
    ScriptedApp(const std::string& path, std::function<void(RawPeer&)> script)
        : listener_(UnixSocket::listen(path, 4)) {
        thread_ = std::thread([this, script = std::move(script)] {
            int fd = UnixSocket::accept(listener_);
            if (fd < 0) {
                return;
            }
            // The peer takes over the descriptor and closes it when the thread function ends, so a
            // script that returns early also ends the connection for the client.
            RawPeer peer(fd);
            // An exception that left the thread function would terminate the whole test program,
            // so a failed read or write ends only the script.
            try {
                script(peer);
            } catch (const IPCError&) {
                // the client went away
            }
        });
    }
    ~ScriptedApp() {
        // The join comes before the close because the thread still uses the listener for
        // accepting. It also means that whatever the script stored in a test's variables can be
        // read without a lock once this object is gone.
        thread_.join();
        ::close(listener_);
    }

private:
    int listener_;
    std::thread thread_;
};

class ClientTest : public ::testing::Test {
protected:
    ClientTest()
        : socketPath((dir / "lirm.sock").string()), tokenPath((dir / "ipc-token").string()),
          token(Hashing::randomHex(32)) {
        test::writeFile(tokenPath, token + "\n");
    }

    // A real server whose handler answers "echo" with its params, "fail" with a 403,
    // "empty" with neither result nor error (by hand), "slow" after 600 ms.
    std::unique_ptr<IPCServer> startServer() {
        auto server = std::make_unique<IPCServer>(socketPath, token, [](IPCRequest request, IPCReply reply) {
            if (request.method == "fail") {
                reply(IPCResponse::failure(request.id, {IPCErrorBody::denied, "Not approved by the user."}));
            } else if (request.method == "slow") {
                // Waiting on a separate thread leaves the handler free to return at once, so a
                // later request can be answered before this one. Request and reply are captured by
                // copy because the handler's own parameters are gone by the time the answer is
                // given.
                std::thread([request, reply] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(600));
                    reply(IPCResponse::success(request.id, request.params));
                }).detach();
            } else if (request.method == IPCMethod::execPrepare) {
                // Decoding the parameters and copying argv into the plan lets a typed call check
                // both directions: the record it sent and the record it gets back.
                ExecRequest exec = request.params.decode<ExecRequest>();
                ExecPlan plan;
                plan.argv = exec.argv;
                plan.auditId = "audit-1";
                plan.env = {{"GH_TOKEN", "secret-value"}};
                plan.mask = {"secret-value"};
                reply(IPCResponse::success(request.id, JSONValue::from(plan)));
            } else {
                reply(IPCResponse::success(request.id, request.params));
            }
        });
        server->start();
        return server;
    }

    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are built from it.
    test::TempDir dir;
    std::string socketPath;
    std::string tokenPath;
    std::string token;
};

TEST_F(ClientTest, NotRunningWithoutTokenOrListener) {
    auto server = startServer();
    struct Case {
        const char* name;
        std::optional<std::string> tokenFile; // absent: no file
        bool stopServer;
    };
    // The server runs during the first two cases, so only the token file can explain their
    // failure. The stopping case must stay last, because the server is not started again and a
    // case placed after it would fail for the wrong reason.
    const Case cases[] = {
        {"no token file", std::nullopt, false},
        {"blank token file", std::string(" \n\t\n"), false},
        {"server stopped", token, true},
    };
    for (const Case& c : cases) {
        // Removed for each case, since the fixture has already written a valid token that would
        // otherwise hide the missing-file case.
        std::filesystem::remove(tokenPath);
        if (c.tokenFile) {
            test::writeFile(tokenPath, *c.tokenFile);
        }
        if (c.stopServer) {
            server->stop();
        }
        EXPECT_EQ(ipcErrorOf([&] { IPCClient::connect(socketPath, tokenPath); }), IPCError::notRunning())
            << c.name;
    }
}

TEST_F(ClientTest, TokenFileIsTrimmed) {
    auto server = startServer();
    for (const std::string& content : {token, token + "  \n", "\n " + token + " \r\n"}) {
        test::writeFile(tokenPath, content);
        IPCClient client = IPCClient::connect(socketPath, tokenPath);
        EXPECT_EQ(client.call("echo", "hi", 5), JSONValue("hi"));
    }
    // A well-formed token that is not the server's gives authFailed, while a missing or blank file
    // gives notRunning.
    test::writeFile(tokenPath, Hashing::randomHex(32) + "\n");
    EXPECT_EQ(ipcErrorOf([&] { IPCClient::connect(socketPath, tokenPath); }), IPCError::authFailed());
}

// The two ways to open a client: the handshake answered before connect returns,
// or sent with the first request and answered before that call's own answer.
struct Opening {
    const char* name;
    IPCClient (*open)(const std::string& socketPath, const std::string& tokenPath);
};
const Opening openings[] = {{"connect", IPCClient::connect}, {"open", IPCClient::open}};

TEST_F(ClientTest, HandshakeAnswers) {
    struct Case {
        const char* name;
        std::optional<std::string> answer; // absent: the application closes
        std::optional<IPCError> error;
    };
    // The text "yes" is accepted as true is, but the number 1 is refused. An answer that is not
    // JSON counts as a closed connection, not as a refused token.
    const Case cases[] = {
        {"true", R"({"authenticated":true})", std::nullopt},
        {"the string yes", R"({"authenticated":"yes"})", std::nullopt},
        {"false", R"({"authenticated":false})", IPCError::authFailed()},
        {"empty object", "{}", IPCError::authFailed()},
        {"the number 1", R"({"authenticated":1})", IPCError::authFailed()},
        {"not JSON", "welcome", IPCError::closed()},
        {"closed", std::nullopt, IPCError::closed()},
    };
    for (const Opening& opening : openings) {
        for (const Case& c : cases) {
            // Declared outside the inner block so that it outlives the script's thread. The end of
            // the block joins that thread, and only then is the captured line compared.
            std::string seen;
            {
                ScriptedApp app(socketPath, [&](RawPeer& peer) {
                    seen = peer.readLine().value_or("");
                    if (c.answer) {
                        peer.write(*c.answer + "\n");
                        // After a refused handshake the client may leave without sending a
                        // request; the read then yields nothing and no result is written. The
                        // answer carries id 1 because each round uses a new client, whose
                        // numbering starts there.
                        if (peer.readLine()) {
                            peer.write(R"({"id":1,"result":"done"})"
                                       "\n");
                        }
                    }
                });
                // Failures of the handshake come from connect, or from the first call.
                auto openAndCall = [&] {
                    IPCClient client = opening.open(socketPath, tokenPath);
                    return client.call("status", nullptr, 5);
                };
                if (c.error) {
                    EXPECT_EQ(ipcErrorOf(openAndCall), *c.error) << opening.name << ": " << c.name;
                } else {
                    EXPECT_EQ(openAndCall(), JSONValue("done")) << opening.name << ": " << c.name;
                }
            }
            EXPECT_EQ(seen, R"({"auth":")" + token + "\"}") << opening.name << ": " << c.name;
        }
    }
}

TEST_F(ClientTest, OpenSendsTheFirstRequestWithoutWaitingForTheHandshake) {
    // The application answers the handshake only once the request is there: a
    // client that waited for the answer first would time out here.
    std::vector<std::string> lines;
    ScriptedApp app(socketPath, [&](RawPeer& peer) {
        lines.push_back(peer.readLine().value_or(""));
        lines.push_back(peer.readLine().value_or(""));
        // Both lines go out in one write, so the client must split them itself and take the first
        // as the handshake's answer and the second as its call's.
        peer.write(R"({"authenticated":true})"
                   "\n"
                   R"({"id":1,"result":"first"})"
                   "\n");
        lines.push_back(peer.readLine().value_or(""));
        peer.write(R"({"id":2,"result":"second"})"
                   "\n");
    });
    IPCClient client = IPCClient::open(socketPath, tokenPath);
    EXPECT_EQ(client.call("echo", "a", 5), JSONValue("first"));
    EXPECT_EQ(client.call("echo", "b", 5), JSONValue("second"));
    EXPECT_EQ(lines, (std::vector<std::string>{R"({"auth":")" + token + "\"}",
                                               R"({"id":1,"method":"echo","params":"a"})",
                                               R"({"id":2,"method":"echo","params":"b"})"}));
}

TEST_F(ClientTest, RequestBehindARefusedTokenNeverReachesTheHandler) {
    // Atomic because the handler runs on the server's threads while the test reads the count. It
    // is declared before the server, which is therefore destroyed first and cannot call the
    // handler with a dead counter.
    std::atomic<int> handled{0};
    IPCServer server(socketPath, token, [&](IPCRequest request, IPCReply reply) {
        ++handled;
        reply(IPCResponse::success(request.id, request.params));
    });
    server.start();
    test::writeFile(tokenPath, Hashing::randomHex(32) + "\n");
    // With open, the request is sent along with the wrong token, so it may already be waiting when
    // the server refuses. Repeating the round gives a leak that depends on timing more chances to
    // show.
    for (int i = 0; i < 20; ++i) {
        IPCClient client = IPCClient::open(socketPath, tokenPath);
        EXPECT_EQ(ipcErrorOf([&] { client.call("echo", "x", 5); }), IPCError::authFailed());
    }
    test::writeFile(tokenPath, token + "\n");
    IPCClient client = IPCClient::open(socketPath, tokenPath);
    EXPECT_EQ(client.call("echo", "in", 5), JSONValue("in"));
    // The twenty refused rounds add nothing and the one accepted call adds one.
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(ClientTest, RequestsAreNumberedAndMatchedById) {
    for (const Opening& opening : openings) {
        std::vector<std::string> lines;
        {
            ScriptedApp app(socketPath, [&](RawPeer& peer) {
                peer.readLine();
                peer.write(R"({"authenticated":true})"
                           "\n");
                // Both requests are read before either is answered, so the call finds the answer
                // to the earlier send first and has to pass over it.
                lines.push_back(*peer.readLine());
                lines.push_back(*peer.readLine());
                // The answer to the sent request, garbage, then the call's answer without
                // result or error.
                peer.write(R"({"id":1,"result":"for send"})"
                           "\n"
                           "not an answer\n"
                           R"({"id":2})"
                           "\n");
                lines.push_back(*peer.readLine());
                // The id 3.0 must match request 3, so ids are compared as numbers and not by their
                // spelling.
                peer.write(R"({"id":3.0,"result":{"ok":true}})"
                           "\n");
            });
            IPCClient client = opening.open(socketPath, tokenPath);
            // Uses up id 1 without waiting for its answer, which leaves id 2 to the following
            // call.
            client.send("status", nullptr);
            // An answer with neither result nor error yields a null value instead of a failure.
            // Had the client taken the first answer to arrive, it would have returned "for send".
            EXPECT_EQ(client.call("status", nullptr, 5), JSONValue()) << opening.name;
            EXPECT_EQ(client.call("why", JSONValue::object({{"key", "gh"}}), 5),
                      JSONValue::object({{"ok", true}}))
                << opening.name;
        }
        EXPECT_EQ(lines, (std::vector<std::string>{R"({"id":1,"method":"status","params":null})",
                                                   R"({"id":2,"method":"status","params":null})",
                                                   R"({"id":3,"method":"why","params":{"key":"gh"}})"}))
            << opening.name;
    }
}

TEST_F(ClientTest, ErrorAnswerIsRemote) {
    auto server = startServer();
    IPCClient client = IPCClient::connect(socketPath, tokenPath);
    IPCError e = ipcErrorOf([&] { client.call("fail", nullptr, 5); });
    EXPECT_EQ(e, IPCError::remote(403, "Not approved by the user."));
    EXPECT_EQ(e.code(), 403);
    EXPECT_STREQ(e.what(), "Not approved by the user.");
}

TEST_F(ClientTest, TimeOutsAndLateAnswers) {
    auto server = startServer();
    IPCClient client = IPCClient::connect(socketPath, tokenPath);
    // Limits are in seconds: this call gives up after 300 ms, while the handler answers after 600
    // ms. The answer to id 1 is thus still on its way when the next calls read, and they must tell
    // it from their own by its id.
    EXPECT_EQ(ipcErrorOf([&] { client.call("slow", "late", 0.3); }), IPCError::timeout());
    // The late answer arrives meanwhile and is skipped.
    EXPECT_EQ(client.call("echo", "next", 5), JSONValue("next"));
    // No time-out at all: waits for the slow answer (and skips nothing of its own).
    EXPECT_EQ(client.call("slow", "patient", 0), JSONValue("patient"));
}

TEST_F(ClientTest, ALateAnswerSeenWithoutLimitIsSkipped) {
    auto server = startServer();
    IPCClient client = IPCClient::connect(socketPath, tokenPath);
    client.send("echo", "sent"); // answered before the call's own answer
    // A negative limit waits without end, as 0 does. The echo's answer to id 1 comes first and is
    // passed over; the wanted id 2 follows after about 600 ms.
    EXPECT_EQ(client.call("slow", "waited", -1), JSONValue("waited"));
}

TEST_F(ClientTest, EndOfStreamIsClosed) {
    ScriptedApp app(socketPath, [](RawPeer& peer) {
        peer.readLine();
        peer.write(R"({"authenticated":true})"
                   "\n");
        // The request is read before the script returns and its peer closes the connection. On
        // Linux, closing a Unix socket with unread data can reach the other end as a reset instead
        // of a plain end of stream.
        peer.readLine();
    });
    IPCClient client = IPCClient::connect(socketPath, tokenPath);
    IPCError e = ipcErrorOf([&] { client.call("status", nullptr, 5); });
    EXPECT_EQ(e, IPCError::closed());
    EXPECT_STREQ(e.what(), "The Lirm app closed the connection.");
}

TEST_F(ClientTest, TypedCall) {
    auto server = startServer();
    IPCClient client = IPCClient::connect(socketPath, tokenPath);
    ExecRequest request;
    request.argv = {"gh", "pr", "list"};
    request.cwd = "/work";
    request.caller = Caller::shim;
    // The record is encoded into the request's parameters, and the result is decoded into an
    // ExecPlan before the call returns.
    ExecPlan plan = client.call<ExecPlan>(IPCMethod::execPrepare, request, 5);
    EXPECT_EQ(plan.argv, request.argv);
    EXPECT_EQ(plan.auditId, "audit-1");
    EXPECT_EQ(plan.env.at("GH_TOKEN"), "secret-value");
    // A result that is not the record fails with the coding error.
    EXPECT_THROW(client.call<ExecPlan>("echo", request, 5), JSONError);
}

} // namespace
} // namespace lirm
