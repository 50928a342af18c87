// The add-account wizard, the paste-token sheet and the API keys sheet as the window
// shows them: Return presses the confirming button only while it is enabled, Escape
// the closing one, and the wizard's key path hands over to the paste-token sheet, whose
// Cancel closes both. With LIRM_SCREENSHOTS set to a folder, each sheet is rendered
// there in the light and the dark appearance.
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QMetaObject>
#include <QQuickItem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

// Shows the three sheets in the base fixture's window, sends them keys or clicks and looks at two
// places: the sheet's own model for its state, and the store or the hub for what was written. The
// constructor adds a tool that can be used with a token alone.
class AccountSheetsView : public QmlViewTest {
protected:
    // The tool has no install or login command. Its account check is a shell line that succeeds
    // when the token variable is not empty and then prints an identity, so a typed key can be
    // accepted without a real service.
    AccountSheetsView() {
        store->savePlatform(Platform{
            PlatformManifest("tokcli", "Tok CLI", std::vector<std::string>{"tokcli"}, std::nullopt, std::nullopt,
                             std::string("test -n \"$TOK_TOKEN\" && echo 'Logged in as ada@example.com'"), true,
                             {{"token", "TOK_TOKEN"}}),
            false, at("2025-03-01T12:00:00Z")});
    }

    // The sheet made from `source`, once it is on screen.
    QObject* open(const QString& source) {
        // A null result is passed on for the caller to assert on. The pause after opening lets the
        // focus arrive, so that the first typed key is not lost.
        QObject* sheet = show(source, {760, 560});
        if (sheet) {
            EXPECT_TRUE(spinUntil([&] { return sheet->property("opened").toBool(); }));
            settle(100);
        }
        return sheet;
    }
    // The sheet's model holds state that does not reach the store, such as the current step or the
    // credential waiting for a confirmation. The sheet must not be null.
    QObject* model(QObject* sheet) { return sheet->property("model").value<QObject*>(); }

    // Counts in the store itself, so a test sees what was really saved, whatever the sheet shows.
    std::size_t tokAccounts() {
        std::size_t count = 0;
        for (const Account& account : store->accounts()) {
            count += account.platform == "tokcli" ? 1 : 0;
        }
        return count;
    }

    // Rows made by a Repeater are not the sheet's children: look through the items.
    QObject* item(const QString& name) const { return findItem(name); }

    // Emits the button's signal without a pointer and then handles the waiting events, so that
    // queued handlers have run on return. A missing button ends this helper but not the test.
    static void press(QObject* button) {
        ASSERT_NE(button, nullptr);
        QMetaObject::invokeMethod(button, "clicked");
        QCoreApplication::processEvents();
    }
};

TEST_F(AccountSheetsView, WizardReturnFollowsTheButtonsAndEscapeClosesWithoutAdding) {
    const std::size_t platforms = store->platforms().size();
    QObject* sheet = open(QStringLiteral("AddAccountSheet { requestId: \"r1\" }"));
    ASSERT_NE(sheet, nullptr);
    type(QStringLiteral("mytool"));
    EXPECT_EQ(model(sheet)->property("query").toString(), "mytool");
    // Return in the search field takes the first row, which here is the typed tool.
    key(Qt::Key_Return);
    EXPECT_EQ(model(sheet)->property("step").toString(), "account");
    settle(50);

    // The typed CLI was never looked up: "Log in" is disabled, and so is Return.
    type(QStringLiteral("dev"));
    EXPECT_EQ(model(sheet)->property("name").toString(), "dev");
    EXPECT_FALSE(model(sheet)->property("canLogin").toBool());
    // With the button disabled, Return must have no effect at all, so the checks below look for a
    // closed sheet, an error text and a started job.
    key(Qt::Key_Return);
    settle(50);
    EXPECT_TRUE(sheet->property("opened").toBool());
    EXPECT_EQ(model(sheet)->property("error").toString(), "");
    EXPECT_TRUE(hub().jobs().running().empty());

    key(Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return finishedCount() == 1; }));
    // The typed tool was chosen but no action was taken on it, so closing leaves the platforms as
    // they were.
    EXPECT_EQ(store->platforms().size(), platforms);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(AccountSheetsView, AClickOnAToolRowChoosesIt) {
    QObject* sheet = open(QStringLiteral("AddAccountSheet { requestId: \"r3\" }"));
    ASSERT_NE(sheet, nullptr);
    // The rows may be made after the sheet has opened, so the test waits for this one before it
    // clicks.
    ASSERT_TRUE(spinUntil([&] { return item(QStringLiteral("tool-tokcli")) != nullptr; }));
    settle(50);
    click(findItem(QStringLiteral("tool-tokcli")));
    EXPECT_EQ(model(sheet)->property("step").toString(), "account");
    key(Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// One Escape has to end two sheets: the paste sheet on top and the wizard that opened it.
TEST_F(AccountSheetsView, TheKeyPathOpensThePasteSheetWhoseCancelClosesTheWizard) {
    // Uses show() and not open(): the wizard hands over at once and is not open itself, so waiting
    // for it to open would fail.
    QObject* wizard = show(QStringLiteral("AddAccountSheet { requestId: \"r2\"; platformId: \"tokcli\"; token: true }"),
                           {760, 560});
    ASSERT_NE(wizard, nullptr);
    QObject* paste = nullptr;
    // The property is empty until the handover, and the sheet then still needs time to open. The
    // pointer is kept for the checks after the wait.
    ASSERT_TRUE(spinUntil([&] {
        paste = wizard->property("pasteSheet").value<QObject*>();
        return paste && paste->property("opened").toBool();
    }));
    EXPECT_FALSE(wizard->property("opened").toBool());
    EXPECT_EQ(paste->property("platformId").toString(), "tokcli");
    settle(100);
    key(Qt::Key_Escape);
    // The wizard and its paste sheet count as one request, so a single finish is expected.
    EXPECT_TRUE(spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(tokAccounts(), 0u);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// Tries Return without a key, Return with one and Escape with one. Just the middle one may add an
// account, so the count goes from 0 to 1 and stays there.
TEST_F(AccountSheetsView, PasteTokenReturnSavesOnlyWithAKey) {
    QObject* sheet = open(QStringLiteral("PasteTokenSheet { platformId: \"tokcli\"; initialName: \"\" }"));
    ASSERT_NE(sheet, nullptr);
    key(Qt::Key_Return);
    settle(50);
    // Not being busy shows that the empty key did not even start a save.
    EXPECT_FALSE(model(sheet)->property("busy").toBool());
    EXPECT_EQ(tokAccounts(), 0u);

    type(QStringLiteral("  tok-123 "));
    key(Qt::Key_Return);
    // Allows far more time than the plain closings, which use the default wait.
    EXPECT_TRUE(spinUntil([&] { return finishedCount() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(tokAccounts(), 1u);

    // The second sheet gets both a name and a key before Escape, so nothing but the cancelling
    // keeps it from being saved.
    QObject* again = open(QStringLiteral("PasteTokenSheet { platformId: \"tokcli\"; initialName: \"x\" }"));
    ASSERT_NE(again, nullptr);
    type(QStringLiteral("tok-456"));
    key(Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(tokAccounts(), 1u);
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// Deleting takes two presses, and the sheet has to stay open after both so that a new key can be
// added.
TEST_F(AccountSheetsView, ApiKeysDeleteAsksFirstAndReturnNeedsAKey) {
    QObject* sheet = open(QStringLiteral("ApiKeysSheet { accountId: \"acc-work\" }"));
    ASSERT_NE(sheet, nullptr);
    key(Qt::Key_Return);
    settle(50);
    EXPECT_TRUE(sheet->property("opened").toBool());

    // The account has a single credential, so there is just one button of this name. The first
    // press marks that credential for confirmation and must leave it stored, as the count of 1
    // below shows.
    press(item(QStringLiteral("delete")));
    settle(50);
    EXPECT_EQ(model(sheet)->property("confirmingId").toString(), "cred-work");
    EXPECT_NE(item(QStringLiteral("confirmDelete")), nullptr);
    EXPECT_EQ(hub().model().credentials(*hub().model().account("acc-work")).size(), 1u);

    press(item(QStringLiteral("confirmDelete")));
    settle(50);
    EXPECT_TRUE(hub().model().credentials(*hub().model().account("acc-work")).empty());
    // Deleting the last key leaves an empty list, which is no reason to close the sheet.
    EXPECT_TRUE(sheet->property("opened").toBool());

    key(Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(AccountSheetsView, RendersInBothAppearances) {
    // Gives the pictures a tool with something in every part: an install and a login command,
    // token login and two kinds of key. Its program is one that should not be found.
    store->savePlatform(Platform{PlatformManifest("cloudy", "Cloudy", std::vector<std::string>{"lirm-no-such-cloudy"},
                                                  std::string("npm install -g cloudy-cli"), std::string("cloudy login"),
                                                  std::string("cloudy whoami"), true,
                                                  {{"token", "CLOUDY_TOKEN"}, {"api_key", "CLOUDY_API_KEY"}}),
                                 false, at("2025-03-01T12:00:00Z")});
    Account ops = makeAccount("acc-cloudy", "cloudy", "ops", at("2025-03-04T00:00:00Z"));
    saveAccount(ops);
    store->saveCredential(credential("cred-cloudy-1", "acc-cloudy"));
    // Differs from the first credential in kind, role and fingerprint, so the two rows of the keys
    // sheet can be told apart in the picture.
    Credential readOnly = credential("cred-cloudy-2", "acc-cloudy");
    readOnly.kind = "read-only";
    readOnly.role = "api_key";
    readOnly.fingerprint = "9f86d081884c7d65";
    store->saveCredential(readOnly);
    // The platform, account and keys went past the hub's model, so it has to load them before the
    // sheets are made.
    hub().model().reload();
    // Looks the program up beforehand, so the account step is drawn for a tool known to be missing
    // and not for one in an unknown state.
    finish(hub().detector().refresh({"lirm-no-such-cloudy"}, false));

    struct Case {
        const char* name;
        QString source;
    };
    eachAppearance([&](const std::string& appearance) {
        for (const Case& c : {Case{"add-account-tool", QStringLiteral("AddAccountSheet { requestId: \"r\" }")},
                              Case{"add-account-account",
                                   QStringLiteral("AddAccountSheet { requestId: \"r\"; platformId: \"cloudy\" }")},
                              Case{"paste-token", QStringLiteral("PasteTokenSheet { platformId: \"cloudy\" }")},
                              Case{"api-keys", QStringLiteral("ApiKeysSheet { accountId: \"acc-cloudy\" }")}}) {
            SCOPED_TRACE(std::string(c.name) + " " + appearance);
            // Waiting for the sheet to open and settle also keeps a half-opened sheet out of the
            // picture.
            ASSERT_NE(open(c.source), nullptr);
            screenshot("sheet-" + std::string(c.name) + "-" + appearance);
            // Takes the sheet down before the next one is made.
            window.reset();
        }
        // A typed CLI: the way back and the key path, "Log in" off until it is found.
        QObject* typed = open(QStringLiteral("AddAccountSheet { requestId: \"r\" }"));
        ASSERT_NE(typed, nullptr);
        // Sets the query and then chooses on the model itself, in the order a user would, without
        // going through the keys tested above.
        model(typed)->setProperty("query", QStringLiteral("mytool"));
        QMetaObject::invokeMethod(model(typed), "choose", Q_ARG(QString, QStringLiteral("mytool")));
        screenshot("sheet-add-account-new-" + appearance);
        window.reset();
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm::test
