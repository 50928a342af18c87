#pragma once
// The hub of the agents' account and login tools, seen through the dispatcher: the
// request hub (fakecli with work and personal, whose check finds no CLI) plus the
// platform "fl" of the fake CLI tests/fixtures/fakelogin, which is on the PATH of the
// login shell, of the checks and of the terminal tabs. An fl account is logged in
// when its folder holds a session file. Tabs stay open after their process ends and
// are closed with the test; the pause between two tries of a check passes at once.
#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/MCP/DispatchTestSupport.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "LirmCore/Support/LoginShell.hpp"

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lirm::test {

class LoginToolsTest : public DispatchTest {
protected:
    LoginToolsTest() {
        const std::filesystem::path shell = home.path() / "login-shell";
        writeFile(shell, "#!/bin/sh\nprintf '%s\\n' '__LIRM_PATH__=" + fakeLoginFolder().string() +
                             ":/usr/bin:/bin'\n");
        std::filesystem::permissions(shell, std::filesystem::perms(0755));
        LoginShell::userPATH(shell.string(), true);
        writeFile(home.path() / ".zshenv", "export PATH='" + fakeLoginFolder().string() + "':$PATH\n");
        defaults.setBool("terminals.autoClose", false);
        store->savePlatform(Platform{fakeLoginManifest(), false, test::at("2025-03-01T12:00:00Z")});

        pauses.setInterval(20);
        QObject::connect(&pauses, &QTimer::timeout, [this] {
            if (loginClock->scheduled() > 0) {
                loginClock->advance(std::chrono::seconds(10));
            }
        });
        pauses.start();
    }

    ~LoginToolsTest() override {
        for (TerminalTab* tab : std::vector<TerminalTab*>(hub().terminals().tabs())) {
            hub().terminals().close(tab);
        }
    }

    // An fl account with its own folder; logged in when `session` names a user.
    Account addFl(const std::string& name, std::optional<std::string> session, bool enabled = true) {
        Account account = test::makeAccount("acc-" + name, "fl", name, test::at("2025-03-04T00:00:00Z"));
        account.configDir = (home.path() / "logins" / name).string();
        account.enabled = enabled;
        std::filesystem::create_directories(account.configDir);
        if (session) {
            writeFile(std::filesystem::path(account.configDir) / "session", *session + "\n");
        }
        saveAccount(account);
        return account;
    }

    std::vector<std::string> tabTitles() {
        std::vector<std::string> titles;
        for (const TerminalTab* tab : hub().terminals().tabs()) {
            titles.push_back(tab->title());
        }
        return titles;
    }

    // The one denied "approval" entry a refusal leaves beyond the `before` there were,
    // checked field by field.
    void expectOneRefusal(std::size_t before, const std::string& title,
                          const std::vector<std::string>& accounts) {
        const std::vector<AuditEntry> refused = entries("approval");
        ASSERT_EQ(refused.size(), before + 1);
        EXPECT_EQ(refused[0].decision, "denied");
        EXPECT_EQ(refused[0].caller, Caller::ai);
        EXPECT_EQ(refused[0].detail, title);
        EXPECT_EQ(refused[0].accounts, accounts);
        EXPECT_EQ(refused[0].agent, "Claude Code");
    }

    QTimer pauses;
};

} // namespace lirm::test
