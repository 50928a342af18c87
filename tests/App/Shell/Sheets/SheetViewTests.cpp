// The sheets as the window shows them: the real QML over a test hub, keys sent to the
// window offscreen. Escape denies or cancels, Return approves only once Approve is armed,
// Return in the secret field submits even when blank, and each sheet closes itself when
// its request is answered. With LIRM_SCREENSHOTS set to a folder, each sheet is also
// rendered there as sheet-<name>-<appearance>.png in the light and the dark appearance.
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Shell/HubAccess.hpp"
#include "App/Shell/Sheets/ApprovalSheetModel.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <QQmlComponent>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

// Each test queues its question in the hub, shows a QML sheet that names the same id, and drives
// it through the window. Key tests then check both ends: the answer the requester got and the
// sheet finishing by itself. show returns only after waiting for the sheet to open and its model
// to be ready, because keys sent earlier could miss it. Model state is read by property name, as
// QML sees it, and time moves only when a test advances the hub's clock.
class SheetViewTest : public test::QmlViewTest {
protected:
    // A window holding one sheet made from `sheetSource`, once it opened and its model
    // is ready; the sheet.
    QObject* show(const QString& sheetSource) {
        // A null result means the sheet could not be shown. It is passed on, and the callers stop
        // at their ASSERT_NE.
        QObject* sheet = QmlViewTest::show(sheetSource, {760, 520});
        if (!sheet) {
            return nullptr;
        }
        EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
        // Properties are looked up by name at run time: a name the model lacks would read as
        // false, and this wait would fail instead of the build.
        EXPECT_TRUE(test::spinUntil([&] { return sheetModel(sheet)->property("ready").toBool(); }));
        settle(100);
        return sheet;
    }

    static QObject* sheetModel(QObject* sheet) { return sheet->property("model").value<QObject*>(); }

    bool closed() {
        // Exactly one finish is accepted, so a sheet that finished twice would fail too. The test
        // that shows several sheets in turn relies on the count starting over with each show.
        return test::spinUntil([&] { return finishedCount() == 1; });
    }

    ApprovalRequest request(std::string id, bool biometric, Caller caller) {
        ApprovalRequest made;
        made.id = std::move(id);
        made.title = caller == Caller::ai ? "An AI agent wants to run a command" : "Approve this command?";
        made.reason = "fakecli/work asks before every run.";
        // The command carries a known token and the folder lies below home, so the rendered sheets
        // have something to mask and to shorten.
        made.command = std::string("fakecli deploy --token ") + test::workToken + " --region eu-west";
        made.accounts = {"fakecli/work", "fakecli/personal"};
        made.cwd = (home.path() / "src/project").string();
        made.caller = caller;
        made.biometric = biometric;
        return made;
    }

    test::Answers<bool> ask(ApprovalRequest made) {
        return test::watch(hub().approvals().request(std::move(made), 300, ApprovalCancel{}));
    }

    test::Answers<std::optional<std::string>> prompt(std::string id) {
        SecretPrompt made{std::move(id), "Enter the value of API_KEY", "The agent asked to set API_KEY in common.",
                          SecretTarget::variable("common", "API_KEY"), true};
        return test::watch(hub().prompts().request(std::move(made), 900, ApprovalCancel{}));
    }

};

TEST_F(SheetViewTest, EscapeDeniesAndTheSheetClosesItself) {
    auto answers = ask(request("req-1", false, Caller::ai));
    QObject* sheet = show(QStringLiteral("ApprovalSheet { requestId: \"req-1\" }"));
    ASSERT_NE(sheet, nullptr);
    // Sent without advancing the clock: denying needs no arming.
    key(Qt::Key_Escape);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.all().front());
    EXPECT_TRUE(closed());
    // Messages from the QML engine, such as a broken binding, would not fail the checks above, so
    // they are checked for separately.
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(SheetViewTest, ReturnApprovesOnlyOnceApproveIsArmed) {
    auto answers = ask(request("req-1", false, Caller::ai));
    QObject* sheet = show(QStringLiteral("ApprovalSheet { requestId: \"req-1\" }"));
    ASSERT_NE(sheet, nullptr);
    // The sheet is open and ready but not armed, so this Return must neither answer the request
    // nor close the sheet.
    key(Qt::Key_Return);
    EXPECT_TRUE(answers.empty());
    EXPECT_TRUE(sheet->property("opened").toBool());

    clock->advance(ApprovalSheetModel::armingDelay);
    key(Qt::Key_Return);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers.all().front());
    EXPECT_TRUE(closed());
}

TEST_F(SheetViewTest, ReturnInTheSecretFieldSubmitsAndEscapeCancels) {
    struct Case {
        const char* name;
        QString typed;
        int key;
        // What the requester receives; nullopt means that the prompt ended without a value.
        std::optional<std::string> reached;
    };
    // The typed blanks at both ends are trimmed but the inner one is kept: "  s3cret value "
    // arrives as "s3cret value". Three blanks trim to nothing, so that Return ends the prompt just
    // as Escape does.
    for (const Case& c : {Case{"return", QStringLiteral("  s3cret value "), Qt::Key_Return, "s3cret value"},
                          Case{"blank return", QStringLiteral("   "), Qt::Key_Return, std::nullopt},
                          Case{"escape", QStringLiteral("abc"), Qt::Key_Escape, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("prompt-") + c.name;
        auto value = prompt(id);
        QObject* sheet = show(QStringLiteral("SecretPromptSheet { promptId: \"%1\" }").arg(QString::fromStdString(id)));
        ASSERT_NE(sheet, nullptr);
        type(c.typed);
        // No click came before the typing, so a matching draft also shows that the field had the
        // focus when the sheet opened.
        EXPECT_EQ(hub().prompts().draft(id), c.typed.toStdString());
        key(c.key);
        ASSERT_EQ(value.size(), 1u);
        EXPECT_EQ(value.only(), c.reached);
        EXPECT_TRUE(closed());
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

// What the window binds its sheet to, made from QML as the window makes it.
TEST_F(SheetViewTest, PendingSheetsNameTheSheetToPresent) {
    // Must come before the component is created, since its QML binds services to Hub.services.
    HubAccess::use(&hub());
    QQmlComponent component(&engine);
    component.setData("import Lirm\nimport QtQuick\nPendingSheetsModel { services: Hub.services }",
                      QUrl(QStringLiteral("file:///pending-test.qml")));
    // An object made by create() belongs to the caller, hence the unique_ptr. It is null when the
    // QML does not compile, and errorString then says why.
    std::unique_ptr<QObject> pending(component.create());
    ASSERT_TRUE(pending) << component.errorString().toStdString();
    // Asked only after the object exists, so its properties have to follow the hub and not just
    // read it once.
    auto value = prompt("prompt-1");
    EXPECT_EQ(pending->property("sheet").toString(), "prompt");
    auto answers = ask(request("req-1", false, Caller::ai));
    EXPECT_EQ(pending->property("sheet").toString(), "approval");
    EXPECT_EQ(pending->property("requestId").toString(), "req-1");
}

TEST_F(SheetViewTest, EachSheetRendersInBothAppearances) {
    struct Case {
        const char* name;
        QString source;
    };
    // Queued once and shown again in each appearance, so no sheet may answer its request along the
    // way.
    auto agent = ask(request("req-agent", false, Caller::ai));
    auto production = ask(request("req-production", true, Caller::user));
    auto value = prompt("prompt-1");
    eachAppearance([&](const std::string& appearance) {
        for (const Case& c : {Case{"approval", QStringLiteral("ApprovalSheet { requestId: \"req-agent\" }")},
                              Case{"production", QStringLiteral("ApprovalSheet { requestId: \"req-production\" }")},
                              Case{"prompt", QStringLiteral("SecretPromptSheet { promptId: \"prompt-1\" }")}}) {
            SCOPED_TRACE(std::string(c.name) + " " + appearance);
            QObject* sheet = show(c.source);
            ASSERT_NE(sheet, nullptr);
            // Shown as the user sees it a moment later, Approve armed.
            clock->advance(ApprovalSheetModel::armingDelay);
            screenshot("sheet-" + std::string(c.name) + "-" + appearance);
            // Takes the window down without a key or a click, which must leave the question open.
            // The next sheet gets a new window and arms afresh, which is why the clock is advanced
            // inside the loop.
            window.reset();
        }
    });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
    // Neither showing the sheets nor dropping their windows counts as an answer, not even as a
    // denial.
    EXPECT_TRUE(agent.empty() && production.empty() && value.empty());
}

} // namespace
} // namespace lirm
