#pragma once
// The scenery of the login tests: a hub on a SQLite store in a temporary support folder,
// with real terminal tabs (that stay open after a clean exit) and the fake CLI
// tests/fixtures/fakelogin/fakelogin on the login shell's PATH, as the user's own shell
// would put it there. The network is up, the computer never sleeps, and the pause between
// two login checks passes only when the test moves the login clock. The platforms are
// made by each test.
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Desktop/DesktopFakes.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Terminal/TerminalEngine.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {

inline std::filesystem::path fakeLoginFolder() {
    return std::filesystem::path(LIRM_TEST_FIXTURES) / "fakelogin";
}

// The fake CLI's platform: its folder through FAKELOGIN_CONFIG, or with `flag` set
// through that option.
inline PlatformManifest fakeLoginManifest(std::optional<std::string> flag = std::nullopt,
                                          std::string name = "fl") {
    Isolation isolation;
    if (flag) {
        isolation.method = IsolationMethod::flag;
        isolation.flag = *flag;
    } else {
        isolation.method = IsolationMethod::env;
        isolation.env = "FAKELOGIN_CONFIG";
    }
    return PlatformManifest(std::move(name), "Fake Login", std::vector<std::string>{"fakelogin"},
                            std::nullopt, "fakelogin login", "fakelogin whoami", true,
                            {{"token", "FAKELOGIN_TOKEN"}}, {}, isolation);
}

// The text with every white space character dropped: a banner longer than the
// terminal is wide comes back in several rows.
inline std::string squeezed(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

// Everything the tab shows, the scrolled-off lines included, without white space.
inline std::string tabText(const TerminalTab* tab) {
    std::string all;
    const TerminalEngine* view = tab->view();
    for (std::size_t line = 0; line < view->scrollbackSize(); ++line) {
        all += view->scrollbackText(line);
    }
    all += view->screenText();
    return squeezed(all);
}

inline bool tabShows(const TerminalTab* tab, std::string_view text) {
    return tabText(tab).find(squeezed(text)) != std::string::npos;
}

class LoginHubTest : public ::testing::Test {
protected:
    // The support folder is `support` below the temporary home (a relative path).
    explicit LoginHubTest(const std::string& support = "support") {
        supportFolder = home.path() / support;
        home.env().set("LIRM_HOME", supportFolder.string());
        defaults.setBool("terminals.autoClose", false);
        // The login shell's PATH as the tabs and the checks get it: a shell of the test's own
        // that answers the probe, with the fake CLI in front.
        const std::filesystem::path shell = home.path() / "login-shell";
        writeFile(shell, "#!/bin/sh\nprintf '%s\\n' '__LIRM_PATH__=" + fakeLoginFolder().string() +
                             ":/usr/bin:/bin'\n");
        std::filesystem::permissions(shell, std::filesystem::perms(0755));
        LoginShell::userPATH(shell.string(), true);
    }

    ~LoginHubTest() override {
        // The tabs' processes end with the hub; a test that failed half-way leaves some.
        if (hub_) {
            for (TerminalTab* tab : std::vector<TerminalTab*>(hub_->terminals().tabs())) {
                hub_->terminals().close(tab);
            }
        }
    }

    void addPlatform(const PlatformManifest& manifest) {
        store->savePlatform(Platform{manifest, false, at("2025-03-01T12:00:00Z")});
        if (hub_) {
            hub_->model().reload();
        }
    }

    void addAccount(const Account& account) {
        store->saveAccount(account);
        if (hub_) {
            hub_->model().reload();
        }
    }

    AppServices& hub() {
        if (!hub_) {
            AppServices::Options options;
            options.store = store;
            options.vault = vault;
            options.defaults = &defaults;
            options.ownerAuth = std::make_shared<FakeOwnerAuth>();
            options.clock = std::make_shared<ManualApprovalClock>();
            options.connectivity = connectivity;
            options.sleepDetector = std::make_shared<FakeSleepDetector>();
            options.notifier = std::make_shared<FakeNotifier>();
            options.loginClock = loginClock;
            options.log = [this](std::string_view level, std::string_view message) {
                std::lock_guard lock(logMutex);
                logLines.push_back(std::string(level) + " " + std::string(message));
            };
            hub_ = std::make_unique<AppServices>(std::move(options));
            hub_->model().reload();
        }
        return *hub_;
    }

    TerminalTab* latestTab() {
        const auto& tabs = hub().terminals().tabs();
        return tabs.empty() ? nullptr : tabs.back();
    }

    // Answers the fake CLI's question in the tab, as the user would type it.
    void type(TerminalTab* tab, const std::string& line) {
        ASSERT_TRUE(runUntil([&] { return tabShows(tab, "User:"); })) << tab->view()->screenText();
        tab->view()->send(line + "\r");
    }

    // Runs the loop until `done`, letting every pause between two login checks pass at once.
    bool runPastPauses(const std::function<bool()>& done) {
        return runUntil(
            [&] {
                if (loginClock->scheduled() > 0) {
                    loginClock->advance(std::chrono::seconds(10));
                }
                return done();
            },
            std::chrono::seconds(30));
    }

    bool waitUntilFinished(const Job* job) {
        return runUntil([job] { return job->state() != JobState::running; }, std::chrono::seconds(30));
    }

    std::vector<std::string> logged() {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    // The activity entries with that action, newest first.
    std::vector<AuditEntry> entries(std::string_view action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : hub().model().audit()) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // The account folders made so far, of every platform.
    std::vector<std::filesystem::path> accountFolders() const {
        std::vector<std::filesystem::path> found;
        const std::filesystem::path root = supportFolder / "accounts";
        std::error_code error;
        for (const auto& platform : std::filesystem::directory_iterator(root, error)) {
            for (const auto& account : std::filesystem::directory_iterator(platform.path(), error)) {
                found.push_back(account.path());
            }
        }
        return found;
    }

    IsolatedHome home;
    std::filesystem::path supportFolder;
    std::shared_ptr<Store> store =
        std::make_shared<Store>(Store::init((home.path() / "lirm.sqlite").string()));
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    // The pause between two login checks passes only when a test moves this clock.
    std::shared_ptr<ManualApprovalClock> loginClock = std::make_shared<ManualApprovalClock>();
    std::mutex logMutex;
    std::vector<std::string> logLines;

private:
    std::unique_ptr<AppServices> hub_;
};

} // namespace lirm::test
