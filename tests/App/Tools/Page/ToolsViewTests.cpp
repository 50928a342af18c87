// The Tools page and the tool setup wizard as the window shows them: the real QML over the
// test hub, offscreen, without a QML warning. The page shows one wizard at a time; a step
// that cannot be used yet shows its content but ignores it. With
// LIRM_SCREENSHOTS set, the wizard is also rendered as sheet-tool-setup-<appearance>.png (a
// tool with an account and an update) and sheet-tool-setup-install-<appearance>.png (a tool
// still to install, with two methods).
#include "App/Tools/Page/ToolRowModel.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Views/QmlViewTest.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Tools/ToolCatalog.hpp"

#include <QAbstractItemModel>
#include <QQuickItem>
#include <gtest/gtest.h>

namespace lirm {
namespace {

using namespace std::chrono_literals;

class ToolSetupWizardView : public test::QmlViewTest {
protected:
    // gh installed with an update waiting, its platform added with one verified account.
    void seedGitHub() {
        const std::optional<ToolEntry> gh = ToolCatalog::find("gh");
        ASSERT_TRUE(gh.has_value());
        store->savePlatform(Platform{*gh->platformManifest(std::nullopt), true, test::at("2025-03-01T00:00:00Z")});
        Account work = test::makeAccount("acc-gh-work", "github", "work", test::at("2025-03-02T00:00:00Z"));
        work.identity = "octo-cat";
        work.status = AccountStatus::verified;
        store->saveAccount(work);
        hub().model().reload();
        ToolCenter& center = hub().toolCenter();
        center.setInstalled("gh", "2.40.1");
        center.setOrigin("gh", InstallOrigin::brew);
        center.setLatest("gh", "2.41.0");
    }

    // By the item tree: a Repeater's rows are no QObject children of the items they stand in.
    static QQuickItem* below(QQuickItem* root, const QString& name) {
        if (!root) {
            return nullptr;
        }
        if (root->objectName() == name) {
            return root;
        }
        for (QQuickItem* child : root->childItems()) {
            if (QQuickItem* found = below(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    QQuickItem* item(const QString& name) {
        QQuickItem* found = qobject_cast<QQuickItem*>(find(name));
        return found ? found : below(window ? window->contentItem() : nullptr, name);
    }
};

TEST_F(ToolSetupWizardView, RendersInBothAppearances) {
    seedGitHub();
    ASSERT_NE(show(QStringLiteral("ToolSetupSheet { toolId: \"gh\" }"), {760, 720}), nullptr);
    settle(200);
    QQuickItem* update = item(QStringLiteral("setupUpdate"));
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isVisible());
    EXPECT_EQ(update->property("text").toString(), "Update to 2.41.0");
    eachAppearance([&](const std::string& appearance) { screenshot("sheet-tool-setup-" + appearance); });

    // Escape closes the wizard like Done.
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return finishedCount() == 1; }, 3s));

    ASSERT_NE(show(QStringLiteral("ToolSetupSheet { toolId: \"claude\" }"), {760, 720}), nullptr);
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem* method = item(QStringLiteral("installMethod"));
        return method && method->isVisible();
    }, 10s));
    settle(200);
    eachAppearance([&](const std::string& appearance) { screenshot("sheet-tool-setup-install-" + appearance); });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(ToolSetupWizardView, AStepThatCannotBeUsedYetIgnoresItsControls) {
    ASSERT_NE(show(QStringLiteral("ToolSetupSheet { toolId: \"gh\" }"), {760, 720}), nullptr);
    settle(200);
    QQuickItem* step = item(QStringLiteral("accountsStep"));
    ASSERT_NE(step, nullptr);
    QQuickItem* content = step->findChild<QQuickItem*>(QStringLiteral("stepContent"));
    ASSERT_NE(content, nullptr);
    EXPECT_FALSE(content->isEnabled()) << "gh is not installed here";
    EXPECT_DOUBLE_EQ(content->opacity(), 0.5);
    QQuickItem* number = step->findChild<QQuickItem*>(QStringLiteral("stepNumber"));
    ASSERT_NE(number, nullptr);
    EXPECT_TRUE(number->isVisible());

    hub().toolCenter().setInstalled("gh", "2.40.1");
    QQuickItem* install = item(QStringLiteral("installStep"));
    ASSERT_NE(install, nullptr);
    QQuickItem* installNumber = install->findChild<QQuickItem*>(QStringLiteral("stepNumber"));
    ASSERT_NE(installNumber, nullptr);
    EXPECT_TRUE(test::runUntil([&] { return !installNumber->isVisible(); }, 5s))
        << "a done step shows its check mark, no number";
    EXPECT_TRUE(test::runUntil([&] { return content->isEnabled(); }, 5s));
    EXPECT_FALSE(item(QStringLiteral("projectStep"))->findChild<QQuickItem*>(QStringLiteral("stepLine"))->isVisible())
        << "the last step draws no line";
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(ToolSetupWizardView, ThePageShowsOneWizardAtATimeAndForgetsItOnceItClosed) {
    seedGitHub();
    hub().toolCenter().endCheck(clock->now());
    QObject* page = show(QStringLiteral("ToolsPage {}"), {900, 700});
    ASSERT_NE(page, nullptr);
    QMetaObject::invokeMethod(page, "openSetup", Q_ARG(QVariant, QStringLiteral("gh")));
    QMetaObject::invokeMethod(page, "openSetup", Q_ARG(QVariant, QStringLiteral("jq")));
    ASSERT_TRUE(test::runUntil([&] { return item(QStringLiteral("installStep")) != nullptr; }, 3s));
    EXPECT_EQ(page->property("setupTool").toString(), "gh");
    settle(100);
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::runUntil([&] { return page->property("setupTool").toString().isEmpty(); }, 3s));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm

namespace lirm {
namespace {

class ToolsPageView : public test::QmlViewTest {};

// The rows are made as they come near the view: one at the end of the catalog does not
// exist when the page opens, and once scrolled to it shows the state its tool has now,
// not the one it had when the page opened.
TEST_F(ToolsPageView, ARowMadeWhenScrolledToShowsItsToolsStateOfNow) {
    QObject* page = show(QStringLiteral("ToolsPage {}"), {900, 640});
    ASSERT_NE(page, nullptr);
    settle(100);
    auto* groups = page->property("model").value<QObject*>()->property("groups").value<QAbstractItemModel*>();
    ASSERT_NE(groups, nullptr);
    ASSERT_GT(groups->rowCount(), 1);
    const int toolsRole = groups->roleNames().key("tools");
    const QStringList lastTools = groups->index(groups->rowCount() - 1, 0).data(toolsRole).toStringList();
    ASSERT_FALSE(lastTools.isEmpty());
    const QString last = lastTools.back();
    const auto row = [&] {
        std::vector<QQuickItem*> pending{window->contentItem()};
        while (!pending.empty()) {
            QQuickItem* next = pending.back();
            pending.pop_back();
            if (next->objectName() == QStringLiteral("toolRow-") + last) {
                return next;
            }
            const QList<QQuickItem*> children = next->childItems();
            pending.insert(pending.end(), children.begin(), children.end());
        }
        return static_cast<QQuickItem*>(nullptr);
    };
    EXPECT_EQ(row(), nullptr) << "made before it came near";
    // The look-up the page started on opening would otherwise answer "not installed"
    // for the tool after the test has given it a version.
    ASSERT_TRUE(test::spinUntil([&] { return !hub().toolCenter().refreshing() && !hub().toolCenter().checking(); }));
    hub().toolCenter().setInstalled(last.toStdString(), "1.0.0");
    hub().toolCenter().setLatest(last.toStdString(), "1.1.0");
    auto* scroller = page->property("flickable").value<QObject*>();
    ASSERT_NE(scroller, nullptr);
    scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() -
                                          scroller->property("height").toDouble());
    settle(150);
    QQuickItem* made = row();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isVisible());
    QObject* model = made->property("model").value<QObject*>();
    ToolRowModel now;
    now.setServices(&hub());
    now.setToolId(last);
    EXPECT_NE(now.statusText(), QString()) << "the fixture gives the tool a state to show";
    for (const char* shown : {"statusText", "action", "actionText"}) {
        EXPECT_EQ(model->property(shown).toString().toStdString(), now.property(shown).toString().toStdString()) << shown;
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm

namespace lirm {
namespace {

class ToolsPageKeys : public test::QmlViewTest {};

// Tab walks down the Tools page past the rows made at first: the page follows the focus
// and the rows it comes near are made, so every row's button is reached in turn, on screen.
TEST_F(ToolsPageKeys, TabWalksTheRowsBeyondTheFirstScreenWithThePageFollowing) {
    QObject* page = show(QStringLiteral("ToolsPage {}"), {900, 640});
    ASSERT_NE(page, nullptr);
    auto* scroller = qobject_cast<QQuickItem*>(page->property("flickable").value<QObject*>());
    ASSERT_NE(scroller, nullptr);
    QQuickItem* lowest = nullptr;
    double deepest = 0;
    for (int i = 0; i < 120; ++i) {
        key(Qt::Key_Tab);
        QQuickItem* focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        const QPointF at = focused->mapToItem(scroller, QPointF(0, 0));
        EXPECT_GE(at.y(), 0) << "step " << i;
        EXPECT_LE(at.y() + focused->height(), scroller->height()) << "step " << i;
        const double inPage = focused->mapToItem(scroller->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
        if (inPage > deepest) {
            deepest = inPage;
            lowest = focused;
        }
    }
    ASSERT_NE(lowest, nullptr);
    EXPECT_GT(deepest, 4 * scroller->height()) << "past the rows made when the page opened";
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
