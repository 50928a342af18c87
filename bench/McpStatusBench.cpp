// One MCP tool call over the whole road: `tools/call status` written to the
// standard input of `lirm mcp`, through the socket to the application's main
// thread and back to the helper's standard output. The real application runs
// headless in a throw-away home (with an empty store); each iteration is one call,
// timed from the write to the whole answer line, and the run reports the median
// and the 99th percentile of those times.
#include "LirmCore/Support/JSONValue.hpp"
#include "LirmIPC/IPCClient.hpp"
#include "LirmIPC/IPCError.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace lirm;

// Going two levels up from the running binary gives the root of the build tree:
// /x/build/bench/McpStatusBench becomes /x/build. Reading the link in /proc makes this independent
// of the working folder and of how the program was called.
fs::path buildFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// Returns the child's pid, or -1 when it could not be started; the caller has to reap it. A
// negative `in` or `out` connects that stream to /dev/null, and stderr goes to the file `errors`,
// emptied first. `words[0]` must be a path, since posix_spawn does not search PATH. The parent's
// own descriptors stay open.
pid_t spawn(const std::vector<std::string>& words, const std::vector<std::string>& environment, int in,
            int out, const fs::path& errors) {
    // posix_spawn takes arrays of writable char pointers ended by a null. The pointers lead into
    // these copies, which therefore must not change or go away before the spawn.
    std::vector<std::string> argvText = words, envText = environment;
    std::vector<char*> argv, envp;
    for (std::string& word : argvText) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    for (std::string& entry : envText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // dup2 leaves the copy without close-on-exec, so the child keeps descriptor 0 while the
    // O_CLOEXEC pipe end it came from closes at exec.
    if (in >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, in, 0);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    if (out >= 0) {
        ::posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself instead of setting errno.
    return error == 0 ? pid : -1;
}

// The application and one helper session with it, for the whole program.
struct Road {
    // Empty until the temporary folder exists, which is how stop() knows whether there is anything
    // to remove.
    fs::path home;
    // Here and in the three fields below, -1 means not started or not open, so stop() can clean up
    // after a start that failed halfway.
    pid_t app = -1;
    pid_t helper = -1;
    int toHelper = -1;
    int fromHelper = -1;
    // Bytes read from the helper but not yet returned as a line. One read can end in the middle of
    // a line or hold more than one, so the rest waits here for the next call.
    std::string buffer;
    long long nextId = 1;

    // Blocks until a whole line is there and returns it without its newline.
    std::optional<std::string> line() {
        for (;;) {
            if (const std::size_t end = buffer.find('\n'); end != std::string::npos) {
                std::string out = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return out;
            }
            char chunk[65536];
            const ssize_t n = ::read(fromHelper, chunk, sizeof chunk);
            // End of file and a read error are treated alike: no further line can come, and an
            // unfinished one stays in the buffer.
            if (n <= 0) {
                return std::nullopt;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The newline ends the message, so `text` must not contain one itself. A partial write counts
    // as a failure.
    bool send(const std::string& text) {
        const std::string out = text + "\n";
        return ::write(toHelper, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    }

    // One request; the answer line, or none when the helper is gone.
    std::optional<std::string> call(const std::string& method, const JSONValue& params) {
        const JSONValue request =
            JSONValue::object({{"jsonrpc", "2.0"}, {"id", nextId++}, {"method", method}, {"params", params}});
        if (!send(request.compactString())) {
            return std::nullopt;
        }
        // The next line is taken as the answer without comparing ids, so only one request may be
        // under way at a time.
        return line();
    }

    // Starts the application, waits until it accepts connections, then starts the helper and does
    // the MCP handshake. On false, `why` holds the reason, and stop() must still be called to end
    // what was already started.
    bool start(std::string& why) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char pattern[] = "/tmp/lirm-mcp-bench-XXXXXX";
        if (!::mkdtemp(pattern)) {
            why = "no temporary folder";
            return false;
        }
        home = pattern;
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        const fs::path support = home / "support";
        // This is the children's entire environment: nothing is inherited from the caller's,
        // except the session bus address below when it is set.
        std::vector<std::string> environment{
            "PATH=/usr/bin:/bin",
            "HOME=" + home.string(),
            "LIRM_HOME=" + support.string(),
            "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_STATE_HOME=" + (home / ".local/state").string(),
            "XDG_CONFIG_HOME=" + (home / ".config").string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "QT_QPA_PLATFORM=offscreen",
            // The helper must reach the application started here, never start one.
            "LIRM_APP=" + (home / "no-app").string(),
        };
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
        }
        const fs::path build = buildFolder();
        app =
            spawn({(build / "bin/lirm-app").string(), "--background"}, environment, -1, -1, home / "app.err");
        if (app < 0) {
            why = "cannot start " + (build / "bin/lirm-app").string();
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool serving = false;
        while (!serving && std::chrono::steady_clock::now() < deadline) {
            try {
                // Only the success of connecting counts; the client is dropped at once. An
                // IPCError means not ready yet and leads to another try 20 ms later, until the 20
                // seconds are over.
                IPCClient::connect((support / "lirm.sock").string(), (support / "ipc-token").string());
                serving = true;
            } catch (const IPCError&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (!serving) {
            why = "the application did not start; see " + (home / "app.err").string();
            return false;
        }
        int in[2], out[2];
        // Without O_CLOEXEC the helper would inherit the write end of its own input pipe and would
        // never see end of file when stop() closes ours.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            why = "no pipes";
            return false;
        }
        helper = spawn({(build / "libexec/lirm/lirm").string(), "mcp"}, environment, in[0], out[1],
                       home / "mcp.err");
        ::close(in[0]);
        ::close(out[1]);
        // Our copies of the helper's ends are closed above, so line() sees end of file once the
        // helper exits. The remaining ends are stored before the pid is checked, so stop() closes
        // them even if the spawn failed.
        toHelper = in[1];
        fromHelper = out[0];
        if (helper < 0) {
            why = "cannot start " + (build / "libexec/lirm/lirm").string();
            return false;
        }
        const std::optional<std::string> hello =
            call("initialize", JSONValue::object({{"protocolVersion", "2025-06-18"},
                                                  {"capabilities", JSONValue::object({})},
                                                  {"clientInfo", JSONValue::object({{"name", "bench"}})}}));
        if (!hello || hello->find("\"result\"") == std::string::npos) {
            why = "the helper did not answer the handshake";
            return false;
        }
        // A notification has no id and gets no answer, so call() would wait here for a line that
        // never comes.
        send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
        return true;
    }

    // The order matters: closing the helper's input tells it to finish, and the wait for it has no
    // time limit. The application is ended only afterwards, and the folder both use is removed
    // last.
    void stop() {
        if (toHelper >= 0) {
            ::close(toHelper);
        }
        if (helper > 0) {
            ::waitpid(helper, nullptr, 0);
        }
        if (fromHelper >= 0) {
            ::close(fromHelper);
        }
        // The check also keeps kill() from getting -1, which would signal every process this user
        // may signal.
        if (app > 0) {
            ::kill(app, SIGTERM);
            ::waitpid(app, nullptr, 0);
        }
        if (!home.empty()) {
            std::error_code ignored;
            fs::remove_all(home, ignored);
        }
    }
};

// Set by main before the benchmarks run, because the registered functions receive nothing but
// their state.
Road* road = nullptr;

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // With 2000 values, a share of 0.5 picks index 1000 and 0.99 picks index 1980, leaving 19
    // slower calls above it. The minimum keeps a share of 1 inside the vector.
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())));
    return values[at];
}

// Times each call (true when it answered as it should), with the median and the 99th
// percentile in microseconds as counters; a wrong answer ends the benchmark with `failure`.
template <typename Call> void timeEach(benchmark::State& state, const char* failure, Call call) {
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool answered = call();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!answered) {
            state.SkipWithError(failure);
            break;
        }
        // Takes seconds, and counts only because the benchmarks are registered with UseManualTime.
        state.SetIterationTime(took.count());
        micros.push_back(took.count() * 1e6);
    }
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

JSONValue statusParams() {
    return JSONValue::object({{"name", "status"}, {"arguments", JSONValue::object({})}});
}

void BM_McpToolsCallStatus(benchmark::State& state) {
    const JSONValue params = statusParams();
    timeEach(state, "tools/call status failed", [&] {
        const std::optional<std::string> answer = road->call("tools/call", params);
        // A text search instead of parsing keeps the benchmark's own share of the timed call
        // small; it relies on the answer having no space after the colon.
        return answer && answer->find("\"isError\":false") != std::string::npos;
    });
}
BENCHMARK(BM_McpToolsCallStatus)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The application's share of the same call: "mcp.call" status straight on one open
// connection, without the helper, its pipes or its connection per call.
void BM_SocketMcpCallStatus(benchmark::State& state) {
    const fs::path support = road->home / "support";
    // Connected before the loop, so the connection is not part of the times.
    IPCClient client = IPCClient::connect((support / "lirm.sock").string(), (support / "ipc-token").string());
    const JSONValue params = statusParams();
    timeEach(state, "mcp.call status failed",
             [&] { return client.call("mcp.call", params, 30)["isError"] == JSONValue(false); });
}
BENCHMARK(BM_SocketMcpCallStatus)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same with a fresh authenticated connection per call, as the helper makes one
// for each call (so that closing it withdraws that call alone).
void BM_SocketConnectAndMcpCallStatus(benchmark::State& state) {
    const fs::path support = road->home / "support";
    const JSONValue params = statusParams();
    timeEach(state, "mcp.call status failed", [&] {
        // The client is local to the call, so both connecting and closing fall within the measured
        // time.
        IPCClient client =
            IPCClient::connect((support / "lirm.sock").string(), (support / "ipc-token").string());
        return client.call("mcp.call", params, 30)["isError"] == JSONValue(false);
    });
}
BENCHMARK(BM_SocketConnectAndMcpCallStatus)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Road started;
    std::string why;
    if (!started.start(why)) {
        std::fprintf(stderr, "McpStatusBench: %s\n", why.c_str());
        started.stop();
        return 1;
    }
    road = &started;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    started.stop();
    return 0;
}
