// The env scan page, its import sheet and the Activity page's waiting block as the window
// shows them, offscreen over the test hub: no QML warnings, Escape closes the sheet, and
// with LIRM_SCREENSHOTS set, pictures in the light and the dark appearance.
#include "App/Activity/ActivityPageModel.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/EnvScan/EnvScanPageModel.hpp"
#include "App/Views/QmlViewTest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirm {
namespace {

// Loads QML pages and sheets over the test hub, drives them by keys or through their models, and
// checks both what they show and that they raise no warnings. Each test first puts its data in
// place, env files on disk or approvals and audit entries in the hub, and only then shows the QML.
// Entries appended straight to the store need a model reload in between. The import sheet gets its
// input as JSON, which a separate page model makes from a finished scan.
class EnvImportSheetView : public test::QmlViewTest {
protected:
    // One value stands in both files under different keys, PORT is repeated with the same value,
    // and LOG_LEVEL holds a ${...} reference, so a single scan gives the views duplicates and
    // varied rows to draw.
    void writeEnv() {
        test::writeFile(project() / ".env",
                        "FAKE_TOKEN=new-token-77aa31c9\nSTRIPE_SECRET_KEY=sk_live_51Habcdefghijklmnop\n"
                        "REGION=eu-west\nDATABASE_URL=postgres://app:pw@db.internal/app\nPORT=80\nPORT=80\n"
                        "LOG_LEVEL=${LEVEL}\n");
        test::writeFile(project() / "web/.env.production",
                        "API_KEY=sk_live_51Habcdefghijklmnop\nDEBUG=false\n");
    }

    // The page model lives only inside this method. choose() returns before the scan has ended, so
    // the JSON can be taken only once runningScans() is back to 0.
    QString reportJson() {
        EnvScanPageModel page;
        page.setServices(&hub());
        page.choose(QString::fromStdString(project().string()));
        EXPECT_TRUE(test::spinUntil([&] { return page.runningScans() == 0; }));
        return page.reportJson(QString::fromStdString((project() / ".env").string()));
    }

    // Returns null when the QML does not load, so a caller must check the pointer before using it.
    QObject* showSheet() {
        const QString json = reportJson();
        QObject* sheet = show(QStringLiteral("EnvImportSheet {}"), {900, 720});
        if (!sheet) {
            return nullptr;
        }
        // The report can be handed over only once the sheet object exists. The wait for `opened`
        // and the short settle after it keep keys and pictures from hitting a sheet that is still
        // coming up.
        sheet->setProperty("reportJson", json);
        EXPECT_TRUE(test::spinUntil([&] { return sheet->property("opened").toBool(); }));
        settle(150);
        return sheet;
    }
};

TEST_F(EnvImportSheetView, RendersInBothAppearances) {
    writeEnv();
    QObject* sheet = showSheet();
    ASSERT_NE(sheet, nullptr);
    eachAppearance([&](const std::string& appearance) { screenshot("sheet-env-import-" + appearance); });
    // Compared last, so a warning raised while either appearance is drawn counts too.
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(EnvImportSheetView, EscapeClosesTheSheet) {
    writeEnv();
    QObject* sheet = showSheet();
    ASSERT_NE(sheet, nullptr);
    key(Qt::Key_Escape);
    EXPECT_TRUE(test::spinUntil([&] { return finishedCount() == 1; }));
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(EnvImportSheetView, ScanPageRendersInBothAppearances) {
    writeEnv();
    QObject* page = show(QStringLiteral("EnvScanPage {}"), {900, 900});
    ASSERT_NE(page, nullptr);
    // The page brings its own model, and the scan must run on that one for the cards to appear.
    // The cast gives null for another type, which the assert below catches before the model is
    // used.
    auto* model = qobject_cast<EnvScanPageModel*>(page->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    model->choose(QString::fromStdString(project().string()));
    ASSERT_TRUE(test::spinUntil([&] { return model->runningScans() == 0; }));
    settle(150);
    eachAppearance([&](const std::string& appearance) { screenshot("page-env-scan-files-" + appearance); });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(EnvImportSheetView, ActivityWaitingRendersInBothAppearances) {
    ApprovalRequest request;
    request.id = "req-1";
    request.title = "An AI agent wants to run a command";
    request.reason = "fakecli/work asks before every run.";
    // The command carries a known token on purpose: the waiting row must show it as ***, as
    // checked below.
    request.command = std::string("fakecli deploy --token ") + test::workToken;
    request.caller = Caller::ai;
    // Nothing in this test answers the request, so it stays pending while the page is drawn.
    auto answer = test::watch(hub().approvals().request(request, 300));
    // Filled by position, so the order must match the fields of AuditEntry. The 1 after "approved"
    // is the exit code that the row later shows as "exit 1".
    AuditEntry run{"e1",
                   std::chrono::system_clock::now(),
                   Caller::ai,
                   "run",
                   "fakecli deploy --prod",
                   project().string(),
                   {"fakecli/work"},
                   {},
                   std::nullopt,
                   "approved",
                   1,
                   std::nullopt,
                   "claude"};
    store->appendAudit(run);
    // The entry went into the store directly, so the model has to read it again before the page is
    // built.
    hub().model().reload();
    QObject* page = show(QStringLiteral("ActivityPage {}"), {900, 640});
    ASSERT_NE(page, nullptr);
    auto* model = qobject_cast<ActivityPageModel*>(page->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return model->pending()->count() == 1; }));
    settle(150);
    EXPECT_EQ(model->pending()->get(0, "line").toString().toStdString(), "fakecli deploy --token ***");
    const QVariantMap shown = model->groups()->get(0, "entries").toList().at(0).toMap();
    EXPECT_EQ(shown.value("resultText").toString().toStdString(), "exit 1");
    eachAppearance([&](const std::string& appearance) { screenshot("page-activity-waiting-" + appearance); });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(EnvImportSheetView, FolderHistoryRendersInBothAppearances) {
    // Counts down so the oldest run is appended first: r6 is six minutes old and r0 is from now.
    // Three runs differ from the rest: r3 is denied, r2 comes from an AI caller named claude, and
    // r1 ends with exit code 2.
    for (int i = 6; i >= 0; --i) {
        AuditEntry run{"r" + std::to_string(i),
                       std::chrono::system_clock::now() - std::chrono::minutes(i),
                       i == 2 ? Caller::ai : Caller::shim,
                       "exec",
                       "fakecli deploy --step " + std::to_string(i),
                       project().string(),
                       {"fakecli/work"},
                       {},
                       std::nullopt,
                       i == 3 ? "denied" : "allowed",
                       i == 1 ? std::optional<std::int32_t>(2) : std::nullopt,
                       std::nullopt,
                       i == 2 ? std::optional<std::string>("claude") : std::nullopt};
        store->appendAudit(run);
    }
    hub().model().reload();
    QObject* history =
        show(QString::fromStdString("FolderHistory { width: 700; folder: \"~/src/project\" }"), {760, 420});
    ASSERT_NE(history, nullptr);
    settle(150);
    EXPECT_TRUE(history->property("visible").toBool());
    QObject* button = find(QStringLiteral("historyShowAll"));
    ASSERT_NE(button, nullptr);
    // The label counts all the runs of the folder, here the seven from i = 6 down to 0.
    EXPECT_EQ(button->property("text").toString().toStdString(), "Show all 7");
    eachAppearance([&](const std::string& appearance) { screenshot("card-folder-history-" + appearance); });
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
