#pragma once
// A hub for the tests of the agents' data tools: a temporary LIRM_HOME with a SQLite
// store seeded with one platform (binary "fakecli", token in FAKE_TOKEN), two accounts
// (work and personal, personal the default), a variable set "common" and a project
// folder whose trusted `.lirm.toml` binds fakecli to work. The vault is a memory vault
// that fails on demand; the approval and secret-prompt centers are answered by the
// test as their questions arrive (approve, deny, let the time run out, or type a
// value), and the questions asked are kept for the test to read.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/DesktopFakes.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/MCP/ToolArgs.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "LirmCore/Vault/VaultError.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QTimer>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {

// A memory vault whose writes or removals fail while told to, as a locked keyring would.
class SwitchableVault final : public Vault {
public:
    std::optional<std::string> read(std::string_view key) const override { return inner.read(key); }
    void write(std::string_view key, std::string_view value) override {
        if (failWrites) {
            throw VaultError::keychain(2, "the keyring is locked");
        }
        inner.write(key, value);
    }
    void remove(std::string_view key) override {
        if (failRemovals) {
            throw VaultError::keychain(2, "the keyring is locked");
        }
        inner.remove(key);
    }

    MemoryVault inner;
    bool failWrites = false;
    bool failRemovals = false;
};

// How the test answers the questions put to the user.
enum class UserAnswer { approve, deny, timeOut };

// A call's value, or the text of its error.
struct ToolOutcome {
    std::optional<JSONValue> value;
    std::string error;
};

class ToolHubTest : public ::testing::Test {
protected:
    ToolHubTest() {
        home.env().set("LIRM_HOME", (home.path() / "support").string());
        std::filesystem::create_directories(project());

        store->savePlatform(Platform{
            PlatformManifest("fakecli", "Fake CLI", std::vector<std::string>{"fakecli"}, std::nullopt,
                             "fakecli login", "fakecli whoami", true, {{"token", "FAKE_TOKEN"}}),
            false, at("2025-03-01T12:00:00Z")});
        Account work = makeAccount("acc-work", "fakecli", "work", at("2025-03-01T00:00:00Z"));
        work.configDir = (home.path() / "accounts/work").string();
        Account personal = makeAccount("acc-personal", "fakecli", "personal", at("2025-03-02T00:00:00Z"));
        personal.configDir = (home.path() / "accounts/personal").string();
        personal.isDefault = true;
        store->saveAccount(work);
        store->saveAccount(personal);

        VarSet common = makeVarSet("set-common", "common");
        common.upsert(Var("REGION", VarKind::config, "eu-west"));
        common.upsert(Var("API_TOKEN", VarKind::secret));
        store->saveVarSet(common);
        vault->inner.write("var:set-common:API_TOKEN", secretValue);

        const std::string binding = "[accounts]\nfakecli = \"work\"\n";
        writeFile(project() / ".lirm.toml", binding);
        FolderTrustRecord record;
        record.trusted[FolderTrust::key((project() / ".lirm.toml").string())] = FolderTrust::contentHash(binding);
        store->setSetting(FolderTrust::settingKey, record);
        store->addFolder(project().string());
    }

    static constexpr const char* secretValue = "s3cr3t-value-77";

    std::filesystem::path project() const { return home.path() / "src/project"; }

    AppServices& hub() {
        if (!hub_) {
            AppServices::Options options;
            options.store = store;
            options.vault = vault;
            options.defaults = &defaults;
            options.ownerAuth = ownerAuth;
            options.clock = clock;
            options.connectivity = std::make_shared<FakeConnectivity>();
            options.sleepDetector = std::make_shared<FakeSleepDetector>();
            options.notifier = std::make_shared<FakeNotifier>();
            options.loginClock = std::make_shared<ManualApprovalClock>();
            options.log = [](std::string_view, std::string_view) {};
            hub_ = std::make_unique<AppServices>(std::move(options));
            hub_->model().reload();
            hub_->approvals().onNew = [this] { QTimer::singleShot(0, [this] { answerApproval(); }); };
            hub_->prompts().onNew = [this] { QTimer::singleShot(0, [this] { answerPrompt(); }); };
        }
        return *hub_;
    }

    // An AI agent's call, as the dispatcher hands it over.
    RequestContext agent() const {
        RequestContext context;
        context.caller = Caller::ai;
        context.agentName = "Claude Code";
        return context;
    }

    ToolOutcome run(QCoro::Task<JSONValue> task) {
        ToolOutcome outcome;
        try {
            outcome.value = finish(std::move(task));
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        return outcome;
    }

    ToolOutcome run(const std::function<JSONValue()>& call) {
        ToolOutcome outcome;
        try {
            outcome.value = call();
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        return outcome;
    }

    static ToolArgs args(const std::string& json) { return ToolArgs{JSONValue::parse(json)}; }

    // Every stored entry of that action (all when empty), newest first.
    std::vector<AuditEntry> entries(const std::string& action = "") {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(-1)) {
            if (action.empty() || entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }

    std::optional<VarSet> storedSet(const std::string& name) {
        return VarSet::find(name, store->varsets());
    }

    IsolatedHome home;
    std::shared_ptr<Store> store = std::make_shared<Store>(Store::init((home.path() / "lirm.sqlite").string()));
    std::shared_ptr<SwitchableVault> vault = std::make_shared<SwitchableVault>();
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<FakeOwnerAuth> ownerAuth = std::make_shared<FakeOwnerAuth>();
    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>();

    UserAnswer approvalAnswer = UserAnswer::approve;
    std::vector<ApprovalRequest> approvalsAsked;
    // None cancels the sheet; timeOut lets the 900 seconds pass instead.
    std::optional<std::string> promptValue;
    bool promptTimesOut = false;
    std::vector<SecretPrompt> promptsAsked;

private:
    void answerApproval() {
        const auto& pending = hub_->approvals().pending();
        if (pending.empty()) {
            return;
        }
        const ApprovalRequest request = pending.back();
        approvalsAsked.push_back(request);
        switch (approvalAnswer) {
        case UserAnswer::approve:
            hub_->approvals().resolve(request.id, true);
            break;
        case UserAnswer::deny:
            hub_->approvals().resolve(request.id, false);
            break;
        case UserAnswer::timeOut:
            clock->advance(std::chrono::seconds(301));
            break;
        }
    }

    void answerPrompt() {
        const auto& pending = hub_->prompts().pending();
        if (pending.empty()) {
            return;
        }
        const SecretPrompt prompt = pending.back();
        promptsAsked.push_back(prompt);
        if (promptTimesOut) {
            clock->advance(std::chrono::seconds(901));
        } else {
            hub_->prompts().submit(prompt.id, promptValue);
        }
    }

    std::unique_ptr<AppServices> hub_;
};

} // namespace lirm::test
