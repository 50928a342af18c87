// Time to the Tools page on screen, offscreen: from Ctrl+4 on the main window (on
// the Accounts page) to the Tools page laid out and rendered, for a hub
// on a throw-away home (a memory vault, no server) showing the whole catalog.
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/MainWindow.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "bench/WindowBenchMain.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Runs the event loop until the window swapped a frame (or 20 s went by).
void nextFrame(QQuickWindow& window) {
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
    window.requestUpdate();
    loop.exec();
}

void BM_ToolsPageOpen(benchmark::State& state) {
    lirm::AppServices::Options options;
    options.vault = std::make_shared<lirm::MemoryVault>();
    options.log = [](std::string_view, std::string_view) {};
    lirm::AppServices hub(std::move(options));
    hub.defaults().setBool("onboarded", true);
    hub.model().reload();
    QQmlApplicationEngine engine;
    QQuickWindow* window = lirm::MainWindow::load(engine, hub);
    if (window == nullptr) {
        state.SkipWithError("the main window did not load");
        return;
    }
    window->resize(1100, 760);
    window->show();
    window->requestActivate();
    if (!QTest::qWaitForWindowActive(window)) {
        state.SkipWithError("the main window did not become active");
        return;
    }
    nextFrame(*window);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(window, Qt::Key_4, Qt::ControlModifier);
        // The page loads within the key press; the grab lays it out and renders it.
        benchmark::DoNotOptimize(window->grabWindow());
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        QTest::keyClick(window, Qt::Key_1, Qt::ControlModifier);
        nextFrame(*window);
    }
    window->hide();
}
BENCHMARK(BM_ToolsPageOpen)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return lirm::bench::runWindowBenchmarks(argc, argv);
}
