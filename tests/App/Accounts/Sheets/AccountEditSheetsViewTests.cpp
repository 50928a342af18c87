// The account edit sheet, its AI folder picker and the manifest editor as the window shows
// them: the real QML over the test hub, keys sent offscreen. Making a sheet writes nothing;
// Return saves and Escape cancels; the "Commands" field keeps a typed comma until its
// editing ends; Return in the "Ask first" field adds a command instead of saving. With
// LIRM_SCREENSHOTS set, each is rendered as sheet-<name>-<appearance>.png.
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Views/QmlViewTest.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QMetaObject>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Each test shows a piece of QML in the base fixture's window, drives it by keys or signals and
// then reads the outcome from the hub's model or the store. That covers the way from a key press
// through the field and the sheet's model to the stored record.
class AccountEditSheetsView : public test::QmlViewTest {
protected:
    // Waits until the sheet reports itself opened and then lets it settle, so that the first key
    // lands in the focused field. A null result means the QML could not be shown and has to be
    // checked by the caller; a sheet that does not open in time is a failure but is still
    // returned.
    QObject* showSheet(const QString& source, QSize size = {760, 760}) {
        QObject* sheet = show(source, size);
        if (!sheet) {
            return nullptr;
        }
        EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
        settle(100);
        return sheet;
    }

    // A missing field is a fatal failure that ends this helper but not the calling test, whose
    // next keys then go to whatever had the focus before.
    void focus(const char* name) {
        QObject* field = find(QString::fromUtf8(name));
        ASSERT_NE(field, nullptr) << name;
        QMetaObject::invokeMethod(field, "forceActiveFocus");
        settle(20);
    }

    // Waits for one finish. The count is expected to be 1 for each sheet shown, also when a test
    // shows several one after the other.
    bool closed() {
        return test::spinUntil([&] { return finishedCount() == 1; });
    }

    // A sum of sizes shows added or removed records but not a change made in place, so the test
    // that uses it also compares the account and the platform's display name.
    std::size_t storedRows() {
        // What a sheet could write: accounts, platforms and the activity list.
        return store->accounts().size() + store->platforms().size() + hub().model().audit().size();
    }

    // A fuller account and platform for the pictures.
    void dressUp() {
        // The folder is made on disk before the store learns of it. It goes into the account's AI
        // folders too, next to the project.
        const fs::path api = home.path() / "src/acme/api";
        fs::create_directories(api);
        store->addFolder(api.string());
        AccountUpdate::updateAccount(hub(), "acc-work", Caller::user, [&](Account& account) {
            account.alias = "fw";
            account.identity = "dev@work.example";
            account.nicknames = {"office", "job"};
            account.policy.risky = {"deploy --prod", "db reset"};
            account.policy.aiFolders = Strings{project().string(), api.string()};
        });
        PlatformManifest manifest = hub().model().platform("fakecli")->manifest;
        manifest.install = "npm install -g fakecli";
        manifest.env["api_key"] = "FAKE_API_KEY";
        manifest.isolation.method = IsolationMethod::env;
        manifest.isolation.env = "FAKE_CONFIG_DIR";
        manifest.risky = {"deploy --prod", "delete"};
        // The whole platform is copied and just its manifest replaced, so its other fields go back
        // to the store unchanged.
        Platform platform = *hub().model().platform("fakecli");
        platform.manifest = manifest;
        store->savePlatform(platform);
        // The platform was saved to the store directly, past the hub's model, which has to reload
        // before a sheet can show the new manifest.
        hub().model().reload();
    }
};

// Opens both editors in turn, types into them and cancels. The counts, the account and the
// manifest's name are compared at the end, so a write by either sheet is caught.
TEST_F(AccountEditSheetsView, MakingASheetWritesNothingAndEscapeCancels) {
    const std::size_t before = storedRows();
    const Account account = *hub().model().account("acc-work");
    for (const char* source : {"AccountEditSheet { accountId: \"acc-work\" }",
                               "ManifestEditorSheet { platformId: \"fakecli\" }"}) {
        SCOPED_TRACE(source);
        ASSERT_NE(showSheet(QString::fromUtf8(source)), nullptr);
        // Leaves an unsaved edit in the field that has the focus, so that Escape has something to
        // discard.
        type(QStringLiteral("zz"));
        key(Qt::Key_Escape);
        EXPECT_TRUE(closed());
        // Drops the window with its sheet before the next one is shown.
        window.reset();
    }
    EXPECT_EQ(storedRows(), before);
    EXPECT_EQ(*hub().model().account("acc-work"), account);
    EXPECT_EQ(hub().model().platform("fakecli")->manifest.displayName, "Fake CLI");
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(AccountEditSheetsView, ReturnSavesTheEditedAccount) {
    QObject* sheet = showSheet(QStringLiteral("AccountEditSheet { accountId: \"acc-work\" }"));
    ASSERT_NE(sheet, nullptr);
    // The name field has the focus when the sheet opens.
    type(QStringLiteral("2"));
    focus("accountNicknames");
    type(QStringLiteral("office, job"));
    // The title still shows the stored name, although the name field holds the new one by now.
    EXPECT_EQ(sheet->property("title").toString(), "Edit fakecli/work");
    // Return is pressed while the nicknames field still has the focus, so the save has to include
    // text whose editing has not ended by a change of focus.
    key(Qt::Key_Return);
    EXPECT_TRUE(closed());
    const Account saved = *hub().model().account("acc-work");
    EXPECT_EQ(saved.name, "work2");
    EXPECT_EQ(saved.nicknames, (Strings{"office", "job"}));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(AccountEditSheetsView, ARefusedSaveStaysOpenWithItsText) {
    QObject* sheet = showSheet(QStringLiteral("AccountEditSheet { accountId: \"acc-work\" }"));
    ASSERT_NE(sheet, nullptr);
    focus("accountAlias");
    type(QStringLiteral("fakecli"));
    key(Qt::Key_Return);
    // A sheet that must stay open gives no event to wait for, so the test allows a fixed time and
    // then checks that nothing has finished.
    settle(50);
    EXPECT_EQ(finishedCount(), 0);
    QObject* error = find(QStringLiteral("accountError"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->property("visible").toBool());
    EXPECT_EQ(error->property("text").toString(), "Alias fakecli is a real tool name.");
    EXPECT_FALSE(hub().model().account("acc-work")->alias);
}

// Covers two fields with their own key rules, then saves from a plain field and checks that both
// lists arrive in the manifest.
TEST_F(AccountEditSheetsView, CommandsKeepTheirCommaAndAskFirstTakesReturn) {
    QObject* sheet = showSheet(QStringLiteral("ManifestEditorSheet { platformId: \"fakecli\" }"));
    ASSERT_NE(sheet, nullptr);
    focus("manifestCommands");
    QObject* commands = find(QStringLiteral("manifestCommands"));
    // Selects the old text so that the typing replaces it; otherwise the new commands would be
    // added to the ones already there.
    QMetaObject::invokeMethod(commands, "selectAll");
    type(QStringLiteral("fakecli, fc,"));
    // If the field were rewritten from its parsed list at each key, the comma would vanish as soon
    // as it was typed and a second command could not be entered.
    EXPECT_EQ(commands->property("text").toString(), "fakecli, fc,");

    focus("newRisky");
    type(QStringLiteral(" deploy --prod "));
    key(Qt::Key_Return);
    EXPECT_EQ(finishedCount(), 0) << "Return in Ask first saved the sheet";
    // The emptied field shows that Return took the command. It is saved without its outer spaces,
    // as "deploy --prod".
    EXPECT_EQ(find(QStringLiteral("newRisky"))->property("text").toString(), "");
    // The editing of Commands ended when the focus moved on.
    EXPECT_EQ(commands->property("text").toString(), "fakecli, fc");

    // Moves to an ordinary field, where Return means save again. Unlike the account sheet, this
    // sheet's title follows the typed name at once.
    focus("manifestName");
    type(QStringLiteral(" X"));
    EXPECT_EQ(sheet->property("title").toString(), "Fake CLI X");
    key(Qt::Key_Return);
    EXPECT_TRUE(closed());
    const PlatformManifest saved = hub().model().platform("fakecli")->manifest;
    EXPECT_EQ(saved.binaries, (Strings{"fakecli", "fc"}));
    EXPECT_EQ(saved.risky, Strings{"deploy --prod"});
    EXPECT_EQ(saved.displayName, "Fake CLI X");
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// Makes pictures of the two sheets and the picker in each appearance. Apart from the screenshots
// it checks that every piece can be shown and that no warnings were collected.
TEST_F(AccountEditSheetsView, RendersInBothAppearances) {
    dressUp();
    eachAppearance([&](const std::string& appearance) {
        SCOPED_TRACE(appearance);
        // A failed assertion leaves the lambda for this appearance and not the test around it.
        ASSERT_NE(showSheet(QStringLiteral("AccountEditSheet { accountId: \"acc-work\" }"), {760, 900}), nullptr);
        screenshot("sheet-account-edit-" + appearance);
        window.reset();

        // The picker with its "Add" menu open on the known folder it does not list yet.
        QObject* picker = show(QStringLiteral("Rectangle { color: Palette.surface\n"
                                              " AiFolderPicker { objectName: \"picker\"; x: 24; y: 24; width: 380\n"
                                              "  folders: [\"%1\"] } }")
                                   .arg(QString::fromStdString(project().string())),
                               {440, 200});
        ASSERT_NE(picker, nullptr);
        QObject* add = find(QStringLiteral("addFolder"));
        ASSERT_NE(add, nullptr);
        // Emits the button's signal instead of sending a pointer click. The picker lists the
        // project folder, so the menu is left with known folders such as the one that dressUp
        // added.
        QMetaObject::invokeMethod(add, "clicked");
        settle(100);
        screenshot("sheet-ai-folders-" + appearance);
        window.reset();

        ASSERT_NE(showSheet(QStringLiteral("ManifestEditorSheet { platformId: \"fakecli\" }"), {760, 820}),
                  nullptr);
        screenshot("sheet-manifest-editor-" + appearance);
        // Scrolled to its end: the ask-first commands.
        QObject* scroller = find(QStringLiteral("manifestScroller"));
        ASSERT_NE(scroller, nullptr);
        // Content height minus visible height is the largest scroll offset: content of 1200 in a
        // view of 820 ends at 380.
        scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() -
                                              scroller->property("height").toDouble());
        screenshot("sheet-manifest-editor-end-" + appearance);
        window.reset();
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
