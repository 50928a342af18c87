// StreamMasker throughput on command output with 1, 50 and 500 secrets, fed in
// 64 KiB and 1 KiB chunks. Targets: >= 1 GB/s (64 KiB) and >= 200 MB/s (1 KiB)
// with 50 secrets; memory stays flat (pending never exceeds the longest form).
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Mask/StreamMasker.hpp"

#include <benchmark/benchmark.h>

#include <random>

using namespace lirm;

namespace {

// The fixed seed gives the same secrets on every run, and a shorter list is the start of a longer
// one. Even indexes make 39 characters ("sk-" plus 36), odd ones 40.
std::vector<std::string> makeSecrets(int count) {
    std::mt19937 rng(7);
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string s = i % 2 ? "ghp_" : "sk-";
        for (int k = 0; k < 36; ++k) {
            s.push_back(alnum[rng() % alnum.size()]);
        }
        out.push_back(s);
    }
    return out;
}

// Log-like output: printable text, line breaks, and a secret about every 4 KiB.
std::string makeOutput(std::size_t size, const std::vector<std::string>& secrets) {
    std::mt19937 rng(11);
    std::string out;
    // The last append can pass the size by up to 39 bytes, which the slack takes without a
    // reallocation.
    out.reserve(size + 64);
    while (out.size() < size) {
        // One draw in 4096 places a secret, and 1 to 319 a line break, about one byte in 13.
        // Without secrets, 0 is a line break too.
        const int r = static_cast<int>(rng() % 4096);
        if (r == 0 && !secrets.empty()) {
            out += secrets[rng() % secrets.size()];
        } else if (r < 320) {
            out.push_back('\n');
        } else {
            // Codes 32 to 126, the printable ASCII range.
            out.push_back(static_cast<char>(' ' + rng() % 95));
        }
    }
    // Trims to the exact size, which may cut a final secret short.
    out.resize(size);
    return out;
}

void BM_StreamMasker(benchmark::State& state) {
    const auto secrets = makeSecrets(static_cast<int>(state.range(0)));
    const std::size_t chunk = static_cast<std::size_t>(state.range(1));
    Masker masker(secrets);
    const std::string output = makeOutput(8 << 20, secrets);
    std::size_t maxPending = 0;
    for (auto _ : state) {
        // A new stream per iteration, so no pending bytes carry over; the masker is built once,
        // outside the timing.
        StreamMasker stream(masker);
        std::size_t produced = 0;
        for (std::size_t at = 0; at < output.size(); at += chunk) {
            produced += stream.feed(std::string_view(output).substr(at, chunk)).size();
            maxPending = std::max(maxPending, stream.pendingSize());
        }
        // Ends the stream after the last chunk, so bytes still pending are handled within the
        // timed work.
        produced += stream.flush().size();
        benchmark::DoNotOptimize(produced);
    }
    // Counts the input bytes, not the masked output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
    state.counters["maxPendingBytes"] = static_cast<double>(maxPending);
}

} // namespace

// Each pair follows the order of ArgNames: range(0) is the secrets, range(1) the chunk. The 8 MiB
// input makes 128 feeds at 64 KiB and 8192 at 1 KiB.
BENCHMARK(BM_StreamMasker)
    ->ArgNames({"secrets", "chunk"})
    ->Args({1, 64 << 10})
    ->Args({50, 64 << 10})
    ->Args({500, 64 << 10})
    ->Args({1, 1 << 10})
    ->Args({50, 1 << 10})
    ->Args({500, 1 << 10})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
