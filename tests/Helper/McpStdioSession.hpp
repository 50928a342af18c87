#pragma once
// `lirm mcp` as an agent runs it: a real helper process whose standard input and
// output are pipes of the test, one JSON-RPC message per line each way. Its
// standard error goes to a file, read once it has ended. Header-only, so the
// helper's tests and the application's end-to-end tests share it.
#include "LirmCore/Support/JSONValue.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lirm::test {

class McpStdioSession {
public:
    // environment: "NAME=value" entries, exactly the helper's environment.
    McpStdioSession(const std::string& executable, std::vector<std::string> environment,
                    const std::filesystem::path& cwd, std::filesystem::path errorFile)
        : errorFile_(std::move(errorFile)) {
        // A helper that died early must fail the test, not end the test program.
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> words{executable, "mcp"};
        std::vector<char*> argv, envp;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t none, all;
        ::sigemptyset(&none);
        ::sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (error != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start the helper: " + std::string(std::strerror(error)));
        }
    }

    ~McpStdioSession() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, output_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    McpStdioSession(const McpStdioSession&) = delete;
    McpStdioSession& operator=(const McpStdioSession&) = delete;

    pid_t pid() const { return pid_; }

    // One line as it stands (a line feed is added).
    void send(const std::string& line) {
        const std::string out = line + "\n";
        std::size_t written = 0;
        while (written < out.size()) {
            const ssize_t n = ::write(input_, out.data() + written, out.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            ASSERT_GT(n, 0) << "the helper's input is closed";
            written += static_cast<std::size_t>(n);
        }
    }

    // Bytes for as long as the helper reads them; false when it closed its input first.
    bool sendWhileOpen(const std::string& bytes) {
        std::size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

    void request(const JSONValue& id, const std::string& method, const JSONValue& params) {
        send(JSONValue::object({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}})
                 .compactString());
    }

    void notify(const std::string& method, const JSONValue& params) {
        send(JSONValue::object({{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}).compactString());
    }

    // The next line of the output, without its line feed; none at its end or when
    // nothing came in time.
    std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd entry{output_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char chunk[65536];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                return std::nullopt;
            }
        }
    }

    // The next message, parsed; null when none came.
    JSONValue next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const std::optional<std::string> line = nextLine(timeout);
        EXPECT_TRUE(line) << "no answer from the helper";
        return line ? JSONValue::parse(*line) : JSONValue();
    }

    // A request and its answer, which must be the next line.
    JSONValue call(const JSONValue& id, const std::string& method, const JSONValue& params) {
        request(id, method, params);
        JSONValue answer = next();
        EXPECT_EQ(answer["id"], id) << answer.compactString();
        return answer;
    }

    void closeInput() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
    }

    // Closes the input and waits for the end; the exit code (-1 after a signal, or
    // when it had to be killed, which fails the test). Output left unread stays
    // for nextLine.
    int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        closeInput();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) != pid_) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "lirm mcp did not end in time";
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            // Drain, so a helper with answers still to write is never stuck on a full pipe.
            pollfd entry{output_, POLLIN, 0};
            if (::poll(&entry, 1, 10) > 0) {
                char chunk[65536];
                const ssize_t n = ::read(output_, chunk, sizeof chunk);
                if (n > 0) {
                    buffer_.append(chunk, static_cast<std::size_t>(n));
                }
            }
        }
        ended_ = true;
        // What is still in the pipe after the end.
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(output_, chunk, sizeof chunk)) > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Output read but not yet taken as lines.
    const std::string& unread() const { return buffer_; }

    std::string errors() const {
        std::ifstream in(errorFile_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path errorFile_;
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ended_ = false;
    std::string buffer_;
};

} // namespace lirm::test
