#pragma once
// A fixture for the window's pages and sheets as the window shows them: the real QML
// of the module "Lirm" over the request test hub (`Hub.services`), in a window drawn
// offscreen with the software renderer (with LIRM_SCREENSHOT_RENDERER=opengl, by OpenGL
// on the display xvfb-run gives). Any QML warning or error is collected, so a test can
// demand none. With LIRM_SCREENSHOTS set to a folder, `screenshot("name")` saves the
// window there as <name>.png (<name>-opengl.png by OpenGL); `eachAppearance` runs a
// body once light and once dark.
//
//     QObject* page = show("AccountsPage {}", {900, 640});
//     key(Qt::Key_Return);
//     eachAppearance([&](const std::string& appearance) { screenshot("accounts-" + appearance); });
#include "App/Requests/RequestTestSupport.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lirm::test {

class QmlViewTest : public RequestHubTest {
protected:
    QmlViewTest();
    ~QmlViewTest() override;

    // A window of `size` whose content is one object made from `source` (QML text for
    // the inside of a `Component { }`, e.g. `ApiKeysSheet { accountId: "a" }`), shown
    // offscreen and given a few frames; the object, or nullptr with a failure recorded.
    // The window's property `finished` counts the object's `finished` signals, when it
    // has one. A second call replaces the window.
    QObject* show(const QString& source, QSize size = {900, 640});

    // Runs the event loop and draws frames for this long.
    void settle(int milliseconds);
    // A key pressed and released on the window, with modifiers.
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Text typed character by character into the focused item.
    void type(const QString& text);
    // A left click at a point of the window.
    void click(QPointF point);
    // A left click at the centre of `item`, as the pointer gives it: real mouse events
    // through the window, so whatever would take the press first takes it here too.
    void click(const QQuickItem* item);
    // The first object below the window's content whose objectName is `name`.
    QObject* find(const QString& name) const;
    // The first item of the visual tree whose objectName is `name`: unlike `find`, it
    // also sees a Repeater's or a ListView's delegates.
    QQuickItem* findItem(const QString& name) const;
    // How often the shown object sent `finished`.
    int finishedCount() const;

    // Saves the window as <LIRM_SCREENSHOTS>/<name>.png when that variable is set.
    void screenshot(const std::string& name);
    // The body once in the light appearance and once in the dark one ("light", "dark").
    void eachAppearance(const std::function<void(const std::string& appearance)>& body);

    // Every warning and error Qt reported since the fixture was made.
    std::vector<std::string> warnings() const;

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace lirm::test
