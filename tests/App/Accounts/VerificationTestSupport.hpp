#pragma once
// A hub for the tests of account verification and the login watch: a temporary
// LIRM_HOME and HOME whose ~/.zshenv puts a folder with the fake CLI "fakewho" on the
// PATH of every login shell, a SQLite store with the platform fakewho (check "fakewho
// status", token in FAKEWHO_TOKEN, the login folder in FAKEWHO_CONFIG, the field "org"),
// a memory vault, and fakes for the network, the sleep clocks, the notifier and the
// login clock (ManualApprovalClock: nothing waits for real seconds).
//
// fakewho answers from a queue: each call takes the next line of answers() ("<exit>
// <delay seconds> <text>", the text printed with printf %b), or the default answer
// once the queue is empty; it appends "config=<FAKEWHO_CONFIG> token=<FAKEWHO_TOKEN>"
// to calls().
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Desktop/DesktopFakes.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {

inline constexpr const char* fakeWhoLoggedIn = "0 0 Logged in to fakewho as ada@example.com\\norg: acme";
inline constexpr const char* fakeWhoLoggedOut = "1 0 You are not logged in. Run fakewho login.";

struct LogLine {
    std::string level;
    std::string message;
};

class VerificationHubTest : public ::testing::Test {
protected:
    VerificationHubTest() {
        home.env().set("LIRM_HOME", (home.path() / "support").string());
        std::filesystem::create_directories(state());
        std::filesystem::create_directories(home.path() / "bin");
        writeFile(home.path() / ".zshenv", "export PATH='" + (home.path() / "bin").string() + "':$PATH\n");
        writeFile(home.path() / "bin/fakewho", fakeWhoScript());
        std::filesystem::permissions(home.path() / "bin/fakewho", std::filesystem::perms(0755));
        writeFile(state() / "answers", "");
        setDefaultAnswer(fakeWhoLoggedIn);

        PlatformManifest manifest("fakewho", "Fake Who", std::vector<std::string>{"fakewho"}, std::nullopt,
                                  "fakewho login", "fakewho status", true, {{"token", "FAKEWHO_TOKEN"}});
        manifest.isolation.method = IsolationMethod::env;
        manifest.isolation.env = "FAKEWHO_CONFIG";
        manifest.fieldPatterns = {{"org", "org: (\\S+)"}};
        store->savePlatform(Platform{manifest, false, at("2025-03-01T12:00:00Z")});
    }

    std::filesystem::path state() const { return home.path() / "fakewho-state"; }

    // Queues answers for the next calls, in order.
    void answer(const std::vector<std::string>& lines) {
        std::string text = readFile(state() / "answers");
        for (const std::string& line : lines) {
            text += line + "\n";
        }
        writeFile(state() / "answers", text);
    }
    void setDefaultAnswer(const std::string& line) { writeFile(state() / "default", line + "\n"); }
    std::vector<std::string> calls() const {
        std::error_code missing;
        if (!std::filesystem::exists(state() / "calls", missing)) {
            return {};
        }
        std::vector<std::string> lines;
        std::istringstream in(readFile(state() / "calls"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // An account of fakewho with its own login folder and, when given, a token.
    Account addAccount(const std::string& id, const std::string& name, AccountStatus status,
                       std::optional<std::string> token = std::nullopt) {
        Account account = makeAccount(id, "fakewho", name, at("2025-03-01T00:00:00Z"));
        account.configDir = (home.path() / "support/accounts/fakewho" / id).string();
        account.status = status;
        store->saveAccount(account);
        if (token) {
            Credential credential{"cred-" + id,
                                  id,
                                  "full",
                                  "token",
                                  "0123456789abcdef",
                                  std::nullopt,
                                  at("2025-03-02T00:00:00Z"),
                                  std::nullopt};
            store->saveCredential(credential);
            vault->write(credential.vaultKey(), *token);
        }
        if (hub_) {
            hub_->model().reload();
        }
        return account;
    }

    std::optional<Account> stored(const std::string& id) const {
        for (const Account& account : store->accounts()) {
            if (account.id == id) {
                return account;
            }
        }
        return std::nullopt;
    }

    std::vector<AuditEntry> entries(const std::string& action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : hub().model().audit()) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    std::vector<std::string> warnings() const {
        std::vector<std::string> found;
        for (const LogLine& line : *log) {
            if (line.level == "WARN") {
                found.push_back(line.message);
            }
        }
        return found;
    }

    // Lets the hub's tasks run until they wait on the login clock alone, then moves it.
    void settleThenAdvance(std::chrono::milliseconds by) {
        settle();
        loginClock->advance(by);
    }
    // Spins the main loop until a login-clock timer is armed, that is until no
    // background check is in flight.
    void settle() {
        ASSERT_TRUE(spinUntil([&] { return loginClock->scheduled() > 0; }, std::chrono::seconds(60)))
            << "nothing waits on the login clock";
    }

    AppServices& hub() {
        if (!hub_) {
            AppServices::Options options;
            options.store = store;
            options.vault = vault;
            options.defaults = &defaults;
            options.ownerAuth = std::make_shared<FakeOwnerAuth>();
            options.clock = std::make_shared<ManualApprovalClock>();
            options.log = [log = log](std::string_view level, std::string_view message) {
                log->push_back({std::string(level), std::string(message)});
            };
            options.connectivity = connectivity;
            options.sleepDetector = sleep;
            options.notifier = notifier;
            options.loginClock = loginClock;
            hub_ = std::make_unique<AppServices>(std::move(options));
            hub_->model().reload();
        }
        return *hub_;
    }
    void dropHub() { hub_.reset(); }

    IsolatedHome home;
    std::shared_ptr<Store> store =
        std::make_shared<Store>(Store::init((home.path() / "lirm.sqlite").string()));
    std::shared_ptr<Vault> vault = std::make_shared<MemoryVault>();
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    std::shared_ptr<FakeSleepDetector> sleep = std::make_shared<FakeSleepDetector>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<ManualApprovalClock> loginClock = std::make_shared<ManualApprovalClock>();
    std::shared_ptr<std::vector<LogLine>> log = std::make_shared<std::vector<LogLine>>();

private:
    std::string fakeWhoScript() const {
        const std::string dir = state().string();
        return "#!/bin/sh\n"
               "state='" +
               dir +
               "'\n"
               "printf 'config=%s token=%s\\n' \"${FAKEWHO_CONFIG:-}\" \"${FAKEWHO_TOKEN:-}\" >> "
               "\"$state/calls\"\n"
               "answer=$(head -n 1 \"$state/answers\")\n"
               "if [ -n \"$answer\" ]; then\n"
               "  tail -n +2 \"$state/answers\" > \"$state/answers.next\" && mv \"$state/answers.next\" "
               "\"$state/answers\"\n"
               "else\n"
               "  answer=$(cat \"$state/default\")\n"
               "fi\n"
               "code=${answer%% *}; rest=${answer#* }; delay=${rest%% *}; text=${rest#* }\n"
               "sleep \"$delay\"\n"
               "printf '%b\\n' \"$text\"\n"
               "exit \"$code\"\n";
    }

    std::unique_ptr<AppServices> hub_;
};

} // namespace lirm::test
