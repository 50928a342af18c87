// AgentProcess::inspect of a process 8 levels below the benchmark (7 waiting shells,
// then the peer), as the server inspects each helper that connects: a walk without
// memory; a first walk that keeps what it learns (a new KnownAncestors each time); and
// a walk below ancestors it has met before. The shells carry this process's
// environment, without any agent's marker.
#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/KnownAncestors.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace lirm;

namespace {

constexpr int levels = 8;

class Chain {
public:
    Chain() {
        char folder[] = "/tmp/lirm-bench-XXXXXX";
        pidFile_ = std::string(::mkdtemp(folder)) + "/pid";
        std::vector<std::string> words;
        for (int level = 1; level < levels; ++level) {
            words.insert(words.end(), {"/bin/sh", "-c", "\"$@\"; exit $?", "sh"});
        }
        words.insert(words.end(), {"/bin/sh", "-c", "echo $$ > \"$0\"; sleep 600; exit", pidFile_});
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            const std::string name = text.substr(0, text.find('='));
            if (name != "LIRM_AI" && !AgentProcess::isMarkerVariable(name)) {
                environment.push_back(text);
            }
        }
        std::vector<char*> argv, envp;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        root_ = ::fork();
        if (root_ == 0) {
            ::setpgid(0, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        for (int tries = 0; tries < 2000 && peer_ <= 0; ++tries) {
            std::ifstream in(pidFile_);
            std::string text;
            if (std::getline(in, text) && !text.empty()) {
                peer_ = std::atoi(text.c_str());
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }
    ~Chain() {
        ::kill(-root_, SIGKILL);
        ::waitpid(root_, nullptr, 0);
        std::remove(pidFile_.c_str());
    }
    int peer() const { return peer_; }

private:
    std::string pidFile_;
    pid_t root_ = -1;
    int peer_ = -1;
};

const Chain& chain() {
    static const Chain shells;
    return shells;
}

void BM_InspectFresh(benchmark::State& state) {
    const int peer = chain().peer();
    const int self = static_cast<int>(::getpid());
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentProcess::inspect(peer, self));
    }
}

void BM_InspectCold(benchmark::State& state) {
    const int peer = chain().peer();
    const int self = static_cast<int>(::getpid());
    for (auto _ : state) {
        AgentProcess::KnownAncestors known;
        benchmark::DoNotOptimize(AgentProcess::inspect(peer, self, known));
    }
}

void BM_InspectWarm(benchmark::State& state) {
    const int peer = chain().peer();
    const int self = static_cast<int>(::getpid());
    AgentProcess::KnownAncestors known;
    if (AgentProcess::inspect(peer, self, known) != AgentProcess::inspect(peer, self)) {
        state.SkipWithError("the walks disagree");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentProcess::inspect(peer, self, known));
    }
}

} // namespace

BENCHMARK(BM_InspectFresh)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectWarm)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
