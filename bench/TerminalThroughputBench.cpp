// Terminal throughput and scroll-back memory: `seq 1 2000000` in a tab whose screen item is
// shown in an offscreen window (so painting runs as it does in the dock), timed until the
// process ended and the screen shows its last line; and the memory one tab's full
// scroll-back holds, for short lines (seq's), full 80-column lines and coloured ones.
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
#include <malloc.h>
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

// 10,000 lines pushed through each of 8 tabs, twice the line limit, so every tab's
// scrollback is full. Two figures per tab: the bytes its scrollback counts as its own
// (TerminalEngine::scrollbackBytes: each line's record and its heap blocks with their
// allocator headers), and the growth of the resident set while the lines are fed, which
// also sees what the count leaves out (the allocator's free lists, the deque's block map,
// the screen's own cells). The tabs are open and the output built before the first
// reading, so neither is in the difference, and the allocator hands its free pages back
// first, so lines do not land unseen in memory already resident; 8 tabs average out the
// page granularity. The count is the figure to hold to; the resident growth checks it.
// Coloured lines change colour at every cell: the case the memory cap is for.
void BM_ScrollbackMemory(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const bool coloured = state.range(1) != 0;
    const std::size_t lines = 10000;
    std::string text;
    for (std::size_t line = 0; line < lines; ++line) {
        std::string row = std::to_string(line) + " ";
        for (int column = static_cast<int>(row.size()); column < width; ++column) {
            if (coloured) {
                row += "\x1b[38;5;" + std::to_string((line + static_cast<std::size_t>(column)) % 256) + "m";
            }
            row += 'x';
        }
        text += row + (coloured ? "\x1b[0m\r\n" : "\r\n");
    }
    const int tabs = 8;
    long resident = 0;
    std::size_t owned = 0, kept = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<TerminalTab>> open;
        for (int t = 0; t < tabs; ++t) {
            open.push_back(std::make_unique<TerminalTab>("bench"));
        }
        ::malloc_trim(0);
        const long before = residentBytes();
        for (const auto& tab : open) {
            tab->view()->feed(text);
        }
        resident = (residentBytes() - before) / tabs;
        owned = open.back()->view()->scrollbackBytes();
        kept = open.back()->view()->scrollbackSize();
    }
    state.counters["owned_bytes_per_tab"] = static_cast<double>(owned);
    state.counters["rss_bytes_per_tab"] = static_cast<double>(resident);
    state.counters["lines_kept"] = static_cast<double>(kept);
    state.counters["owned_bytes_per_line"] = static_cast<double>(owned) / static_cast<double>(kept);
}
BENCHMARK(BM_ScrollbackMemory)
    ->Args({8, 0})
    ->Args({80, 0})
    ->Args({80, 1})
    ->ArgNames({"width", "coloured"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
