/*
 * Runs the component gallery as a program: the options are parsed, the QML window is loaded, and
 * then it is either shown in an event loop or rendered once into a PNG. The screenshot path lets
 * the page lay itself out, grows the window to the page's height, grabs it and writes the file.
 * From just before the load, a message handler counts the warnings, and the count decides the exit
 * status at the end.
 */
#include "App/Views/Gallery/GalleryWindow.hpp"

#include "App/Views/Design/DesignTypes.hpp"
#include "App/Views/Design/Palette.hpp"
#include "App/Views/Design/ScreenshotRenderer.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace lirm::Gallery {

namespace {

struct Options {
    Palette::Scheme scheme = Palette::Scheme::System;
    int width = 900;
    std::optional<std::string> screenshot;
};

// Each option that takes a value consumes the next word unseen, so "--screenshot --width 500"
// names a file "--width" and then stops at "500". A repeated option keeps its last value. On
// failure the result is empty and `error` holds the text to print.
std::optional<Options> parse(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--gallery") {
            continue;
        }
        if (option == "--appearance" && hasValue) {
            const std::string value = argv[++i];
            if (value == "light") {
                options.scheme = Palette::Scheme::Light;
            } else if (value == "dark") {
                options.scheme = Palette::Scheme::Dark;
            } else if (value == "system") {
                options.scheme = Palette::Scheme::System;
            } else {
                error = "--appearance takes light, dark or system, not " + value;
                return std::nullopt;
            }
        } else if (option == "--width" && hasValue) {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long width = std::strtol(value.c_str(), &end, 10);
            // The whole word must be a number: "900px" leaves `end` at the "p" and an empty word
            // leaves it at the start, so both are refused. 200 and 4000 themselves pass, and the
            // range check makes the cast to int lossless.
            if (end == value.c_str() || *end != '\0' || width < 200 || width > 4000) {
                error = "--width takes a number of pixels from 200 to 4000, not " + value;
                return std::nullopt;
            }
            options.width = static_cast<int>(width);
        } else if (option == "--screenshot" && hasValue) {
            options.screenshot = argv[++i];
        } else {
            // An option given last without its value also lands here, because `hasValue` is false
            // for it.
            error = "unknown option or missing value: " + option;
            return std::nullopt;
        }
    }
    return options;
}

// Lets layout, polish and the first frames settle (the layouts polish in passes).
void settle(QQuickWindow& window, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The image is dropped; grabbing makes the window render a frame now, which brings on the
        // next polish pass.
        window.grabWindow();
    }
}

int warningCount = 0;
QtMessageHandler previousHandler = nullptr;

void countWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++warningCount;
    }
    // Passed on so that the messages still appear where they would without the counting.
    previousHandler(type, context, message);
}

} // namespace

QQuickWindow* load(QQmlApplicationEngine& engine) {
    registerQmlTypes();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Lirm/Views/Gallery/Gallery.qml")));
    // The engine owns the window, so the pointer is good only while the engine lives. A root
    // object that is not a window also gives nullptr.
    return engine.rootObjects().isEmpty() ? nullptr
                                          : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

QImage renderPage(QQuickWindow& window) {
    settle(window, 300);
    QObject* page = window.property("page").value<QObject*>();
    const qreal pageHeight = page ? page->property("pageHeight").toReal() : 0;
    if (pageHeight > 0) {
        // Rounded up so a fractional height loses no row: 1200.3 becomes 1201. The new size sets
        // off another layout, hence the second settling.
        window.setHeight(static_cast<int>(std::ceil(pageHeight)));
        settle(window, 300);
    }
    return window.grabWindow();
}

// Returns 2 for bad options, 1 when loading, rendering or writing fails or warnings were counted,
// and otherwise 0 or the event loop's status.
int run(int argc, char** argv) {
    std::string error;
    const std::optional<Options> options = parse(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "lirm-app --gallery: %s\n", error.c_str());
        return 2;
    }
    const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen" || options->screenshot.has_value();
    if (offscreen) {
        useScreenshotRenderer();
    }
    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Lirm"));
    Palette::shared()->setScheme(options->scheme);

    if (options->screenshot) {
        // From here on every warning is the views' own (bindings, properties, layout).
        previousHandler = qInstallMessageHandler(countWarnings);
    }
    QQmlApplicationEngine engine;
    QQuickWindow* window = load(engine);
    if (!window) {
        std::fprintf(stderr, "lirm-app --gallery: the gallery did not load\n");
        return 1;
    }
    // Set before rendering, since renderPage changes only the height and measures the page at this
    // width.
    window->setWidth(options->width);
    window->show();
    if (!options->screenshot) {
        return QGuiApplication::exec();
    }

    const QImage image = renderPage(*window);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG")) {
        std::fprintf(stderr, "lirm-app --gallery: the page did not render\n");
        return 1;
    }
    try {
        SecureFS::write(std::string_view(png.constData(), static_cast<std::size_t>(png.size())),
                        *options->screenshot, 0644);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "lirm-app --gallery: %s\n", failure.what());
        return 1;
    }
    // Checked after the write, so the picture is there to look at even when warnings fail the run.
    if (warningCount > 0) {
        std::fprintf(stderr, "lirm-app --gallery: %d warnings while rendering\n", warningCount);
        return 1;
    }
    return 0;
}

} // namespace lirm::Gallery
