/*
 * Loads a window with an open Collapsible around one text, then searches the window's
 * accessibility tree for that text while the section is open, shut and open again. A section that
 * only shrank to no height would look shut but could still be read aloud, which the search would
 * reveal.
 */
#include "App/Views/Design/DesignTypes.hpp"

#include "App/Terminal/TerminalTestSupport.hpp"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <functional>

using namespace lirm;
using lirm::test::runUntil;

namespace {

// Whether the window's accessibility tree offers an element of that name, as assistive
// technologies see it: invisible elements do not count.
bool offered(QAccessibleInterface* node, const QString& name, int depth = 0) {
    // The depth limit ends the search even if the tree were to loop back on itself.
    if (!node || depth > 64) {
        return false;
    }
    // An invisible match does not end the search; its children and siblings are still visited.
    if (node->text(QAccessible::Name) == name && !node->state().invisible) {
        return true;
    }
    for (int i = 0; i < node->childCount(); ++i) {
        if (offered(node->child(i), name, depth + 1)) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(CollapsibleAccessibility, AShutSectionOffersNothingToAssistiveTechnologies) {
    // Qt requires this choice before the first QQuickWindow exists. The software renderer needs no
    // GPU.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    registerQmlTypes();
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.loadData(R"(
        import Lirm
        import QtQuick
        Window {
            width: 400
            height: 300
            visible: true
            property alias section: section
            Collapsible {
                id: section
                objectName: "section"
                width: 300
                expanded: true
                Text {
                    text: "Token kind"
                    Accessible.role: Accessible.StaticText
                    Accessible.name: "Token kind"
                }
            }
        })");
    // The list is empty if the QML failed to load, and first() must not be called then.
    ASSERT_FALSE(engine.rootObjects().isEmpty());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    // findChild() matches the objectName, not the QML id.
    auto* section = window->findChild<QQuickItem*>(QStringLiteral("section"));
    ASSERT_NE(section, nullptr);
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(root, nullptr);
    // The text must be found once first, or its absence later would prove nothing.
    ASSERT_TRUE(runUntil([&] { return offered(root, QStringLiteral("Token kind")); }));

    section->setProperty("expanded", false);
    // Waits for both conditions, since the section need not shut within the same turn of the loop.
    ASSERT_TRUE(runUntil([&] { return section->height() == 0 && !section->isVisible(); }));
    EXPECT_FALSE(offered(root, QStringLiteral("Token kind")));

    section->setProperty("expanded", true);
    ASSERT_TRUE(runUntil([&] { return section->height() > 0; }));
    EXPECT_TRUE(offered(root, QStringLiteral("Token kind")));
}
