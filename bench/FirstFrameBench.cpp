// Time to the main window's first frame, offscreen: from an empty QML engine to the
// first frame swapped, for a hub on a throw-away home (a memory vault, no server).
// The first iteration is the cold one (QML files compiled into the binary, the
// design system's types loaded once per process); later ones show a warm reload.
#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/MainWindow.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "bench/WindowBenchMain.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

void BM_FirstFrame(benchmark::State& state) {
    lirm::AppServices::Options options;
    options.vault = std::make_shared<lirm::MemoryVault>();
    options.log = [](std::string_view, std::string_view) {};
    lirm::AppServices hub(std::move(options));
    hub.model().reload();
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QQmlApplicationEngine engine;
        QQuickWindow* window = lirm::MainWindow::load(engine, hub);
        if (window == nullptr) {
            state.SkipWithError("the main window did not load");
            return;
        }
        QEventLoop loop;
        QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        window->show();
        loop.exec();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        window->hide();
    }
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return lirm::bench::runWindowBenchmarks(argc, argv);
}
