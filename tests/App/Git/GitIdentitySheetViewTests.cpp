// The git identity sheet as the accounts page presents it: the real QML over the test
// hub, offscreen. Return saves (and a refused value keeps the sheet open with its note),
// Escape cancels without storing. With LIRM_SCREENSHOTS set, the sheet is also rendered
// as sheet-git-identity-<appearance>.png.
#include "App/Model/AppServices.hpp"
#include "App/Views/QmlViewTest.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <QQuickItem>
#include <filesystem>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// The account has a name, an e-mail and a key from the start, so each test can tell a kept value
// from a replaced one. Keys go through the real window, and results are read from the hub's stored
// account.
class GitIdentitySheetView : public test::QmlViewTest {
protected:
    GitIdentitySheetView() {
        store->savePlatform(Platform{PlatformManifest("github", "GitHub", std::vector<std::string>{"gh"}), false,
                                     test::at("2025-03-01T12:00:00Z")});
        Account work = test::makeAccount("acc-gh-work", "github", "work", test::at("2025-03-01T00:00:00Z"));
        work.identity = "ann-work";
        work.fields = {{"git_name", "Ann Work"}, {"git_email", "1234+ann-work@users.noreply.github.com"},
                       {"ssh_key", "~/.ssh/id_work"}};
        store->saveAccount(work);
        // Both files matter although no test edits the key. A save checks that the private file
        // exists, so without it a good e-mail would be refused too; the public one belongs to the
        // row the Escape test expects to see.
        test::writeFile(home.path() / ".ssh/id_work", "private\n");
        test::writeFile(home.path() / ".ssh/id_work.pub", "ssh-ed25519 AAAAC3Nza ann@work\n");
    }

    // Waits until the sheet reports itself open, then a little longer, so that keys sent
    // afterwards reach it. May return null, so callers assert on the result before using it.
    QObject* showSheet() {
        QObject* sheet = show(QStringLiteral("GitIdentitySheet { accountId: \"acc-gh-work\" }"), {760, 640});
        if (sheet) {
            EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
            settle(100);
        }
        return sheet;
    }

    // Focus comes first because typed keys go to the focused item, and the old text is cleared so
    // that the new text does not join it. A failed ASSERT leaves this helper alone; the calling
    // test carries on.
    void focusAndType(const char* field, const QString& text) {
        auto* item = qobject_cast<QQuickItem*>(find(QString::fromLatin1(field)));
        ASSERT_NE(item, nullptr) << field;
        item->forceActiveFocus();
        item->setProperty("text", QString());
        type(text);
    }

    std::map<std::string, std::string> fields() { return hub().model().account("acc-gh-work")->fields; }
};

TEST_F(GitIdentitySheetView, ReturnSavesOnlyWhatPassesTheChecks) {
    QObject* sheet = showSheet();
    ASSERT_NE(sheet, nullptr);
    focusAndType("gitEmail", QStringLiteral("me at work"));
    key(Qt::Key_Return);
    // A refusal gives no finished signal to wait for, so a short fixed pause stands in for one.
    settle(50);
    EXPECT_TRUE(sheet->property("opened").toBool());
    EXPECT_EQ(find(QStringLiteral("note"))->property("text").toString(), "That email does not look right.");
    EXPECT_EQ(fields().at("git_email"), "1234+ann-work@users.noreply.github.com");

    focusAndType("gitEmail", QStringLiteral("ann@acme.dev"));
    key(Qt::Key_Return);
    // The sheet signals that it is finished after a save and after Escape alike, so the stored
    // value below is what tells the two apart.
    EXPECT_TRUE(test::spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(fields().at("git_email"), "ann@acme.dev");
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(GitIdentitySheetView, EscapeDropsWhatWasTyped) {
    QObject* sheet = showSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(find(QStringLiteral("publicKeyRow"))->property("visible").toBool());
    focusAndType("gitName", QStringLiteral("Someone Else"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(fields().at("git_name"), "Ann Work");
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(GitIdentitySheetView, RendersInBothAppearances) {
    // One folder binds the account, so the callout lists it.
    AppServices& services = hub();
    // The folder is bound and the model reloaded before the first sheet is shown.
    const fs::path folder = home.path() / "src/acme/api";
    fs::create_directories(folder);
    FolderConfigLoader::write(FolderConfig(true, {{"github", "work"}}, {}, {}, std::nullopt), folder.string());
    store->addFolder(folder.string());
    services.model().reload();
    eachAppearance([&](const std::string& appearance) {
        QObject* sheet = showSheet();
        ASSERT_NE(sheet, nullptr);
        screenshot("sheet-git-identity-" + appearance);
        // A refused save, with its note under the form.
        find(QStringLiteral("gitEmail"))->setProperty("text", QStringLiteral("me at work"));
        // The text is set from code here, not typed, so the model is given the same value
        // directly. Return then saves the bad address however the field passes its text on.
        sheet->property("model").value<QObject*>()->setProperty("email", QStringLiteral("me at work"));
        key(Qt::Key_Return);
        settle(50);
        screenshot("sheet-git-identity-note-" + appearance);
        // Drops the window so that the next appearance opens a new sheet with the stored e-mail,
        // not the refused one.
        window.reset();
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
