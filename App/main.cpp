// lirm-app: the long-running application. It keeps running without a window,
// because it serves the command-line helper; `--background` starts it without
// showing the window.
#include "App/Log/AppLog.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Shell/AppLifecycle.hpp"
#include "App/Shell/Window/ContentViewState.hpp"
#include "App/Shell/Window/MainWindow.hpp"
#include "App/Views/Gallery/GalleryWindow.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <optional>

int main(int argc, char** argv) {
    // Large blocks (a peer's long request line, its answer) are mapped on their own and
    // given back to the system when freed. With the allocator's moving threshold a
    // burst of them would be kept in the heaps of the socket threads for the life of
    // the process.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    bool background = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--background") == 0) {
            background = true;
        } else if (std::strcmp(argv[i], "--gallery") == 0) {
            // The design system's gallery runs apart from the application and its state.
            return lirm::Gallery::run(argc, argv);
        }
    }
    if (lirm::MainWindow::wantsScreenshot(argc, argv)) {
        // A picture of the window on a made-up home, apart from the application and its state.
        return lirm::MainWindow::runScreenshot(argc, argv);
    }
    // A start in the background (by the helper, at login) has no window to
    // show, neither its own nor the running one's.
    if (std::optional<int> end = lirm::AppLifecycle::willFinishLaunching(!background)) {
        return *end;
    }
    lirm::AppLifecycle::chooseHeadlessPlatform();
    // A catalog that does not read leaves the tools lists empty; the log says why.
    lirm::ToolCatalog::setLoadFailureHandler(
        [](const std::string& reason) { lirm::AppLog::write("ERROR", reason); });

    QApplication application(argc, argv);
    QApplication::setApplicationName("Lirm");
    QApplication::setDesktopFileName("dev.lirm.Lirm");
    QApplication::setQuitOnLastWindowClosed(false);
    lirm::AppLifecycle lifecycle(application);
    // The service hub comes before the views, which reach it; the lifecycle ends
    // it before the clean-quit line.
    lirm::AppServices& hub = lirm::AppServices::shared();
    // The menu's quit is the application's own: logged with its reason, then the shutdown.
    lirm::ContentViewState::setQuitHandler([&lifecycle] { lifecycle.requestQuit(); });

    auto engine = std::make_unique<QQmlApplicationEngine>();
    QQuickWindow* window = lirm::MainWindow::load(*engine, hub);
    if (!window) {
        // Still useful without a window: it keeps serving the helper.
        lirm::AppLog::write("ERROR", "The main window could not be loaded.");
    } else if (!background) {
        window->show();
    }

    lifecycle.didFinishLaunching();
    int status = application.exec();
    // Work the views or the hub still await hands its result back while both exist.
    lirm::settleBackgroundWork(std::chrono::seconds(1));
    // The views go before the hub they watch.
    engine.reset();
    lifecycle.willTerminate();
    return status;
}
