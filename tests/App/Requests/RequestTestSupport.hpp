#pragma once
// A hub for the request tests: a temporary LIRM_HOME with a SQLite store seeded with
// one platform (binary "fakecli", token in FAKE_TOKEN), two accounts (work and
// personal, personal the default) with a token each in a memory vault, a variable set,
// and a project folder whose `.lirm.toml` (trusted) binds fakecli to work. Owner authentication
// and the approval clock are fakes, and so are the network, the sleep and display state,
// the notifier and the login clock (no test probes the real network or waits for real
// seconds between login checks). The vault notes the thread of every read.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Desktop/DesktopFakes.hpp"
#include "App/Desktop/FakeOwnerAuth.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "LirmIPC/IPCRecords.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lirm::test {

// A memory vault that remembers on which threads it was read. Once told to keep its
// values, it confirms them with a ticket of its own and answers readKept from them under
// its latest ticket (a readKept is not a read).
class ThreadNotingVault final : public Vault {
public:
    explicit ThreadNotingVault(std::map<std::string, std::string> values) : inner_(std::move(values)) {}

    void keep(bool keeps) {
        std::lock_guard lock(mutex_);
        keeps_ = keeps;
    }
    std::shared_ptr<const VaultConfirmation> confirmKept() const override {
        std::lock_guard lock(mutex_);
        if (!keeps_) {
            return nullptr;
        }
        ticket_ = std::make_shared<const VaultConfirmation>();
        return ticket_;
    }
    std::optional<std::vector<std::optional<std::string>>>
    readKept(const std::vector<std::string>& keys, const VaultConfirmation* confirmation) const override {
        {
            std::lock_guard lock(mutex_);
            keptReaders_.push_back(std::this_thread::get_id());
            if (!keeps_ || confirmation == nullptr || confirmation != ticket_.get()) {
                return std::nullopt;
            }
        }
        std::vector<std::optional<std::string>> values;
        for (const std::string& key : keys) {
            values.push_back(inner_.read(key));
        }
        return values;
    }

    std::optional<std::string> read(std::string_view key) const override {
        {
            std::lock_guard lock(mutex_);
            readers_.push_back(std::this_thread::get_id());
        }
        return inner_.read(key);
    }
    void write(std::string_view key, std::string_view value) override {
        inner_.write(key, value);
        std::lock_guard lock(mutex_);
        written_.emplace_back(key);
    }
    void remove(std::string_view key) override { inner_.remove(key); }

    std::vector<std::thread::id> readers() const {
        std::lock_guard lock(mutex_);
        return readers_;
    }
    // The threads of every readKept call.
    std::vector<std::thread::id> keptReaders() const {
        std::lock_guard lock(mutex_);
        return keptReaders_;
    }
    // Every key written, in order.
    std::vector<std::string> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

private:
    MemoryVault inner_;
    mutable std::mutex mutex_;
    mutable std::vector<std::thread::id> readers_;
    mutable std::vector<std::thread::id> keptReaders_;
    mutable std::shared_ptr<const VaultConfirmation> ticket_;
    bool keeps_ = false;
    std::vector<std::string> written_;
};

inline constexpr const char* workToken = "work-token-5f3a9c";
inline constexpr const char* personalToken = "personal-token-81d2";

class RequestHubTest : public ::testing::Test {
protected:
    RequestHubTest() {
        home.env().set("LIRM_HOME", (home.path() / "support").string());
        std::filesystem::create_directories(project());
        std::filesystem::create_directories(elsewhere());

        store->savePlatform(Platform{
            PlatformManifest("fakecli", "Fake CLI", std::vector<std::string>{"fakecli"}, std::nullopt,
                             "fakecli login", "fakecli whoami", true, {{"token", "FAKE_TOKEN"}}),
            false, at("2025-03-01T12:00:00Z")});
        Account work = makeAccount("acc-work", "fakecli", "work", at("2025-03-01T00:00:00Z"));
        work.configDir = (home.path() / "accounts/work").string();
        Account personal = makeAccount("acc-personal", "fakecli", "personal", at("2025-03-02T00:00:00Z"));
        personal.configDir = (home.path() / "accounts/personal").string();
        personal.isDefault = true;
        saveAccount(work);
        saveAccount(personal);
        store->saveCredential(credential("cred-work", "acc-work"));
        store->saveCredential(credential("cred-personal", "acc-personal"));

        VarSet common = makeVarSet("set-common", "common");
        common.upsert(Var("REGION", VarKind::config, "eu-west"));
        store->saveVarSet(common);

        const std::string binding =
            "varsets = [\"common\"]\n\n[accounts]\nfakecli = \"work\"\n\n[vars]\nSTAGE = \"dev\"\n";
        writeFile(project() / ".lirm.toml", binding);
        trustFile(project() / ".lirm.toml", binding);
        store->addFolder(project().string());

        // A small CLI stand-in; plans name it by path, so only its file name counts.
        writeFile(fakeCli(), "#!/bin/sh\necho fake \"$@\"\n");
        std::filesystem::permissions(fakeCli(), std::filesystem::perms(0755));
    }

    // Work a test started and left running (a scan, a keyring read) ends while the hub,
    // the home and the environment it reads still exist: one still reading the
    // environment while the home's variables are put back would read freed memory.
    ~RequestHubTest() override { settleBackgroundWork(std::chrono::seconds(5)); }

    std::filesystem::path project() const { return home.path() / "src/project"; }
    std::filesystem::path elsewhere() const { return home.path() / "src/other"; }
    std::filesystem::path fakeCli() const { return home.path() / "fakecli"; }

    // An exec request of the fake CLI with these words.
    ExecRequest request(std::vector<std::string> words, std::string cwd, Caller caller = Caller::shim) const {
        ExecRequest made;
        made.argv = {fakeCli().string()};
        made.argv.insert(made.argv.end(), words.begin(), words.end());
        made.cwd = std::move(cwd);
        made.caller = caller;
        return made;
    }

    static Credential credential(std::string id, std::string accountId) {
        return Credential{std::move(id), std::move(accountId),       "full",      "token", "0123456789abcdef",
                          std::nullopt,  at("2025-03-03T00:00:00Z"), std::nullopt};
    }

    // Records that the user trusted this content of a `.lirm.toml`, as the hub reads it
    // from the store when it is built.
    void trustFile(const std::filesystem::path& file, const std::string& content) {
        FolderTrustRecord record =
            store->setting<FolderTrustRecord>(FolderTrust::settingKey).value_or(FolderTrustRecord{});
        record.trusted[FolderTrust::key(file.string())] = FolderTrust::contentHash(content);
        store->setSetting(FolderTrust::settingKey, record);
        if (hub_) {
            FolderTrust::shared().trust(file.string(), FolderTrust::contentHash(content));
        }
    }

    void saveAccount(const Account& account) {
        store->saveAccount(account);
        if (hub_) {
            hub_->model().reload();
        }
    }

    // Built on first use, after the test has seeded what it needs.
    AppServices& hub() {
        if (!hub_) {
            AppServices::Options options;
            options.store = store;
            options.vault = hubVault ? hubVault : vault;
            options.defaults = &defaults;
            options.ownerAuth = ownerAuth;
            options.clock = clock;
            options.connectivity = connectivity;
            options.sleepDetector = sleepDetector;
            options.notifier = notifier;
            options.loginClock = loginClock;
            options.log = [this](std::string_view level, std::string_view message) {
                logLines.push_back(std::string(level) + " " + std::string(message));
            };
            // A page that checks for updates asks a port nobody listens on and hears no
            // at once: a test never waits on, or leaves a check pending for, the internet.
            const std::string nowhere = "http://127.0.0.1:9";
            options.tools.latestBases = LatestBases{nowhere, nowhere, nowhere};
            hub_ = std::make_unique<AppServices>(std::move(options));
            hub_->model().reload();
        }
        return *hub_;
    }

    IsolatedHome home;
    std::shared_ptr<Store> store =
        std::make_shared<Store>(Store::init((home.path() / "lirm.sqlite").string()));
    std::shared_ptr<ThreadNotingVault> vault =
        std::make_shared<ThreadNotingVault>(std::map<std::string, std::string>{
            {"cred:cred-work", workToken}, {"cred:cred-personal", personalToken}});
    UserDefaults defaults{home.path() / "defaults.json"};
    std::shared_ptr<FakeOwnerAuth> ownerAuth = std::make_shared<FakeOwnerAuth>();
    std::shared_ptr<ManualApprovalClock> clock = std::make_shared<ManualApprovalClock>();
    std::shared_ptr<FakeConnectivity> connectivity = std::make_shared<FakeConnectivity>();
    std::shared_ptr<FakeSleepDetector> sleepDetector = std::make_shared<FakeSleepDetector>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<ManualApprovalClock> loginClock = std::make_shared<ManualApprovalClock>();
    // When set before the hub is built, the hub's vault in place of `vault` (one that fails
    // on demand, say).
    std::shared_ptr<Vault> hubVault;
    // The hub's log, "<LEVEL> <message>" per line.
    std::vector<std::string> logLines;

private:
    std::unique_ptr<AppServices> hub_;
};

// One end of a socket pair, for a connection object that is never served.
inline int unusedSocket() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        return -1;
    }
    ::close(fds[1]);
    return fds[0];
}

} // namespace lirm::test
