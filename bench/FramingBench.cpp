// Line framing cost: one large line arriving in 64 KiB pieces, and many small
// lines. Both should grow linearly with the bytes; the fitted complexity shows it.
// Near 32 MB the buffers pass glibc's largest mmap threshold, so every iteration
// faults in fresh pages: a step in the constant, not in the order.
#include "LirmIPC/LineReader.hpp"
#include "LirmIPC/UnixSocket.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using lirm::LineReader;

// Feeds `data` through a socket pair in pieces of `piece` bytes from a second thread
// and runs `consume` on a reader of the other end.
template <class Consume> void feed(const std::string& data, std::size_t piece, Consume&& consume) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    std::thread writer([&] {
        std::string_view rest(data);
        while (!rest.empty()) {
            std::size_t n = std::min(piece, rest.size());
            lirm::UnixSocket::writeAll(fds[1], rest.substr(0, n));
            rest.remove_prefix(n);
        }
        ::close(fds[1]);
    });
    {
        LineReader reader(fds[0]);
        consume(reader);
    }
    writer.join();
    ::close(fds[0]);
}

void OneLargeLine(benchmark::State& state) {
    std::size_t length = static_cast<std::size_t>(state.range(0));
    std::string data(length, 'x');
    data.push_back('\n');
    for (auto _ : state) {
        feed(data, 65'536, [&](LineReader& reader) {
            auto line = reader.readLine();
            if (!line || line->size() != length) {
                state.SkipWithError("wrong line");
            }
            benchmark::DoNotOptimize(line);
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(OneLargeLine)
    ->Arg(4'000'000)
    ->Arg(8'000'000)
    ->Arg(16'000'000)
    ->Arg(32'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void ManySmallLines(benchmark::State& state) {
    std::size_t count = static_cast<std::size_t>(state.range(0));
    std::string data;
    for (std::size_t i = 0; i < count; ++i) {
        data += R"({"id":)" + std::to_string(i) + R"(,"method":"status","params":null})" + "\n";
    }
    for (auto _ : state) {
        feed(data, 65'536, [&](LineReader& reader) {
            std::size_t seen = 0;
            while (auto line = reader.readLine()) {
                benchmark::DoNotOptimize(line);
                ++seen;
            }
            if (seen != count) {
                state.SkipWithError("wrong line count");
            }
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ManySmallLines)
    ->Arg(12'500)
    ->Arg(25'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
