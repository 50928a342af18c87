/*
 * Loads the QML window for a hub, and in screenshot mode first builds a short-lived hub of its own
 * to load it for. That mode runs from the command line through a temporary home, the application,
 * the store with its optional records, the defaults, the hub and the route to the loaded window
 * and its PNG. The order matters: the environment must name the temporary home before anything
 * looks up a path, and nested scopes destroy the engine before the hub and the home last. The exit
 * status is 0 for success, 2 for bad arguments and 1 for other failures.
 */
#include "App/Shell/Window/MainWindow.hpp"

#include "App/Approvals/ApprovalClock.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/HubAccess.hpp"
#include "App/Shell/Window/CommandReturn.hpp"
#include "App/Shell/Window/DemoHome.hpp"
#include "App/Shell/Window/WindowActions.hpp"
#include "App/Views/Design/DesignTypes.hpp"
#include "App/Views/Design/ScreenshotRenderer.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace lirm::MainWindow {

namespace {

// The optional fields tell "not given" from "empty": --palette with an empty text still opens the
// palette.
struct Options {
    std::string screenshot;
    std::string appearance = "light";
    std::optional<std::string> demoHome;
    std::optional<std::string> palette;
    std::optional<std::string> route;
    int width = 1180;
    int height = 760;
};

// Reads the arguments in pairs, since every option takes one value; when an option is repeated,
// the last one wins. A value is not checked for looking like an option: in "--screenshot-main
// --width 900" the file is "--width", and 900 is then refused for having no value. On nullopt,
// `error` holds the message.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!hasValue) {
            error = "unknown option or missing value: " + option;
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (option == "--screenshot-main") {
            options.screenshot = value;
        } else if (option == "--appearance") {
            if (value != "light" && value != "dark" && value != "system") {
                error = "--appearance takes light, dark or system, not " + value;
                return std::nullopt;
            }
            options.appearance = value;
        } else if (option == "--demo-home") {
            options.demoHome = value;
        } else if (option == "--palette") {
            options.palette = value;
        } else if (option == "--route") {
            options.route = value;
        } else if (option == "--width" || option == "--height") {
            char* end = nullptr;
            const long size = std::strtol(value.c_str(), &end, 10);
            // Refuses a text without digits, trailing characters as in "800px", and sizes out of
            // range. A number too big for long is clamped by strtol to its limit, so the range
            // test catches it too.
            if (end == value.c_str() || *end != '\0' || size < 200 || size > 4000) {
                error = option + " takes a number of pixels from 200 to 4000, not " + value;
                return std::nullopt;
            }
            (option == "--width" ? options.width : options.height) = static_cast<int>(size);
        } else {
            error = "unknown option: " + option;
            return std::nullopt;
        }
    }
    if (options.screenshot.empty()) {
        error = "--screenshot-main needs a file";
        return std::nullopt;
    }
    return options;
}

int warningCount = 0;
QtMessageHandler previousHandler = nullptr;

// Counts warnings and anything graver, then passes every message on so that it is still printed.
// It is a plain function with its state in globals because Qt takes only a function pointer here.
void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++warningCount;
    }
    previousHandler(type, context, message);
}

// A temporary home with every folder the application reads pointed inside it.
std::filesystem::path makeHome() {
    // mkdtemp overwrites the six X's in place with a unique suffix, so it needs a writable string,
    // and makes the folder accessible to its owner only.
    std::string pattern = (std::filesystem::temp_directory_path() / "lirm-screenshot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    const std::filesystem::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("LIRM_HOME", (home / "support").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // The database and the defaults file are put straight into this folder, so it has to exist
    // before them.
    std::filesystem::create_directories(home / "support");
    return home;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "lirm-app --screenshot-main: %s\n", message.c_str());
    return 1;
}

} // namespace

QQuickWindow* load(QQmlApplicationEngine& engine, AppServices& hub) {
    registerQmlTypes();
    // Set before the QML is loaded, because views may reach for the hub while they are being
    // created.
    HubAccess::use(&hub);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Lirm/Views/Main.qml")));
    // Null both when loading failed, which leaves no root objects, and when the root is not a
    // window.
    QPointer<QQuickWindow> window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) {
        return nullptr;
    }
    // The engine owns the window and the hub may outlive both. The captured QPointer turns null
    // when the window is destroyed, so a later request does nothing.
    hub.setOpenWindowAction([window](const std::string& id) {
        if (window && id == "main") {
            window->show();
            window->raise();
            window->requestActivate();
        }
    });
    CommandReturn::start();
    return window;
}

QImage render(QQuickWindow& window) {
    // Layouts polish in passes; a few frames let them settle.
    QElapsedTimer timer;
    timer.start();
    // Each grab renders a frame and is thrown away; together with the event processing this
    // carries layout and animations forward for at least 600 ms. The grab after the loop is the
    // one returned.
    while (timer.elapsed() < 600) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        window.grabWindow();
    }
    return window.grabWindow();
}

// Looks at every position, as the option need not come first; checking the rest of the line is
// left to parse().
bool wantsScreenshot(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--screenshot-main") == 0) {
            return true;
        }
    }
    return false;
}

int runScreenshot(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = parse(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "lirm-app --screenshot-main: %s\n", error.c_str());
        return 2;
    }
    useScreenshotRenderer();
    // Before the application: the paths are fixed on first use.
    std::filesystem::path home;
    try {
        home = makeHome();
    } catch (const std::exception& failure) {
        return fail(failure.what());
    }
    // Removes the home on every way out from here, early failures included. Being declared before
    // the application, the store and the hub, it is destroyed after them, when their files are no
    // longer in use. The error_code form keeps remove_all from throwing out of a destructor.
    struct Cleanup {
        std::filesystem::path folder;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } cleanup{home};

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lirm"));
    int status = 0;
    {
        auto store = std::make_shared<Store>(Store::init((home / "support/lirm.sqlite").string()));
        if (options->demoHome) {
            try {
                DemoHome::seed(*store, *options->demoHome, home, home / "support",
                               ApprovalClock::system()->now());
            } catch (const std::exception& failure) {
                return fail(failure.what());
            }
        }
        // The hub gets a bare pointer to this object, so it must be declared before the hub to
        // outlive it. The values are set before the window loads, so its first frame already shows
        // them.
        UserDefaults defaults(home / "support/defaults.json");
        defaults.setString("appearance", options->appearance);
        // The onboarding shows on an empty home that was never onboarded.
        const bool onboarding = options->route == "onboarding";
        defaults.setBool("onboarded", !onboarding);
        AppServices::Options hubOptions;
        hubOptions.store = store;
        hubOptions.vault = std::make_shared<MemoryVault>();
        hubOptions.defaults = &defaults;
        hubOptions.log = [](std::string_view, std::string_view) {};
        AppServices hub(std::move(hubOptions));
        hub.model().reload();
        hub.startServer();
        if (options->route && !onboarding) {
            const std::string& text = *options->route;
            // Splits at the first "=", so later ones stay in the payload: "folder=~/src/api" gives
            // "folder" and the path src/api under the temporary home, the same expansion the demo
            // records get. Without "=", `equals` is npos and the whole text is the name.
            const std::size_t equals = text.find('=');
            std::string payload = equals == std::string::npos ? std::string() : text.substr(equals + 1);
            if (payload.rfind("~/", 0) == 0) {
                payload = (home / payload.substr(2)).string();
            }
            const std::optional<Route> route = WindowActions::routeFrom(
                QString::fromStdString(text.substr(0, equals)), QString::fromStdString(payload));
            if (!route) {
                return fail("unknown route: " + text);
            }
            hub.model().setRoute(*route);
        }

        // Installed just around the engine's life: messages from setting up the store and the hub
        // are not counted, those from tearing down the QML are.
        previousHandler = qInstallMessageHandler(countWarnings);
        {
            QQmlApplicationEngine engine;
            QQuickWindow* window = load(engine, hub);
            if (!window) {
                return fail("the main window did not load");
            }
            window->resize(options->width, options->height);
            window->show();
            if (options->palette) {
                hub.model().setShowPalette(true);
                // Lets pending events run, so that a field created in response to the palette
                // opening can be found.
                QCoreApplication::processEvents();
                if (QObject* field = window->findChild<QObject*>(QStringLiteral("paletteField"))) {
                    field->setProperty("text", QString::fromStdString(*options->palette));
                }
            }
            const QImage image = render(*window);
            // Encoded in memory first, so the target file is not touched unless both rendering and
            // encoding worked.
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            if (image.isNull() || !image.save(&buffer, "PNG")) {
                status = fail("the window did not render");
            } else {
                try {
                    SecureFS::write(std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                                    options->screenshot, 0644);
                } catch (const std::exception& failure) {
                    status = fail(failure.what());
                }
            }
        }
        qInstallMessageHandler(previousHandler);
        hub.stopServer();
        // The hub is a local about to be destroyed; the global access must not keep pointing at
        // it. The engine, whose views use it, is already gone.
        HubAccess::use(nullptr);
    }
    // Reported only when nothing else failed, so an earlier message stands alone. The PNG has been
    // written by now and stays for inspection although the status becomes 1.
    if (status == 0 && warningCount > 0) {
        status = fail(std::to_string(warningCount) + " warnings while rendering");
    }
    return status;
}

} // namespace lirm::MainWindow
