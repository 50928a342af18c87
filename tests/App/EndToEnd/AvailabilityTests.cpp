// No runaway client locks the user out of the real application: one process that
// holds many idle or trickling connections, one that floods and is cut off, and one
// agent session with many calls waiting for the user, while the user's own `lirm
// status` and `lirm exec` still get their answers.
#include "App/EndToEnd/RunningAppTest.hpp"
#include "Helper/McpStdioSession.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

class AvailabilityTest : public test::RunningAppTest {
protected:
    std::string socketPath() const { return (support() / "lirm.sock").string(); }
    std::string tokenLine() const {
        std::string token = test::readFile(support() / "ipc-token");
        while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) {
            token.pop_back();
        }
        return R"({"auth":")" + token + "\"}\n";
    }

    // The user's own commands: each must be answered, whatever the runaway does.
    // The bound is generous: it tells an answer from a lock-out, not a fast one from
    // a slow one.
    void userIsServed() {
        test::Child status({test::helperExecutable().string(), "status"}, world_.helperEnvironment(),
                           world_.project(), dir_.path());
        const test::ProcessResult shown = status.finish(std::chrono::seconds(5));
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        EXPECT_NE(shown.out.find("fakecli/work"), std::string::npos) << shown.out;

        test::Child exec({test::helperExecutable().string(), "exec", "fakecli", "--", "show"},
                         world_.helperEnvironment(), world_.project(), dir_.path());
        const test::ProcessResult ran = exec.finish(std::chrono::seconds(5));
        EXPECT_EQ(ran.exitCode, 0) << ran.err;
    }

    // A status answered within a second.
    void answersAtOnce() {
        try {
            IPCClient client = IPCClient::connect(socketPath(), (support() / "ipc-token").string());
            const JSONValue status = client.call(IPCMethod::status, JSONValue(), 1.0);
            EXPECT_TRUE(status["platforms"].has_value());
        } catch (const IPCError& error) {
            ADD_FAILURE() << error.what();
        }
    }
};

TEST_F(AvailabilityTest, OneProcessHoldingIdleAndTricklingConnectionsLocksNobodyOut) {
    std::vector<int> held;
    const std::string hello = tokenLine();
    for (int i = 0; i < 130; ++i) {
        const int fd = UnixSocket::connect(socketPath());
        held.push_back(fd);
        if (i % 2 == 0) {
            // Idle once in.
            UnixSocket::writeAll(fd, hello);
        } else {
            // A byte of the token line now and then.
            UnixSocket::writeAll(fd, hello.substr(0, 3));
        }
    }
    userIsServed();
    for (const int fd : held) {
        ::close(fd);
    }
}

TEST_F(AvailabilityTest, AFloodThatIsCutOffStopsCostingAnything) {
    // The flood runs in a process of its own, on four connections, writing status
    // requests as fast as the application takes them, until it is killed.
    std::string burst;
    for (int i = 0; i < 1'000; ++i) {
        burst += R"({"id":)" + std::to_string(i) +
                 R"(,"method":"status","params":null})"
                 "\n";
    }
    const std::string hello = tokenLine();
    const sockaddr_un address = UnixSocket::address(socketPath());
    const pid_t flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        // Only system calls here: this process has other threads.
        int fds[4];
        for (int& fd : fds) {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) < 0) {
                ::_exit(1);
            }
        }
        for (;;) {
            for (const int fd : fds) {
                if (::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                    errno != EAGAIN) {
                    ::_exit(2);
                }
            }
        }
    }
    userIsServed();
    ::kill(flooder, SIGKILL);
    ::waitpid(flooder, nullptr, 0);
    answersAtOnce();
}

TEST_F(AvailabilityTest, AnAgentWithManyCallsWaitingLocksNobodyOutAndTakesThemAlongWhenItGoes) {
    test::McpStdioSession mcp(test::helperExecutable().string(), world_.helperEnvironment(), world_.project(),
                              dir_.path() / "mcp.err");
    mcp.call("init", "initialize",
             JSONValue::object({{"protocolVersion", "2025-06-18"},
                                {"capabilities", JSONValue::object({})},
                                {"clientInfo", JSONValue::object({{"name", "Claude Code"}})}}));
    // The production account asks before every run: each call waits for the user.
    for (int i = 0; i < 130; ++i) {
        mcp.request(
            i, "tools/call",
            JSONValue::object({{"name", "run"},
                               {"arguments", JSONValue::object({{"command", JSONValue::array({"true"})},
                                                                {"cwd", world_.project().string()},
                                                                {"account", "fakecli/prod"}})}}));
    }
    // Those beyond the session's share are told so at once (nothing else answers).
    const std::string first = mcp.next().compactString();
    EXPECT_NE(first.find("Too many requests waiting from this program"), std::string::npos) << first;
    userIsServed();

    IPCClient client = IPCClient::connect(socketPath(), (support() / "ipc-token").string());
    // The calls reach the application one after the other; a busy machine takes a while.
    EXPECT_TRUE(test::pumpUntil([&] {
        return client.call(IPCMethod::status, JSONValue(), 5.0)["pending_approvals"]
                   .value_or(JSONValue())
                   .intValue()
                   .value_or(0) > 100;
    }));

    // The agent goes: its session ends at once and takes its questions along.
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_EQ(mcp.finish(std::chrono::seconds(5)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1));
    EXPECT_TRUE(test::pumpUntil([&] {
        return client.call(IPCMethod::status, JSONValue(), 5.0)["pending_approvals"] == JSONValue(0);
    }));
}

// A batch's members are calls as the lines above are: the same share holds them.
TEST_F(AvailabilityTest, ABatchOfCallsWaitingIsHeldToTheSameShare) {
    test::McpStdioSession mcp(test::helperExecutable().string(), world_.helperEnvironment(), world_.project(),
                              dir_.path() / "mcp.err");
    mcp.call("init", "initialize",
             JSONValue::object({{"protocolVersion", "2025-03-26"},
                                {"capabilities", JSONValue::object({})},
                                {"clientInfo", JSONValue::object({{"name", "Claude Code"}})}}));
    JSONValue::Array batch;
    for (int i = 0; i < 130; ++i) {
        batch.push_back(JSONValue::object(
            {{"jsonrpc", "2.0"},
             {"id", i},
             {"method", "tools/call"},
             {"params",
              JSONValue::object({{"name", "run"},
                                 {"arguments", JSONValue::object({{"command", JSONValue::array({"true"})},
                                                                  {"cwd", world_.project().string()},
                                                                  {"account", "fakecli/prod"}})}})}}));
    }
    mcp.send(JSONValue(std::move(batch)).compactString());
    IPCClient client = IPCClient::connect(socketPath(), (support() / "ipc-token").string());
    EXPECT_TRUE(test::pumpUntil([&] {
        return client.call(IPCMethod::status, JSONValue(), 5.0)["pending_approvals"]
                   .value_or(JSONValue())
                   .intValue()
                   .value_or(0) > 100;
    }));
    userIsServed();

    // When the agent goes, the questions are withdrawn and the batch is answered with
    // what came back in time, the members the share turned away among them.
    mcp.closeInput();
    const std::optional<std::string> line = mcp.nextLine(std::chrono::seconds(5));
    ASSERT_TRUE(line);
    const JSONValue answers = JSONValue::parse(*line);
    EXPECT_EQ(answers.kind(), JSONValue::Kind::array) << line->substr(0, 2000);
    EXPECT_LE(answers.arrayValue().value_or(JSONValue::Array{}).size(), 130u);
    EXPECT_NE(line->find("Too many requests waiting from this program"), std::string::npos);
    EXPECT_EQ(mcp.finish(std::chrono::seconds(5)), 0);
    EXPECT_TRUE(test::pumpUntil([&] {
        return client.call(IPCMethod::status, JSONValue(), 5.0)["pending_approvals"] == JSONValue(0);
    }));
}

std::size_t residentBytes(pid_t pid) {
    const std::string statm = test::readFile("/proc/" + std::to_string(pid) + "/statm");
    std::size_t size = 0, resident = 0;
    if (std::sscanf(statm.c_str(), "%zu %zu", &size, &resident) != 2) {
        return 0;
    }
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(AvailabilityTest, MemoryComesBackAfterABurstOfLargeRefusedLines) {
    const std::size_t idle = residentBytes(app_->pid());
    ASSERT_GT(idle, 0u);
    // Twenty peers at once, half of them with the token, each sending a line longer
    // than any the application takes.
    const std::string hello = tokenLine();
    std::vector<std::thread> senders;
    for (int i = 0; i < 20; ++i) {
        senders.emplace_back([&, i] {
            const std::string chunk(1 << 20, 'x');
            try {
                const int fd = UnixSocket::connect(socketPath());
                try {
                    if (i % 2 == 0) {
                        UnixSocket::writeAll(fd, hello);
                    }
                    UnixSocket::writeAll(fd, R"({"id":1,"method":"status","params":")");
                    for (int megabyte = 0; megabyte < 33; ++megabyte) {
                        UnixSocket::writeAll(fd, chunk);
                    }
                } catch (const IPCError&) {
                    // refused on the way, as it should be
                }
                ::close(fd);
            } catch (const IPCError&) {
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    std::size_t now = 0;
    EXPECT_TRUE(test::pumpUntil([&] {
        now = residentBytes(app_->pid());
        return now <= idle + 50 * 1024 * 1024;
    })) << "idle "
        << idle / 1024 / 1024 << " MB, now " << now / 1024 / 1024 << " MB";
    answersAtOnce();
}

} // namespace
} // namespace lirm
