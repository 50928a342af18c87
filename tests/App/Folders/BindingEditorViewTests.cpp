// The folder binding editor as the window shows it: the real QML over the test hub,
// offscreen. No secret value is anywhere in the page's items until it is revealed;
// removing a project asks first; the page renders in both appearances.
#include "App/Folders/BindingEditorModel.hpp"
#include "App/Folders/FolderVariables.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Views/QmlViewTest.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"

#include <QMetaProperty>
#include <QQuickItem>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace lirm {
namespace {

// Distinctive enough that a match in the page can only come from the vault entry.
constexpr const char* ownSecret = "own-secret-value-9d1e";

class BindingEditorView : public test::QmlViewTest {
protected:
    // Fills the store and the vault directly, before a page is shown, so no save by the editor has
    // taken place when a test starts.
    BindingEditorView() {
        VarSet own = test::makeVarSet("set-project", "project");
        own.upsert(Var("API_KEY", VarKind::secret));
        own.upsert(Var("MODE", VarKind::config, "dev"));
        store->saveVarSet(own);
        // The set holds only the name and kind of API_KEY; its value lives in the vault under the
        // set's key.
        vault->write(own.vaultKey("API_KEY"), ownSecret);
        // Ties the project to its set by id. This entry is what makes the set the folder's own,
        // beyond being listed in the binding.
        store->setSetting(FolderVariables::settingKey,
                          std::map<std::string, std::string>{{project().string(), own.id}});
        const FolderConfig binding(true, {{"fakecli", "work"}}, {"project", "common"}, {{"PORT", "8080"}},
                                   std::nullopt);
        store->saveFolderBinding(project().string(), binding);
        // A second folder with a binding of its own gives the copy list something to offer.
        store->addFolder(elsewhere().string());
        store->saveFolderBinding(elsewhere().string(), FolderConfig(true, {{"fakecli", "personal"}}, {},
                                                                    {{"A", "1"}, {"B", "2"}}, std::nullopt));
    }

    // The project's path is put in as the payload, which tells the editor which folder to load.
    QObject* page() {
        return show(QStringLiteral("BindingEditor { payload: \"%1\" }")
                        .arg(QString::fromStdString(project().string())),
                    {900, 1200});
    }

    // Every text-like property of every object below the window, items and popups alike.
    bool anywhere(const QString& needle) {
        std::set<QObject*> seen;
        bool found = false;
        std::function<void(QObject*)> visit = [&](QObject* object) {
            // The two kinds of children overlap, so the same object can come up more than once;
            // seen makes sure it is read one time and the recursion ends. Once there is a match,
            // the remaining calls return at once.
            if (!object || !seen.insert(object).second || found) {
                return;
            }
            const QMetaObject* meta = object->metaObject();
            for (int i = 0; i < meta->propertyCount(); ++i) {
                const QMetaProperty property = meta->property(i);
                if (property.typeId() != QMetaType::QString) {
                    continue;
                }
                if (property.read(object).toString().contains(needle)) {
                    found = true;
                    return;
                }
            }
            // An item's visual children need not be its QObject children, so both trees are
            // followed.
            if (auto* item = qobject_cast<QQuickItem*>(object)) {
                for (QQuickItem* child : item->childItems()) {
                    visit(child);
                }
            }
            for (QObject* child : object->children()) {
                visit(child);
            }
        };
        visit(window.get());
        // The content item is a second starting point, because the visual tree hangs from it and
        // the window itself is not an item.
        visit(window->contentItem());
        return found;
    }

    BindingEditorModel* editor(QObject* page) {
        // Gives the model the page itself uses, so calls on it change what is on screen; a
        // property of another type would give null.
        return qobject_cast<BindingEditorModel*>(page->property("editor").value<QObject*>());
    }
};

TEST_F(BindingEditorView, NoSecretValueIsInThePageUntilRevealed) {
    QObject* shown = page();
    ASSERT_NE(shown, nullptr);
    // The section is opened first, so that its rows take part in the search.
    find(QStringLiteral("moreOptionsHeader"))->setProperty("open", true);
    settle(400);
    // 8080 is the inline PORT from the fixture. These two must hold before the check for the
    // secret means anything, since a walk that reached nothing would also find no secret.
    ASSERT_TRUE(anywhere(QStringLiteral("8080"))) << "the walk reaches the rows";
    ASSERT_TRUE(anywhere(QStringLiteral("(secret)"))) << "and the resolved preview";
    EXPECT_FALSE(anywhere(QString::fromLatin1(ownSecret)));

    editor(shown)->toggleReveal(QStringLiteral("API_KEY"));
    ASSERT_TRUE(test::spinUntil([&] { return editor(shown)->revealed("API_KEY").has_value(); }));
    // The model has the value by now; the wait lets the bindings carry it into the items.
    settle(100);
    EXPECT_TRUE(anywhere(QString::fromLatin1(ownSecret))) << "shown once revealed";
    editor(shown)->toggleReveal(QStringLiteral("API_KEY"));
    settle(100);
    EXPECT_FALSE(anywhere(QString::fromLatin1(ownSecret))) << "and gone when hidden";
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(BindingEditorView, TheHeaderSaysWhetherTheLastSaveWorked) {
    QObject* shown = page();
    ASSERT_NE(shown, nullptr);
    auto* status = qobject_cast<QQuickItem*>(find(QStringLiteral("saveStatus")));
    EXPECT_FALSE(status->isVisible()) << "opening saved nothing";
    editor(shown)->setAccount(QStringLiteral("fakecli"), QStringLiteral("personal"));
    settle(50);
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(find(QStringLiteral("saveStatusText"))->property("text").toString(), "Saved");

    // With the folder gone the save fails. The account goes back to "work" because choosing
    // "personal" again would be no change, and no save would be tried.
    std::filesystem::remove_all(project());
    editor(shown)->setAccount(QStringLiteral("fakecli"), QStringLiteral("work"));
    settle(50);
    EXPECT_EQ(find(QStringLiteral("saveStatusText"))->property("text").toString(), "Not saved");
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(BindingEditorView, RemovingAProjectAsksFirst) {
    QObject* shown = page();
    ASSERT_NE(shown, nullptr);
    // Starts on the project's page, so that the move to "global" at the end shows the page was
    // left.
    hub().model().setRoute(Route::folder(project().string()));
    // Emits the menu entry's signal directly, so no pointer position or open menu is needed.
    QMetaObject::invokeMethod(find(QStringLiteral("removeProject")), "triggered");
    settle(300);
    auto* confirm = qobject_cast<QQuickItem*>(find(QStringLiteral("removeConfirm")));
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isVisible()) << "the question is up";
    EXPECT_TRUE(FolderBindings::shared().get(project().string())) << "and nothing is removed yet";

    // Confirming is what removes the binding; the checks above ran with the question open and the
    // binding still there.
    QMetaObject::invokeMethod(confirm, "clicked");
    settle(300);
    EXPECT_FALSE(FolderBindings::shared().get(project().string()));
    EXPECT_EQ(hub().model().route(), Route::folder("global"));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(BindingEditorView, RendersInBothAppearances) {
    QObject* shown = page();
    ASSERT_NE(shown, nullptr);
    // The same page serves each round, so a round has to close whatever it opened before the next
    // begins.
    eachAppearance([&](const std::string& appearance) {
        find(QStringLiteral("moreOptionsHeader"))->setProperty("open", true);
        settle(400);
        screenshot("folder-editor-open-" + appearance);
        QMetaObject::invokeMethod(find(QStringLiteral("copyFromFolder")), "clicked");
        settle(300);
        screenshot("folder-copy-list-" + appearance);
        // Escape closes the copy list without choosing a folder, so the binding stays the same for
        // the next pictures.
        key(Qt::Key_Escape);
        settle(200);
        QMetaObject::invokeMethod(find(QStringLiteral("removeProject")), "triggered");
        settle(400);
        screenshot("sheet-remove-project-" + appearance);
        // Cancels rather than confirms, because the project must still exist when the next
        // appearance is drawn.
        QMetaObject::invokeMethod(find(QStringLiteral("removeCancel")), "clicked");
        settle(300);
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
