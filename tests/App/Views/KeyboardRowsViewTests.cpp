// The list rows that act as a whole, reached from the keyboard as buttons are: Tab stops
// on the row and draws the focus ring, and Space and Return each act as a click (the
// onboarding's found tools, the add-account wizard's tools, the shared variable sets).
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QQuickItem>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace lirm::test {
namespace {

class KeyboardRowsView : public QmlViewTest {
protected:
    // Tabs until `row` has the keyboard, at most a dozen times.
    bool tabTo(QQuickItem* row) {
        for (int tabs = 0; tabs < 12 && !row->hasActiveFocus(); ++tabs) {
            key(Qt::Key_Tab);
        }
        return row->hasActiveFocus();
    }
    static bool ringShown(QQuickItem* row) {
        for (QQuickItem* child : row->childItems()) {
            if (child->property("shown").toBool() && child->findChild<QObject*>(QStringLiteral("focusEdge"))) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(KeyboardRowsView, TabReachesTheRowWithItsRingAndSpaceAndReturnActAsAClick) {
    const std::filesystem::path bin = home.path() / ".local/bin";
    std::filesystem::create_directories(bin);
    writeFile(bin / "gh", "#!/bin/sh\necho \"gh 2.0.0\"\n");
    std::filesystem::permissions(bin / "gh", std::filesystem::perms(0755));
    struct Case {
        const char* name;
        QString source;
        QString row;
        // What the page shows after the row was pressed once; the same after a second
        // press for a row that toggles, else the page moved on and the row is gone.
        std::function<std::string(QObject* shown)> state;
        std::vector<std::string> afterSpaceThenReturn;
    };
    const std::vector<Case> cases{
        {"found tool", QStringLiteral("OnboardingView {}"), QStringLiteral("found-github"),
         [](QObject* shown) {
             return shown->property("model").value<QObject*>()->property("mainLabel").toString().toStdString();
         },
         {"Add 1 tool", "Continue", "Add 1 tool"}},
        {"wizard tool", QStringLiteral("AddAccountSheet { requestId: \"r1\" }"), QStringLiteral("tool-fakecli"),
         [](QObject* shown) { return shown->property("model").value<QObject*>()->property("step").toString().toStdString(); },
         {"tool", "account"}},
        {"variable set", QStringLiteral("SharedVariablesPage {}"), QStringLiteral("set-common"),
         [this](QObject*) { return hub().model().route().kind() == Route::Case::varset ? "set" : "list"; },
         {"list", "set"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub().model().setRoute(Route::varsets());
        QObject* shown = show(c.source, {760, 640});
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(spinUntil([&] { return findItem(c.row) != nullptr; }));
        settle(150);
        QQuickItem* row = findItem(c.row);
        EXPECT_EQ(c.state(shown), c.afterSpaceThenReturn[0]);
        ASSERT_TRUE(tabTo(row));
        settle(200);
        EXPECT_TRUE(ringShown(row));
        key(Qt::Key_Space);
        EXPECT_EQ(c.state(shown), c.afterSpaceThenReturn[1]);
        if (c.afterSpaceThenReturn.size() > 2) {
            key(Qt::Key_Return);
            EXPECT_EQ(c.state(shown), c.afterSpaceThenReturn[2]);
        }
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
