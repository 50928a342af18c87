/*
 * Builds a small QML window around the source a test hands in, then drives it with synthetic input
 * and reads the result back from its items. The constructor puts a message handler in place that
 * gathers what Qt reports into a list shared by the whole process, and the destructor takes it out
 * again. `show` has to come before the input helpers, as they send their events to the window it
 * made. Frames advance only while events are processed or the window is grabbed, which is what
 * `settle` repeats.
 */
#include "App/Views/QmlViewTest.hpp"

#include "App/Shell/HubAccess.hpp"
#include "App/Views/Design/DesignTypes.hpp"
#include "App/Views/Design/Palette.hpp"
#include "App/Views/Design/ScreenshotRenderer.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace lirm::test {

namespace {

// Qt calls a message handler on whichever thread logs, so `messages` is touched only under this
// lock.
std::mutex messagesLock;
std::vector<std::string> messages;
// The handler that was installed before the fixture's; `collect` passes each message on to it, so
// the test output still shows them.
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::lock_guard lock(messagesLock);
        messages.push_back(message.toStdString());
    }
    previous(type, context, message);
}

} // namespace

QmlViewTest::QmlViewTest() {
    {
        // The list outlives a fixture, so it is emptied before the handler goes in; otherwise a
        // test would see the messages of the one before.
        std::lock_guard lock(messagesLock);
        messages.clear();
    }
    previous = qInstallMessageHandler(collect);
    registerQmlTypes();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QmlViewTest::~QmlViewTest() {
    // The window goes first, while the hub its objects may use is still set and the engine that
    // made it is alive.
    window.reset();
    HubAccess::use(nullptr);
    Palette::shared()->setScheme(Palette::Scheme::System);
    qInstallMessageHandler(previous);
}

QObject* QmlViewTest::show(const QString& source, QSize size) {
    HubAccess::use(&hub());
    window.reset();
    QQmlComponent component(&engine);
    // The object is created in `onCompleted`, under the window's content item, and fills it if it
    // has anchors. `finished` is connected only where the object has such a member. The source is
    // put in by the last `arg`, so a %1 inside it is not replaced by the width or height.
    const QString text = QStringLiteral("import Lirm\nimport QtQuick\nWindow {\n width: %1\n height: %2\n"
                                        " color: Palette.canvas\n property var shown: null\n"
                                        " property int finished: 0\n Component.onCompleted: {\n"
                                        "  shown = shownComponent.createObject(contentItem);\n"
                                        "  if (shown && shown.finished) shown.finished.connect(() => finished++);\n"
                                        "  if (shown && shown.anchors && shown.anchors.fill !== undefined) shown.anchors.fill = contentItem;\n }\n"
                                        " Component { id: shownComponent\n %3 }\n}\n")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(source);
    component.setData(text.toUtf8(), QUrl(QStringLiteral("file:///view-test.qml")));
    // The cast gives null both when creation failed and when the root is no window.
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    EXPECT_TRUE(window) << component.errorString().toStdString();
    if (!window) {
        return nullptr;
    }
    window->show();
    window->requestActivate();
    settle(150);
    QObject* shown = window->property("shown").value<QObject*>();
    EXPECT_NE(shown, nullptr) << "the object did not build";
    return shown;
}

void QmlViewTest::settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        // An idle `processEvents` returns at once, so the loop keeps drawing until the time is up;
        // each grab renders a frame.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (window) {
            window->grabWindow();
        }
    }
}

void QmlViewTest::key(int key, Qt::KeyboardModifiers modifiers) {
    // The events carry no text, so this suits Tab, Return or Space as keys; characters for a field
    // go through `type`.
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QGuiApplication::sendEvent(window.get(), &press);
    QGuiApplication::sendEvent(window.get(), &release);
    QCoreApplication::processEvents();
}

void QmlViewTest::type(const QString& text) {
    for (const QChar c : text) {
        // Key code 0 with the character as text: the item sees input without a particular key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(window.get(), &press);
    }
    QCoreApplication::processEvents();
}

void QmlViewTest::click(QPointF point) {
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, point.toPoint());
    QCoreApplication::processEvents();
}

void QmlViewTest::click(const QQuickItem* item) {
    EXPECT_NE(item, nullptr);
    if (item != nullptr) {
        // The centre is mapped to scene coordinates, since the item's own start at its top left
        // corner.
        click(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
    }
}

QObject* QmlViewTest::find(const QString& name) const {
    return window ? window->contentItem()->findChild<QObject*>(name) : nullptr;
}

QQuickItem* QmlViewTest::findItem(const QString& name) const {
    if (!window) {
        return nullptr;
    }
    std::vector<QQuickItem*> pending{window->contentItem()};
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next->objectName() == name) {
            return next;
        }
        const QList<QQuickItem*> children = next->childItems();
        // Pushed in reverse so that the first child is popped next: with children A and B, all of
        // A's subtree is searched before B.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return nullptr;
}

int QmlViewTest::finishedCount() const { return window ? window->property("finished").toInt() : 0; }

void QmlViewTest::screenshot(const std::string& name) {
    const char* folder = std::getenv("LIRM_SCREENSHOTS");
    // An empty variable counts as unset.
    if (folder == nullptr || *folder == '\0' || !window) {
        return;
    }
    settle(300);
    const std::string file = std::string(folder) + "/" + name + screenshotSuffix() + ".png";
    EXPECT_TRUE(window->grabWindow().save(QString::fromStdString(file))) << file;
}

void QmlViewTest::eachAppearance(const std::function<void(const std::string& appearance)>& body) {
    for (Palette::Scheme scheme : {Palette::Scheme::Light, Palette::Scheme::Dark}) {
        Palette::shared()->setScheme(scheme);
        // Gives bindings and colours time to follow the new scheme before the body looks at them.
        settle(50);
        body(scheme == Palette::Scheme::Light ? "light" : "dark");
    }
    Palette::shared()->setScheme(Palette::Scheme::System);
}

std::vector<std::string> QmlViewTest::warnings() const {
    std::lock_guard lock(messagesLock);
    return messages;
}

} // namespace lirm::test
