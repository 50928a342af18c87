/*
 * Starts the helper as a child process, collects its output and the way it ended, and plays the
 * application it talks to. HelperProcess spawns the child on two pipes, finish() drains them and
 * reaps it, and the destructor kills a child that was never finished. CannedApp listens on a
 * socket in a temporary folder, which environment() names to the helper, so start() has to come
 * before a run that needs an answer. Its handler records a request under lock_, wakes waitFor()
 * and then replies, so a caller that has its answer finds the request already in requests().
 */
#include "HelperTestSupport.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lirm::test {

namespace {

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// null pointer at the end is how spawn finds the end of both argv and envp.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

} // namespace

HelperProcess::HelperProcess(const std::vector<std::string>& args, const Environment& environment,
                             const std::filesystem::path& cwd, const std::string& executable) {
    std::vector<std::string> words{executable};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    // Taken only when both lists are complete, as a later push_back could move the strings.
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(entries);

    int out[2];
    int err[2];
    // Close-on-exec keeps these four descriptors out of the helper and of other children. The
    // copies made at 1 and 2 do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The child carries these out in the order they are added, before the program is loaded. A
    // relative executable would thus be looked up from cwd.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // An empty signal mask and default handling for the signals keep the helper from inheriting
    // what the test process blocks or ignores.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    ::sigemptyset(&none);
    sigset_t all;
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // argv[0] is used as a path, without a search through PATH. Failure comes back as the return
    // value and not in errno.
    const int error = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now; while one was open, reading would never reach the
    // end.
    out_ = out[0];
    err_ = err[0];
    if (error != 0) {
        throw std::runtime_error("cannot start the helper: " + std::string(std::strerror(error)));
    }
}

HelperProcess::~HelperProcess() {
    // After finish() the child is reaped and its number may belong to another process, so it must
    // not be killed again.
    if (!finished_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Reads both pipes side by side, so a helper that fills one cannot block while the other is waited
// on. After a time-out the result holds what was read so far, and the kill shows up in signal.
HelperResult HelperProcess::finish(std::chrono::milliseconds timeout) {
    HelperResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Pointers to the members, so that a pipe closed below is also marked -1 for the destructor
    // and not closed twice.
    std::array<int*, 2> fds{&out_, &err_};
    std::array<std::string*, 2> texts{&result.out, &result.err};
    std::array<char, 4096> buffer{};
    while (out_ >= 0 || err_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the helper did not end in time";
            ::kill(pid_, SIGKILL);
            break;
        }
        // poll skips a negative descriptor and leaves its revents at 0, so a pipe already closed
        // needs no special case.
        std::array<pollfd, 2> polls{pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
        // An interrupted poll goes on with both revents at 0: the loop below reads nothing and the
        // time left is worked out anew.
        if (::poll(polls.data(), 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN, because a closed pipe can report only POLLHUP;
            // the read then returns 0.
            if (*fds[i] < 0 || polls[i].revents == 0) {
                continue;
            }
            ssize_t n = ::read(*fds[i], buffer.data(), buffer.size());
            if (n > 0) {
                texts[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(*fds[i]);
                *fds[i] = -1;
            }
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    // Just one of the two fields is set; the other keeps its default, -1 for exitCode or 0 for
    // signal.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

HelperResult runHelper(const std::vector<std::string>& args, const Environment& environment,
                       const std::filesystem::path& cwd) {
    HelperProcess process(args, environment, cwd);
    return process.finish();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock is looked at, so it is tested at least once and
    // again after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

CannedApp::CannedApp() : token_(Hashing::randomHex(32)) {
    std::filesystem::create_directories(support());
    std::filesystem::create_directories(work());
    // The file ends with a newline, while the server is given the token without it.
    writeFile(support() / "ipc-token", token_ + "\n");
    plan_.auditId = "audit-1";
}

CannedApp::~CannedApp() {
    stop();
}

Environment CannedApp::environment() const {
    return {
        {"HOME", home().string()},
        {"LIRM_HOME", support().string()},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        // Never the real application: a test that wants one points here at its own.
        {"LIRM_APP", (home() / "no-app").string()},
    };
}

void CannedApp::start() {
    server_ = std::make_unique<IPCServer>((support() / "lirm.sock").string(), token_,
                                          [this](IPCRequest request, IPCReply reply) {
                                              {
                                                  // Held only while recording: answer() takes the same
                                                  // mutex, which cannot be locked twice by one thread.
                                                  std::lock_guard guard(lock_);
                                                  requests_.push_back(request);
                                              }
                                              changed_.notify_all();
                                              reply(answer(request));
                                          });
    server_->start();
}

void CannedApp::stop() {
    // Does nothing without a server, so a test may stop the application itself before the
    // destructor does.
    if (server_) {
        server_->stop();
        server_.reset();
    }
}

void CannedApp::setScript(Script script) {
    std::lock_guard guard(lock_);
    script_ = std::move(script);
}

void CannedApp::setPlan(ExecPlan plan) {
    std::lock_guard guard(lock_);
    plan_ = std::move(plan);
}

IPCResponse CannedApp::answer(const IPCRequest& request) {
    Script script;
    ExecPlan plan;
    {
        // The script runs on a copy and outside the lock, so one that blocks does not hold up
        // requests(), setScript() or other handlers.
        std::lock_guard guard(lock_);
        script = script_;
        plan = plan_;
    }
    if (script) {
        if (std::optional<IPCResponse> scripted = script(request)) {
            return *scripted;
        }
    }
    if (request.method == IPCMethod::execPrepare) {
        // Whatever argv was given to setPlan() is replaced here.
        plan.argv = request.params.decode<ExecRequest>().argv;
        return IPCResponse::success(request.id, JSONValue::from(plan));
    }
    if (request.method == IPCMethod::execFinished) {
        return IPCResponse::success(request.id, JSONValue::object({}));
    }
    const std::string text = "answer of " + request.method;
    return IPCResponse::success(request.id, JSONValue::object({{"text", text}, {"message", text}}));
}

std::vector<IPCRequest> CannedApp::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::optional<IPCRequest> CannedApp::waitFor(std::string_view method, std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    std::optional<IPCRequest> found;
    // The search covers the requests already recorded, so one that came before this call is found
    // at once. With several of the same method the earliest is returned, and after the time-out
    // nothing.
    changed_.wait_for(guard, timeout, [&] {
        for (const IPCRequest& request : requests_) {
            if (request.method == method) {
                found = request;
                return true;
            }
        }
        return false;
    });
    return found;
}

void writeScript(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, text);
    // Sets the whole mode afterwards, so the umask has no say in it.
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

} // namespace lirm::test
