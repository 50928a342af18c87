// The variable row and the set page as the window shows them: the real QML over the test
// hub, offscreen. A secret is masked until revealed and its actions show only on hover;
// Return in the value field adds, Return in the key field does not; a secret typed with
// the lock on is masked while typed.
#include "App/Model/AppServices.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QQuickItem>
#include <gtest/gtest.h>

namespace lirm {
namespace {

// Each test loads a piece of QML with show(), acts on it by clicks, keys or properties, and then
// checks the items, found by objectName, or the hub's model behind them. Keys go to the item with
// active focus, so a test sets the focus before it types. Sheets and hover effects change over
// time and are awaited with spinUntil. Comparing warnings() with an empty list at the end makes a
// QML warning fail the test even when the page looks right.
class VariablesView : public test::QmlViewTest {
protected:
    // Null when no object has that name or when it is not a visual item, such as a sheet; those
    // are looked up with find() instead.
    QQuickItem* item(const char* name) { return qobject_cast<QQuickItem*>(find(QString::fromLatin1(name))); }

    // Looks in the hub's model for the set "common", the one the editor pages here are opened on.
    std::optional<Var> stored(const std::string& key) {
        const auto set = VarSet::find("common", hub().model().varsets());
        return set ? set->variable(key) : std::nullopt;
    }
};

TEST_F(VariablesView, ASecretRowIsMaskedUntilThePagePassesItsValue) {
    struct Case {
        const char* name;
        QString source;
        QString shown;
        bool revealButton;
        QString help;
    };
    // The masked case is given a value of "leak" on purpose: the row must ignore it for a secret.
    // It shows ten bullets where "leak" has four letters, so the mask does not tell the length.
    const Case cases[] = {
        {"masked", QStringLiteral("VarRow { objectName: \"row\"; x: 50; y: 120; width: 600; varKey: \"TOKEN\"; kind: \"secret\"; value: \"leak\" }"),
         QString(10, QChar(0x2022)), true, QStringLiteral("Reveal (your password)")},
        {"revealed", QStringLiteral("VarRow { objectName: \"row\"; x: 50; y: 120; width: 600; varKey: \"TOKEN\"; kind: \"secret\"; revealed: \"s3cret\" }"),
         QStringLiteral("s3cret"), true, QStringLiteral("Hide")},
        {"reference", QStringLiteral("VarRow { objectName: \"row\"; x: 50; y: 120; width: 600; varKey: \"URL\"; kind: \"reference\"; value: \"${API_URL}\" }"),
         QStringLiteral("${API_URL}"), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Away from the window's corner, where the offscreen pointer rests.
        show(QStringLiteral("Item { %1 }").arg(c.source), {700, 200});
        QObject* row = find(QStringLiteral("row"));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(find(QStringLiteral("varValue"))->property("text").toString(), c.shown);
        // Whether the button is there depends on the kind of variable. Whether it can be seen is a
        // matter of the opacity of the actions around it, checked separately below.
        EXPECT_EQ(item("reveal")->isVisible(), c.revealButton);
        if (c.revealButton) {
            EXPECT_EQ(item("reveal")->property("help").toString(), c.help);
        }
        EXPECT_EQ(item("varActions")->opacity(), 0.0) << "actions only on hover";
        // Stands in for a pointer over the row. The opacity is awaited because it need not reach 1
        // at once.
        row->setProperty("previewState", QStringLiteral("hover"));
        EXPECT_TRUE(test::spinUntil([&] { return item("varActions")->opacity() == 1.0; }));
        screenshot(std::string("varrow-") + c.name);
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(VariablesView, ReturnInTheValueFieldAddsAndTheFieldsStartAfresh) {
    QObject* page = show(QStringLiteral("VarSetEditor { payload: \"set-common\" }"), {900, 640});
    ASSERT_NE(page, nullptr);
    item("newKey")->forceActiveFocus();
    type(QStringLiteral("DB_HOST"));
    key(Qt::Key_Return);
    // The key is still in its field after this Return, and the steps below use it for the variable
    // that is added.
    EXPECT_FALSE(stored("DB_HOST")) << "Return in the key field adds nothing";

    item("lockToggle")->setProperty("secret", true);
    item("newValue")->forceActiveFocus();
    type(QStringLiteral("s3cret"));
    // Qt numbers the echo modes Normal 0, NoEcho 1, Password 2.
    EXPECT_EQ(item("newValue")->property("echoMode").toInt(), 2) << "masked while the lock is on";
    key(Qt::Key_Return);
    ASSERT_TRUE(stored("DB_HOST"));
    EXPECT_EQ(stored("DB_HOST")->kind, VarKind::secret);
    // After an addition both fields are empty, the lock is off again and the key field has the
    // focus. The next variable can be typed at once and is plain unless the lock is set anew.
    EXPECT_EQ(item("newKey")->property("text").toString(), "");
    EXPECT_EQ(item("newValue")->property("text").toString(), "");
    EXPECT_FALSE(item("lockToggle")->property("secret").toBool());
    EXPECT_TRUE(item("newKey")->hasActiveFocus());
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// The page's own sheets: rename, delete and new group, each opened as its menu or
// button opens it; with LIRM_SCREENSHOTS set, saved as sheet-<name>-<appearance>.png.
TEST_F(VariablesView, SheetsRenderInBothAppearances) {
    struct Case {
        const char* name;
        QString page;
        QString sheet;
    };
    // The body runs once for each appearance and puts its name into the trace and the file names,
    // so the pictures do not overwrite each other.
    eachAppearance([&](const std::string& appearance) {
        for (const Case& c : {Case{"varset-rename", QStringLiteral("VarSetEditor { payload: \"set-common\" }"),
                                   QStringLiteral("renameSheet")},
                              Case{"varset-delete", QStringLiteral("VarSetEditor { payload: \"set-common\" }"),
                                   QStringLiteral("deleteSheet")},
                              Case{"varset-new", QStringLiteral("SharedVariablesPage {}"), QStringLiteral("newGroupSheet")}}) {
            SCOPED_TRACE(std::string(c.name) + " " + appearance);
            ASSERT_NE(show(c.page, {900, 640}), nullptr);
            QObject* sheet = find(c.sheet);
            ASSERT_NE(sheet, nullptr);
            if (c.sheet == "deleteSheet") {
                // The menu the sheet is opened from, once, as the user sees it.
                QMetaObject::invokeMethod(find(QStringLiteral("setMenu")), "clicked");
                settle(150);
                screenshot("varset-menu-" + appearance);
                // Sends the menu away before the sheet opens, so that it does not end up in the
                // sheet's picture.
                key(Qt::Key_Escape);
                settle(100);
            }
            // The sheet is opened directly here, so the current name it should show has to be put
            // in by hand.
            if (c.sheet == "renameSheet") {
                sheet->setProperty("text", QStringLiteral("common"));
            }
            // The sheet is known here as a plain QObject, so its open function is called by name.
            QMetaObject::invokeMethod(sheet, "open");
            EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
            settle(100);
            screenshot("sheet-" + std::string(c.name) + "-" + appearance);
            // Drops the window with its page and sheet, so the next case starts from a fresh one.
            // The pointer to the sheet must not be used after this.
            window.reset();
        }
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(VariablesView, AClickOnASetRowOpensTheSet) {
    ASSERT_NE(show(QStringLiteral("SharedVariablesPage {}"), {900, 640}), nullptr);
    const auto set = VarSet::find("common", hub().model().varsets());
    ASSERT_TRUE(set);
    // A row carries the id of its set as its object name, which is how it is found here.
    click(findItem(QStringLiteral("set-common")));
    EXPECT_EQ(hub().model().route(), Route::varset(set->id));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(VariablesView, RenamingFromTheSheetKeepsThePageOpen) {
    QObject* page = show(QStringLiteral("VarSetEditor { payload: \"set-common\" }"), {900, 640});
    ASSERT_NE(page, nullptr);
    QObject* sheet = find(QStringLiteral("renameSheet"));
    ASSERT_NE(sheet, nullptr);
    // The rename starts from the current name, as the field would show it to the user.
    sheet->setProperty("text", QStringLiteral("common"));
    QMetaObject::invokeMethod(sheet, "open");
    ASSERT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
    item("nameField")->forceActiveFocus();
    // Puts the cursor behind "common", so that typing "-eu" gives "common-eu" and does not land
    // inside or replace the name.
    key(Qt::Key_End);
    type(QStringLiteral("-eu"));
    key(Qt::Key_Return);
    // Return in the name field confirms the rename and closes the sheet.
    EXPECT_TRUE(test::spinUntil([&] { return !sheet->property("opened").toBool(); }));
    // The page was opened by the set's id, which a rename leaves alone, so it stays on the same
    // set and takes over the new title.
    EXPECT_EQ(page->property("title").toString(), "common-eu");
    EXPECT_TRUE(VarSet::find("common-eu", hub().model().varsets()));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
