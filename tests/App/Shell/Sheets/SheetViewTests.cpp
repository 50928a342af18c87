// The sheets as the window shows them: the real QML over a test hub, keys sent to the
// window offscreen. Escape denies or cancels, Return approves only once Approve is armed,
// Return in the secret field submits even when blank, and each sheet closes itself when
// its request is answered. With LIRM_SCREENSHOTS set to a folder, each sheet is also
// rendered there as sheet-<name>-<appearance>.png in the light and the dark appearance.
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Shell/HubAccess.hpp"
#include "App/Shell/Sheets/ApprovalSheetModel.hpp"
#include "App/Views/Design/DesignTypes.hpp"
#include "App/Views/Design/Palette.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

std::mutex messagesLock;
std::vector<std::string> messages;
QtMessageHandler previous = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::lock_guard lock(messagesLock);
        messages.push_back(message.toStdString());
    }
    previous(type, context, message);
}

class SheetViewTest : public test::RequestHubTest {
protected:
    SheetViewTest() {
        static const bool software = [] {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            return true;
        }();
        (void)software;
        messages.clear();
        previous = qInstallMessageHandler(collect);
        registerQmlTypes();
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    ~SheetViewTest() override {
        window.reset();
        HubAccess::use(nullptr);
        Palette::shared()->setScheme(Palette::Scheme::System);
        qInstallMessageHandler(previous);
    }

    // A window holding one sheet made from `sheetSource`, shown offscreen; the sheet.
    QObject* show(const QString& sheetSource) {
        HubAccess::use(&hub());
        QQmlComponent component(&engine);
        component.setData(("import Lirm\nimport QtQuick\nWindow {\n width: 760\n height: 520\n"
                           " color: Palette.canvas\n property var sheet: null\n"
                           " property int finished: 0\n Component.onCompleted: {\n"
                           "  sheet = sheetComponent.createObject(contentItem);\n"
                           "  sheet.finished.connect(() => finished++);\n }\n"
                           " Component { id: sheetComponent\n " +
                           sheetSource + " }\n}\n")
                              .toUtf8(),
                          QUrl(QStringLiteral("file:///sheet-test.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        EXPECT_TRUE(window) << component.errorString().toStdString();
        if (!window) {
            return nullptr;
        }
        window->show();
        window->requestActivate();
        QObject* sheet = window->property("sheet").value<QObject*>();
        EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
        EXPECT_TRUE(test::spinUntil([&] { return sheetModel(sheet)->property("ready").toBool(); }));
        settle(100);
        return sheet;
    }

    static QObject* sheetModel(QObject* sheet) { return sheet->property("model").value<QObject*>(); }

    void settle(int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            window->grabWindow();
        }
    }

    void key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &press);
        QGuiApplication::sendEvent(window.get(), &release);
        QCoreApplication::processEvents();
    }

    void type(const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QGuiApplication::sendEvent(window.get(), &press);
        }
        QCoreApplication::processEvents();
    }

    bool closed() {
        return test::spinUntil([&] { return window->property("finished").toInt() == 1; });
    }

    // Renders the window into the folder LIRM_SCREENSHOTS names, when set.
    void screenshot(const std::string& name) {
        const char* folder = std::getenv("LIRM_SCREENSHOTS");
        if (folder == nullptr || *folder == '\0') {
            return;
        }
        settle(300);
        const std::string file = std::string(folder) + "/sheet-" + name + ".png";
        EXPECT_TRUE(window->grabWindow().save(QString::fromStdString(file))) << file;
    }

    std::vector<std::string> warnings() const {
        std::lock_guard lock(messagesLock);
        return messages;
    }

    ApprovalRequest request(std::string id, bool biometric, Caller caller) {
        ApprovalRequest made;
        made.id = std::move(id);
        made.title = caller == Caller::ai ? "An AI agent wants to run a command" : "Approve this command?";
        made.reason = "fakecli/work asks before every run.";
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

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(SheetViewTest, EscapeDeniesAndTheSheetClosesItself) {
    auto answers = ask(request("req-1", false, Caller::ai));
    QObject* sheet = show(QStringLiteral("ApprovalSheet { requestId: \"req-1\" }"));
    ASSERT_NE(sheet, nullptr);
    key(Qt::Key_Escape);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers.all().front());
    EXPECT_TRUE(closed());
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(SheetViewTest, ReturnApprovesOnlyOnceApproveIsArmed) {
    auto answers = ask(request("req-1", false, Caller::ai));
    QObject* sheet = show(QStringLiteral("ApprovalSheet { requestId: \"req-1\" }"));
    ASSERT_NE(sheet, nullptr);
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
        std::optional<std::string> reached;
    };
    for (const Case& c : {Case{"return", QStringLiteral("  s3cret value "), Qt::Key_Return, "s3cret value"},
                          Case{"blank return", QStringLiteral("   "), Qt::Key_Return, std::nullopt},
                          Case{"escape", QStringLiteral("abc"), Qt::Key_Escape, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const std::string id = std::string("prompt-") + c.name;
        auto value = prompt(id);
        QObject* sheet = show(QStringLiteral("SecretPromptSheet { promptId: \"%1\" }").arg(QString::fromStdString(id)));
        ASSERT_NE(sheet, nullptr);
        type(c.typed);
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
    HubAccess::use(&hub());
    QQmlComponent component(&engine);
    component.setData("import Lirm\nimport QtQuick\nPendingSheetsModel { services: Hub.services }",
                      QUrl(QStringLiteral("file:///pending-test.qml")));
    std::unique_ptr<QObject> pending(component.create());
    ASSERT_TRUE(pending) << component.errorString().toStdString();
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
    auto agent = ask(request("req-agent", false, Caller::ai));
    auto production = ask(request("req-production", true, Caller::user));
    auto value = prompt("prompt-1");
    for (Palette::Scheme scheme : {Palette::Scheme::Light, Palette::Scheme::Dark}) {
        Palette::shared()->setScheme(scheme);
        const std::string appearance = scheme == Palette::Scheme::Light ? "light" : "dark";
        for (const Case& c : {Case{"approval", QStringLiteral("ApprovalSheet { requestId: \"req-agent\" }")},
                              Case{"production", QStringLiteral("ApprovalSheet { requestId: \"req-production\" }")},
                              Case{"prompt", QStringLiteral("SecretPromptSheet { promptId: \"prompt-1\" }")}}) {
            SCOPED_TRACE(std::string(c.name) + " " + appearance);
            QObject* sheet = show(c.source);
            ASSERT_NE(sheet, nullptr);
            // Shown as the user sees it a moment later, Approve armed.
            clock->advance(ApprovalSheetModel::armingDelay);
            screenshot(std::string(c.name) + "-" + appearance);
            window.reset();
        }
    }
    EXPECT_EQ(warnings(), std::vector<std::string>{});
    EXPECT_TRUE(agent.empty() && production.empty() && value.empty());
}

} // namespace
} // namespace lirm
