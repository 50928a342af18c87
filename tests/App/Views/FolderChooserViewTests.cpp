// Every folder chooser of the window is the one chooser, opening in the home folder (or
// the folder its field already names), never in the process's working folder; and the
// chooser drawn in the window hands the folder it was answered with back to the page.
#include "App/Accounts/Sheets/AccountEditSheetModel.hpp"
#include "App/Accounts/Sheets/AiFolderPickerModel.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/EnvScan/EnvScanPageModel.hpp"
#include "App/Shell/Window/SidebarModel.hpp"
#include "App/Tools/Page/ToolSetupModel.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <memory>

namespace lirm::test {
namespace {

class FolderChooserView : public QmlViewTest {
protected:
    // The chooser open over the window, if any.
    QObject* chooser() const {
        for (QObject* child : window->findChildren<QObject*>()) {
            if (child->inherits("QQuickFolderDialog")) {
                return child;
            }
        }
        return nullptr;
    }
};

TEST_F(FolderChooserView, EachChooserOpensInHomeUnlessItsFieldNamesAFolder) {
    ASSERT_NE(show(QStringLiteral("Item {}"), {900, 640}), nullptr);
    const QString home = QDir(QDir::homePath()).absolutePath();
    ASSERT_NE(QDir::currentPath(), home) << "the fixture must tell the two apart";
    const QString named = QString::fromStdString(project().string());
    struct Case {
        const char* title;
        QString start;
        std::function<std::unique_ptr<QObject>()> open;
    };
    const std::vector<Case> cases{
        {"Add a project folder", home,
         [&] {
             auto model = std::make_unique<SidebarModel>();
             model->setServices(&hub());
             model->chooseFolder();
             return model;
         }},
        {"Choose a folder", home,
         [&] {
             auto model = std::make_unique<AiFolderPickerModel>();
             model->setServices(&hub());
             model->choose();
             return model;
         }},
        {"Choose a folder to scan", home,
         [&] {
             auto model = std::make_unique<EnvScanPageModel>();
             model->setServices(&hub());
             model->pick();
             return model;
         }},
        {"Choose a project folder", home,
         [&] {
             auto model = std::make_unique<ToolSetupModel>();
             model->setServices(&hub());
             model->chooseFolder();
             return model;
         }},
        {"Choose a login folder", named,
         [&] {
             auto model = std::make_unique<AccountEditSheetModel>();
             model->setServices(&hub());
             model->setConfigDir(named);
             model->chooseFolder();
             return model;
         }},
        {"Choose a login folder", home,
         [&] {
             auto model = std::make_unique<AccountEditSheetModel>();
             model->setServices(&hub());
             model->setConfigDir(named + QStringLiteral("/not-made-yet"));
             model->chooseFolder();
             return model;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        std::unique_ptr<QObject> model = c.open();
        QObject* dialog = chooser();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->property("title").toString().toStdString(), c.title);
        EXPECT_TRUE(dialog->property("visible").toBool());
        EXPECT_EQ(dialog->property("currentFolder").toUrl().toLocalFile().toStdString(), c.start.toStdString());
        // Closing the page closes its chooser.
        model.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(chooser(), nullptr);
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(FolderChooserView, TheChooserClickedOpenInTheWindowAnswersThePageAndRendersInBothAppearances) {
#if defined(__SANITIZE_ADDRESS__)
    // Qt Quick 6.4 keeps the pixmaps and textures of the Image items its own dialog draws
    // (folder icons) in a cache that outlives the window and the engine; LeakSanitizer
    // would report that cache at exit. What this test itself leaves is still checked by
    // the chooser test above, which opens and closes the same chooser.
    __lsan::ScopedDisabler qtImageCache;
#endif
    QObject* page = show(QStringLiteral("EnvScanPage {}"), {900, 720});
    ASSERT_NE(page, nullptr);
    click(findItem(QStringLiteral("chooseFirstFolder")));
    settle(200);
    QObject* dialog = chooser();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->property("visible").toBool());
    QObject* drawn = nullptr;
    for (QObject* child : window->findChildren<QObject*>()) {
        if (child->inherits("QQuickFolderDialogImpl")) {
            drawn = child;
        }
    }
    ASSERT_NE(drawn, nullptr) << "no desktop dialog here: the one drawn in the window";
    eachAppearance([&](const std::string& appearance) {
        screenshot("chooser-folder-" + appearance);
        const QColor background = window->grabWindow().pixelColor(window->width() / 2, window->height() / 2);
        EXPECT_EQ(background.lightness() < 128, appearance == "dark") << "the chooser in the window's colours";
    });
    const auto button = [&](QQuickItem* below, const QString& text, const char* name = "text") -> QQuickItem* {
        std::vector<QQuickItem*> pending{below};
        while (!pending.empty()) {
            QQuickItem* next = pending.back();
            pending.pop_back();
            if (next->inherits("QQuickAbstractButton") && next->isVisible() && next->property(name).toString() == text) {
                return next;
            }
            const QList<QQuickItem*> children = next->childItems();
            pending.insert(pending.end(), children.begin(), children.end());
        }
        return nullptr;
    };
    // The user opens the folder that holds the project, picks the project and confirms.
    auto* list = drawn->property("contentItem").value<QQuickItem*>();
    QQuickItem* parentRow = button(list, QStringLiteral("src"), "fileName");
    ASSERT_NE(parentRow, nullptr);
    QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier,
                       parentRow->mapToScene(QPointF(parentRow->width() / 2, parentRow->height() / 2)).toPoint());
    QQuickItem* projectRow = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (projectRow = button(list, QStringLiteral("project"), "fileName")) != nullptr; }));
    settle(50);
    click(projectRow);
    QQuickItem* accept = button(drawn->property("footer").value<QQuickItem*>(), QStringLiteral("Scan"));
    ASSERT_NE(accept, nullptr) << "the accept button names what it does";
    click(accept);
    settle(100);
    QObject* model = nullptr;
    for (QObject* child : page->findChildren<QObject*>()) {
        if (child->inherits("lirm::EnvScanPageModel")) {
            model = child;
        }
    }
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->property("root").toString().toStdString(), project().string());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chooser(), nullptr);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
