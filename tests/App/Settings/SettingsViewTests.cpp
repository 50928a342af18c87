// The settings and agents pages as the window shows them: the real QML over the test
// hub, offscreen. "Always" asks before it changes the approval mode; the pages draw
// without a QML warning. With LIRM_SCREENSHOTS set, the pages are also rendered as
// settings-<appearance>.png (the whole page, the Advanced fold open), agents-<appearance>.png
// and panel-connect-agents-<appearance>.png.
#include "App/Agents/AgentHub.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Views/QmlViewTest.hpp"
#include "LirmCore/Models/BackupFile.hpp"
#include "LirmCore/Support/LoginShell.hpp"

#include <QMetaObject>
#include <filesystem>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that drive the real pages with keys and properties. It reaches the models
// through QML objects found by name and prepares the outside world, an installed agent and a
// backup file, inside the test's own home folder.
class SettingsPageView : public test::QmlViewTest {
protected:
    // Returns null when the block is not on screen, so the caller can stop with an ASSERT and not
    // follow a null pointer.
    QObject* approvals() {
        QObject* block = find(QStringLiteral("approvals"));
        return block ? block->property("model").value<QObject*>() : nullptr;
    }

    // Claude stands on the PATH (the argv stand-in), not connected yet.
    void installClaude() {
        const fs::path folder = home.path() / ".local/bin";
        fs::create_directories(folder);
        fs::create_symlink(fs::path(LIRM_TEST_FIXTURES) / "fakeagents/argv/agent", folder / "claude");
        // Waits for the detection to finish, so that a page shown afterwards starts from a settled
        // result.
        test::finish(hub().detector().refresh({"claude", "codex", "gemini", "opencode"}, true));
    }

    // A backup with a variable the import leaves out and a tool whose login it shows.
    fs::path hostileBackup(const std::string& suffix) {
        const fs::path shell = home.path() / "fake-login-shell";
        test::writeFile(
            shell, "#!/bin/sh\nprintf '%s\\n' \"__LIRM_PATH__=" + (home.path() / "no-bin").string() + "\"\n");
        fs::permissions(shell, fs::perms(0755));
        LoginShell::userPATH(shell.string(), true);
        LirmBackup backup;
        backup.exported = test::at("2026-01-01T00:00:00Z");
        backup.platforms.push_back(
            Platform{PlatformManifest("othercli" + suffix, "Other CLI", std::vector<std::string>{"othercli"},
                                      std::nullopt, "othercli auth login", std::nullopt),
                     false, test::at("2026-01-01T00:00:00Z")});
        VarSet set = test::makeVarSet("set-tools" + suffix, "tools" + suffix);
        // PATH is the variable the import leaves out, which gives the backup row a warning to
        // draw.
        set.upsert(Var("PATH", VarKind::config, "/tmp/bin"));
        backup.varsets.push_back(set);
        const fs::path file = home.path() / ("backup" + suffix + ".json");
        test::writeFile(file, JSONCoding::encodeString(backup, true));
        return file;
    }
};

TEST_F(SettingsPageView, AlwaysAsksFirstAndEscapeKeepsTheMode) {
    ASSERT_NE(show(QStringLiteral("SettingsPage {}"), {900, 1400}), nullptr);
    QObject* model = approvals();
    ASSERT_NE(model, nullptr);
    ApprovalCenter& center = hub().approvals();

    // The model is known here only as a QObject, so its method is called by name through Qt's
    // meta-object system.
    QMetaObject::invokeMethod(model, "choose", Q_ARG(QString, QStringLiteral("Always")));
    ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmAlways")) != nullptr; }));
    // The sheet exists as soon as find() sees it; the short wait lets it finish opening before a
    // key is sent.
    settle(100);
    EXPECT_EQ(center.autoApprove(), AutoApprove::off());
    key(Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return !model->property("confirmingAlways").toBool(); }));
    EXPECT_EQ(center.autoApprove(), AutoApprove::off());
    EXPECT_EQ(model->property("selection").toString(), "Off");

    // The first sheet has to be gone before the next choose. Otherwise the wait after it could
    // find the old sheet while it closes, and Return would be meant for the wrong one.
    ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmAlways")) == nullptr; }));
    QMetaObject::invokeMethod(model, "choose", Q_ARG(QString, QStringLiteral("Always")));
    ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmAlways")) != nullptr; }));
    settle(100);
    key(Qt::Key_Return);
    ASSERT_TRUE(test::spinUntil([&] { return center.autoApprove() == AutoApprove::always(); }));
    EXPECT_EQ(model->property("selection").toString(), "Always");
    // Compared with an empty list and not just counted, so a failure prints the QML warnings
    // themselves.
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(SettingsPageView, TurningShortcutsOffAsksAndCancelKeepsThem) {
    ASSERT_NE(show(QStringLiteral("SettingsPage {}"), {900, 1400}), nullptr);
    // The backup row carries the page's model, which is the way from the QML tree to installShims
    // and shimsInstalled.
    QObject* page = find(QStringLiteral("backupRow"))->property("model").value<QObject*>();
    QMetaObject::invokeMethod(page, "installShims");
    ASSERT_TRUE(
        test::spinUntil([&] { return page->property("shimsInstalled").toBool(); }, std::chrono::seconds(30)));
    QObject* toggle = find(QStringLiteral("accountShortcuts"));
    ASSERT_NE(toggle, nullptr);

    // Setting isOn stands for the user's click. The switch must read true again while the question
    // is open, because the shortcuts are still installed.
    toggle->setProperty("isOn", false);
    ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmTurnOff")) != nullptr; }));
    EXPECT_TRUE(toggle->property("isOn").toBool());
    settle(100);
    key(Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmTurnOff")) == nullptr; }));
    // Gives a wrongly started removal time to show itself before the next lines check that nothing
    // changed.
    settle(100);
    EXPECT_TRUE(page->property("shimsInstalled").toBool());
    EXPECT_TRUE(toggle->property("isOn").toBool());

    toggle->setProperty("isOn", false);
    ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmTurnOff")) != nullptr; }));
    settle(100);
    key(Qt::Key_Return);
    // Removal runs after the sheet has closed, so the test waits for the model's property and only
    // then compares the switch with it.
    ASSERT_TRUE(test::spinUntil([&] { return !page->property("shimsInstalled").toBool(); },
                                std::chrono::seconds(30)));
    EXPECT_FALSE(toggle->property("isOn").toBool());
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

TEST_F(SettingsPageView, RendersInBothAppearances) {
    // Done once, before the loop, so the agents page and the panel have an agent to show in both
    // appearances.
    installClaude();
    // A failed ASSERT in this lambda leaves only the lambda, so the other appearance is still
    // drawn and the check for warnings at the end still runs.
    eachAppearance([&](const std::string& appearance) {
        ASSERT_NE(show(QStringLiteral("SettingsPage { objectName: \"settingsPage\"; showAdvanced: true }"),
                       {900, 2200}),
                  nullptr);
        settle(400);
        screenshot("settings-" + appearance);
        // The backup row after an import that left something out, in a shorter window.
        QObject* model = find(QStringLiteral("backupRow"))->property("model").value<QObject*>();
        ASSERT_NE(model, nullptr);
        QMetaObject::invokeMethod(model, "importBackupFrom",
                                  Q_ARG(QString, QString::fromStdString(hostileBackup(appearance).string())));
        // Waits for the import to end; a picture taken earlier would show the row without its
        // summary and warnings.
        ASSERT_TRUE(test::spinUntil([&] { return !model->property("backupRunning").toBool(); },
                                    std::chrono::seconds(30)));
        window->resize(900, 1400);
        settle(300);
        auto* flick = find(QStringLiteral("settingsPage"));
        // Scrolling only serves the picture, so a page that is not found is passed over and does
        // not fail the test.
        if (flick) {
            flick->property("flickable").value<QObject*>()->setProperty("contentY", 700);
        }
        settle(200);
        screenshot("settings-backup-" + appearance);
        // The sheet is opened only to be drawn. Escape closes it below, so Always is not switched
        // on for the pages that follow.
        QMetaObject::invokeMethod(approvals(), "choose", Q_ARG(QString, QStringLiteral("Always")));
        ASSERT_TRUE(test::spinUntil([&] { return find(QStringLiteral("confirmAlways")) != nullptr; }));
        settle(400);
        screenshot("sheet-confirm-always-" + appearance);
        key(Qt::Key_Escape);
        settle(100);
        // Drops the window before the next page is shown, so that find() does not meet objects of
        // the page before.
        window.reset();
        ASSERT_NE(show(QStringLiteral("AgentsPage { showInstructions: true }"), {900, 1500}), nullptr);
        settle(400);
        screenshot("agents-" + appearance);
        window.reset();
        ASSERT_NE(
            show(QStringLiteral("Item { ConnectAgentsPanel { x: 20; y: 20; width: 560 } }"), {600, 220}),
            nullptr);
        // The panel depends on the agents' states, which arrive after it is shown; without this
        // wait the picture could be empty.
        ASSERT_TRUE(test::spinUntil([&] { return !hub().agentHub().states().empty(); }));
        settle(200);
        screenshot("panel-connect-agents-" + appearance);
        window.reset();
    });
    // Checked after both appearances, so one comparison covers each page, the sheet and the panel.
    EXPECT_EQ(warnings(), std::vector<std::string>{});
}

} // namespace
} // namespace lirm
