#include "App/Accounts/AccountAliases.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AccountAliasesTest : public RequestHubTest {
protected:
    fs::path shims() const { return home.path() / "support/bin"; }
    fs::path userBin() const { return home.path() / "user-bin"; }

    // The login-shell PATH answered from now on: only userBin (and the fixed extras).
    void useUserPATH() {
        fs::create_directories(userBin());
        const fs::path shell = home.path() / "fake-login-shell";
        writeFile(shell, "#!/bin/sh\nprintf '%s\\n' \"__LIRM_PATH__=" + userBin().string() + "\"\n");
        fs::permissions(shell, fs::perms(0755));
        LoginShell::userPATH(shell.string(), true);
    }

    void commandOnPATH(const std::string& name) {
        writeFile(userBin() / name, "#!/bin/sh\n");
        fs::permissions(userBin() / name, fs::perms(0755));
    }

    void addAccount(const std::string& id, const std::string& platform, const std::string& name,
                    std::optional<std::string> alias = std::nullopt) {
        Account account = makeAccount(id, platform, name, at("2025-03-05T00:00:00Z"));
        account.alias = std::move(alias);
        saveAccount(account);
    }

    void addPlatform(const std::string& name, std::vector<std::string> binaries) {
        store->savePlatform(Platform{PlatformManifest(name, std::nullopt, std::move(binaries)), false,
                                     at("2025-03-01T12:00:00Z")});
        hub().model().reload();
    }

    std::optional<std::string> suggest(const Platform& platform, const std::string& name) {
        return finish(AccountAliases::suggestAlias(hub(), platform, name));
    }
    std::optional<std::string> suggest(const std::string& name) {
        return suggest(*hub().model().platform("fakecli"), name);
    }

    std::optional<std::string> aliasOf(const std::string& id) { return hub().model().account(id)->alias; }

    // Waits for the shim work already asked for: the manager serves its calls in order.
    void settleShims() { finish(hub().shims().refreshStatus()); }

    std::size_t entries(const std::string& action) {
        std::size_t count = 0;
        for (const AuditEntry& entry : store->audit(100)) {
            count += entry.action == action ? 1 : 0;
        }
        return count;
    }
};

TEST_F(AccountAliasesTest, SuggestsTheFirstFreeCandidate) {
    useUserPATH();
    EXPECT_EQ(suggest("work"), "fw");
    EXPECT_EQ(suggest("Work-2"), "fw");

    // Taken by another account in other letter case, and a binary of any platform.
    addPlatform("othercli", {"faw"});
    addAccount("acc-o", "othercli", "x", "FW");
    EXPECT_EQ(suggest("work"), "fwo");

    // A command on the user's PATH.
    commandOnPATH("fwo");
    EXPECT_EQ(suggest("work"), "fawo");

    // Reserved names: ts + r gives tr first.
    const Platform ts{PlatformManifest("ts", std::nullopt, std::vector<std::string>{"ts"}), false, {}};
    EXPECT_EQ(suggest(ts, "root"), "tsr");

    // A word of the shells: fakecli + c gives the builtin fc first.
    EXPECT_EQ(suggest("c"), "fac");

    // Nothing to build from: a base word of digits only, an account name of symbols only.
    const Platform digits{PlatformManifest("n1", std::nullopt, std::vector<std::string>{"123"}), false, {}};
    EXPECT_EQ(suggest(digits, "work"), std::nullopt);
    EXPECT_EQ(suggest("--"), std::nullopt);
}

TEST_F(AccountAliasesTest, GivesUpAfterTwelveCandidates) {
    useUserPATH();
    for (const char* name : {"fw", "faw", "fwo", "fawo", "fw2", "fw3", "fw4", "fw5", "fw6", "fw7", "fw8"}) {
        commandOnPATH(name);
    }
    EXPECT_EQ(suggest("work"), "fw9");
    commandOnPATH("fw9");
    EXPECT_EQ(suggest("work"), std::nullopt);
}

TEST_F(AccountAliasesTest, TheLoginShellProbeKeepsTheMainLoopRunning) {
    // The probe starts the user's own login shell, whose start files may take seconds.
    for (const char* file : {".bash_profile", ".profile", ".zprofile"}) {
        writeFile(home.path() / file, "sleep 1\n");
    }
    hub();
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();

    const auto started = std::chrono::steady_clock::now();
    auto task = AccountAliases::suggestAlias(hub(), *hub().model().platform("fakecli"), "work");
    EXPECT_FALSE(task.isReady());
    finish(std::move(task));
    // When the probe really ran (its answer is cached for the process), the loop kept
    // serving timers all the while.
    if (std::chrono::steady_clock::now() - started > 800ms) {
        EXPECT_GT(ticks, 10);
    }
}

TEST_F(AccountAliasesTest, EnsureAliasesGivesEachAccountItsOwnAliasAndSwitchesShortcutsOn) {
    useUserPATH();
    addAccount("acc-wonder", "fakecli", "wonder", "");
    addAccount("acc-kept", "fakecli", "kept", "mine");

    finish(AccountAliases::ensureAliases(hub(), "fakecli"));
    settleShims();

    EXPECT_EQ(aliasOf("acc-work"), "fw");
    // The same first candidate: the alias given before it in this pass counts as taken.
    EXPECT_EQ(aliasOf("acc-wonder"), "faw");
    EXPECT_EQ(aliasOf("acc-personal"), "fp");
    EXPECT_EQ(aliasOf("acc-kept"), "mine");
    for (const Account& account : store->accounts()) {
        EXPECT_EQ(account.alias, aliasOf(account.id)) << account.name;
    }

    EXPECT_TRUE(defaults.getBool(AccountAliases::autoEnabledSetting, false));
    EXPECT_TRUE(hub().shims().status().installed);
    EXPECT_NE(readFile(shims() / "fw").find("--account fakecli/work "), std::string::npos);
    EXPECT_TRUE(fs::exists(shims() / "faw"));
    const auto log = store->audit(100);
    const auto installed = std::find_if(
        log.begin(), log.end(), [](const AuditEntry& entry) { return entry.action == "shims.install"; });
    ASSERT_NE(installed, log.end());
    EXPECT_EQ(installed->detail, "~/support/bin");
    EXPECT_EQ(installed->caller, Caller::user);
}

TEST_F(AccountAliasesTest, EnsureAliasesForAnUnknownPlatformDoesNothing) {
    useUserPATH();
    finish(AccountAliases::ensureAliases(hub(), "nosuchcli"));
    settleShims();
    EXPECT_EQ(aliasOf("acc-work"), std::nullopt);
    EXPECT_FALSE(defaults.contains(AccountAliases::autoEnabledSetting));
    EXPECT_FALSE(fs::exists(shims()));
}

TEST_F(AccountAliasesTest, ShortcutsSwitchThemselvesOnOnlyOnce) {
    store->deleteAccount("acc-work");
    store->deleteAccount("acc-personal");
    finish(AccountAliases::autoEnableShortcuts(hub()));
    EXPECT_FALSE(defaults.contains(AccountAliases::autoEnabledSetting));
    EXPECT_FALSE(fs::exists(shims()));

    addAccount("acc-new", "fakecli", "new", "fn");
    finish(AccountAliases::autoEnableShortcuts(hub()));
    EXPECT_TRUE(defaults.getBool(AccountAliases::autoEnabledSetting, false));
    EXPECT_TRUE(fs::exists(shims() / "fn"));
    EXPECT_EQ(entries("shims.install"), 1u);

    // The user switches them off; they stay off.
    finish(hub().shims().uninstall());
    finish(AccountAliases::autoEnableShortcuts(hub()));
    EXPECT_FALSE(hub().shims().status().installed);
    EXPECT_EQ(entries("shims.install"), 1u);
}

TEST_F(AccountAliasesTest, SyncIfInstalledWritesOnlyWhereShimsWereWanted) {
    addAccount("acc-new", "fakecli", "new", "fn");
    AccountAliases::syncShimsIfInstalled(hub());
    settleShims();
    EXPECT_FALSE(fs::exists(shims()));

    // The folder exists (the user made it, or an earlier install left it): it follows the accounts.
    fs::create_directories(shims());
    AccountAliases::syncShimsIfInstalled(hub());
    settleShims();
    EXPECT_TRUE(fs::exists(shims() / "fn"));
    EXPECT_TRUE(fs::exists(shims() / "lirm"));
    EXPECT_EQ(entries("shims.install"), 0u);
}

TEST_F(AccountAliasesTest, HostileAccountNamesStayQuotedInTheShims) {
    // A valid name (no space, "/" or ":") full of shell syntax.
    const std::string name = "a'b\"$(touch${IFS}PWNED1)`touch${IFS}PWNED2`;touch${IFS}PWNED3\nx";
    addAccount("acc-hostile", "fakecli", name, "fq");
    finish(AccountAliases::installShims(hub(), Caller::user));

    // The shim as written, calling a stand-in helper that prints its arguments.
    const fs::path helper = home.path() / "print-args";
    writeFile(helper, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    fs::permissions(helper, fs::perms(0755));
    std::string script = readFile(shims() / "fq");
    const std::string bundled = Shell::quote(LirmPaths::bundledHelper().string());
    ASSERT_NE(script.find(bundled), std::string::npos) << script;
    script.replace(script.find(bundled), bundled.size(), Shell::quote(helper.string()));
    const fs::path copy = home.path() / "fq-copy";
    writeFile(copy, script);

    const fs::path cwd = home.path() / "cwd";
    fs::create_directories(cwd);
    const ShellResult ran =
        Shell::run("/bin/sh", {copy.string(), "$(touch PWNED4)"}, std::nullopt, cwd.string(), 10);
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
    EXPECT_EQ(ran.output, "[exec][fakecli][--account][fakecli/" + name + "][--][$(touch PWNED4)]");
    EXPECT_TRUE(fs::is_empty(cwd));
}

} // namespace
} // namespace lirm::test
