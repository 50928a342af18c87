// The menu bar's titles underline the letter that opens each with Alt, and the letter
// underlined is the one whose Alt shortcut opens that menu.
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/MainWindow.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

namespace lirm::test {
namespace {

class MenuBarView : public QmlViewTest {};

TEST_F(MenuBarView, EachTitleUnderlinesTheLetterAltOpensItWith) {
    // The main window comes from its own engine and is not the fixture's `window`, so the input
    // below goes through QTest to `shown` instead of the fixture's `key`.
    QQmlApplicationEngine main;
    QQuickWindow* shown = MainWindow::load(main, hub());
    ASSERT_NE(shown, nullptr);
    shown->show();
    shown->requestActivate();
    // Shortcuts work only in the active window, so the Alt keys must wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shown));
    std::vector<QQuickItem*> titles;
    std::vector<QQuickItem*> pending{shown->contentItem()};
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next->objectName() == QStringLiteral("menuTitle")) {
            titles.push_back(next);
        }
        const QList<QQuickItem*> children = next->childItems();
        // Reverse pushing keeps the titles in the order of the tree, which the loop below relies
        // on when it pairs `titles[i]` with `menus[i]`.
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    ASSERT_EQ(titles.size(), 3U);
    const std::vector<std::pair<QString, QString>> menus{
        {QStringLiteral("<u>F</u>ile"), QStringLiteral("fileMenu")},
        {QStringLiteral("<u>G</u>o"), QStringLiteral("goMenu")},
        {QStringLiteral("<u>H</u>elp"), QStringLiteral("helpMenu")}};
    for (std::size_t i = 0; i < menus.size(); ++i) {
        SCOPED_TRACE(menus[i].first.toStdString());
        EXPECT_EQ(titles[i]->property("text").toString(), menus[i].first);
        // Index 3 is the letter just after "<u>". For "<u>F</u>ile" that is F, and F - A = 5 gives
        // Qt::Key_A + 5, which is Qt::Key_F.
        const int letter = Qt::Key_A + (menus[i].first.at(3).toLatin1() - 'A');
        QTest::keyClick(shown, static_cast<Qt::Key>(letter), Qt::AltModifier);
        QObject* menu = shown->findChild<QObject*>(menus[i].second);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(spinUntil([&] { return menu->property("visible").toBool(); }));
        // Each menu is closed again before the next Alt key, so that key meets no open menu.
        QTest::keyClick(shown, Qt::Key_Escape);
        EXPECT_TRUE(spinUntil([&] { return !menu->property("visible").toBool(); }));
    }
    // The window is deleted while `main`, the engine it was loaded with, still exists.
    delete shown;
}

} // namespace
} // namespace lirm::test
