#pragma once
// Running the built helper as a real process with exactly the environment a test
// gives it, and a stand-in application: an IPCServer on a temporary support
// folder that records every request and answers them from the test's script.
#include "LirmIPC/IPCRecords.hpp"
#include "LirmIPC/IPCServer.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace lirm::test {

using Environment = std::map<std::string, std::string>;

struct HelperResult {
    int exitCode = -1; // when it exited
    int signal = 0;    // when a signal ended it
    std::string out;
    std::string err;
};

// One run of the helper. Its standard output and error are read until they end.
class HelperProcess {
public:
    // executable: the built helper unless another copy is named.
    HelperProcess(const std::vector<std::string>& args, const Environment& environment,
                  const std::filesystem::path& cwd, const std::string& executable = LIRM_HELPER_EXECUTABLE);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the end (killing the helper after the time-out, which fails the test).
    HelperResult finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool finished_ = false;
};

HelperResult runHelper(const std::vector<std::string>& args, const Environment& environment,
                       const std::filesystem::path& cwd);

// Polls until the condition holds or the time-out passes; answers the condition.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The stand-in application. Requests are answered by the script; without one,
// "exec.prepare" gets a plan that runs the request's argv, "exec.finished" the
// empty object, and every other method {"text": "answer of <method>",
// "message": "answer of <method>"}.
class CannedApp {
public:
    using Script = std::function<std::optional<IPCResponse>(const IPCRequest&)>;

    CannedApp();
    ~CannedApp();

    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path support() const { return home_.path() / "support"; }
    std::filesystem::path work() const { return home_.path() / "work"; }

    // HOME, LIRM_HOME and a PATH of the system's folders; no LIRM_APP unless set.
    Environment environment() const;

    void start();
    void stop();
    // Answers requests before the default answers; returning nothing falls back.
    void setScript(Script script);
    // The plan answered to "exec.prepare" by default: argv from the request, then
    // the given plan's other fields.
    void setPlan(ExecPlan plan);

    std::vector<IPCRequest> requests() const;
    std::optional<IPCRequest> waitFor(std::string_view method,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    IPCResponse answer(const IPCRequest& request);

    TempDir home_;
    std::string token_;
    std::unique_ptr<IPCServer> server_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<IPCRequest> requests_;
    Script script_;
    ExecPlan plan_;
};

// A file with mode 0755 holding the text.
void writeScript(const std::filesystem::path& path, const std::string& text);

} // namespace lirm::test
