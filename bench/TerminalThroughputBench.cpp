// Terminal throughput and scroll-back memory: `seq 1 2000000` in a tab whose screen item is
// shown in an offscreen window (so painting runs as it does in the dock), timed until the
// process ended and the screen shows its last line; and the resident memory one tab's full
// scroll-back costs, for short lines (seq's) and for full 80-column lines.
#include "App/Terminal/TerminalEngine.hpp"
#include "App/Terminal/TerminalScreenHost.hpp"
#include "App/Terminal/TerminalTab.hpp"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using lirm::TerminalEngine;
using lirm::TerminalScreenHost;
using lirm::TerminalTab;

long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

void BM_SeqInATab(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string last = std::to_string(count);
    int paints = 0;
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(900, 400);
        window.show();
        auto tab = std::make_unique<TerminalTab>("bench");
        auto* host = new TerminalScreenHost(window.contentItem());
        host->setSize(QSizeF(880, 380));
        host->setTab(tab.get());
        QEventLoop loop;
        bool exited = false;
        QObject::connect(tab->view(), &TerminalEngine::processExited, &loop, [&] { exited = true; });
        // Looked at only once the process ended, so the check costs the terminal nothing.
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (exited && tab->view()->screenText().find(last) != std::string::npos) {
                loop.quit();
            }
        });
        QObject::connect(tab->view(), &TerminalEngine::processExited, &check, [&] { check.start(1); });
        tab->view()->startProcess("/usr/bin/seq", {"1", last}, {{"PATH", "/usr/bin:/bin"}});
        loop.exec();
        paints = tab->screen()->paintCount();
        tab.reset();
    }
    // seq's output: every number and its line feed.
    std::size_t bytes = 0;
    for (int n = 1; n <= count; ++n) {
        bytes += std::to_string(n).size() + 1;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["paints"] = paints;
}
BENCHMARK(BM_SeqInATab)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScrollbackMemory(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const std::size_t lines = TerminalEngine::scrollbackLimit + 100;
    long perTab = 0;
    for (auto _ : state) {
        const int tabs = 8;
        std::vector<std::unique_ptr<TerminalTab>> open;
        const long before = residentBytes();
        for (int t = 0; t < tabs; ++t) {
            open.push_back(std::make_unique<TerminalTab>("bench"));
            std::string text;
            for (std::size_t line = 0; line < lines; ++line) {
                std::string row = std::to_string(line);
                row.resize(static_cast<std::size_t>(width), 'x');
                text += row + "\r\n";
            }
            open.back()->view()->feed(text);
        }
        perTab = (residentBytes() - before) / tabs;
        benchmark::DoNotOptimize(open.back()->view()->scrollbackSize());
    }
    state.counters["bytes_per_tab"] = static_cast<double>(perTab);
    state.counters["bytes_per_line"] = static_cast<double>(perTab) / TerminalEngine::scrollbackLimit;
}
BENCHMARK(BM_ScrollbackMemory)->Arg(8)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
