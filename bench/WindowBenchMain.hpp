#pragma once
// The main of a benchmark that drives the window: a home of its own (support, config,
// data and state folders inside it, removed at the end), offscreen, a QApplication,
// then the registered benchmarks.
#include "bench/TempFolder.hpp"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

namespace lirm::bench {

inline int runWindowBenchmarks(int argc, char** argv) {
    const TempFolder folder;
    const std::string home = folder.path.string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("LIRM_HOME", (home + "/support").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace lirm::bench
