// The application's test runner: a Qt application object exists for every test
// (offscreen, so no display is needed), then GoogleTest runs.
//
// Started as "test_app --applog-probe <kind>" it is instead a small process
// that starts the log and then ends the way <kind> names; the log tests watch
// such a process from outside, because a crash must really end a process.
#include "App/Log/AppLog.hpp"
#include "App/Views/Design/ScreenshotRenderer.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/mman.h>

namespace {

[[noreturn]] void crashOnPurpose(const std::string& kind) {
    lirm::AppLog::start();
    if (kind == "segv") {
        // A page that may not be touched: a real fault that no sanitizer reports first.
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "uncaught") {
        throw std::runtime_error("the probe's reason");
    } else if (kind == "clean") {
        lirm::AppLog::stopped("clean quit");
        std::exit(0);
    }
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--applog-probe") == 0) {
        crashOnPurpose(argv[2]);
    }
    // The application's log is bound to one folder at its first use: make that a
    // folder of this run, never the machine's real state folder.
    lirm::test::TempDir run;
    ::setenv("HOME", run.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (run / ".local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (run / ".local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (run / ".config").c_str(), 1);
    ::setenv("LIRM_HOME", (run / "support").c_str(), 1);
    lirm::AppLog::directory();
    lirm::useScreenshotRenderer();
    // The application's own kind (the folder chooser is a widget dialog), which Qt's
    // test helpers also take qApp to be when widgets are linked in.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What Qt left for the event loop runs and frees itself before the leak check at
    // exit: the D-Bus session connection, made on its first use, finishes its set-up
    // there.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return result;
}
