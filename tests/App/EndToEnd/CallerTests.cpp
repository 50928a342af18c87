// Who is asking, as the real application learns it from the peer's process: the built
// helper started under a fake coding agent is served as that agent, whatever the
// helper itself claims.
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmIPC/IPCError.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;

class CallerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') {
            GTEST_SKIP() << "needs a keyring session (scripts/with-keyring)";
        }
        fs::create_directories(support());
        fs::permissions(support(), fs::perms::owner_all);
        store_ = std::make_shared<Store>(Store::init((support() / "lirm.sqlite").string()));
        try {
            world_ = test::seedWorld(*store_, vault_, dir_.path(), support());
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the keyring cannot be written: " << error.what();
        }
        // The account the commands choose keeps AI agents out.
        for (Account& account : store_->accounts()) {
            if (account.name == "work") {
                account.policy.ai = AIAccess::no;
                store_->saveAccount(account);
            }
        }
        startApp();
    }

    void TearDown() override {
        if (app_) {
            ::kill(app_->pid(), SIGTERM);
            const ProcessResult ended = app_->finish();
            EXPECT_EQ(ended.exitCode, 0) << ended.err;
        }
        for (const std::string& key : world_.vaultKeys) {
            try {
                vault_.remove(key);
            } catch (const std::exception&) {
            }
        }
    }

    fs::path support() const { return dir_.path() / "support"; }

    void startApp() {
        const fs::path& root = dir_.path();
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        app_ = std::make_unique<test::Child>(
            std::vector<std::string>{LIRM_APP_EXECUTABLE, "--background"},
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                     "XDG_DATA_HOME=" + (root / ".local/share").string(),
                                     "XDG_STATE_HOME=" + (root / ".local/state").string(),
                                     "XDG_CONFIG_HOME=" + (root / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                     "LIRM_HOME=" + support().string(), "QT_QPA_PLATFORM=offscreen",
                                     "DBUS_SESSION_BUS_ADDRESS=" +
                                         std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS"))},
            root, root);
        const bool serving = test::pumpUntil([&] {
            if (app_->ended()) {
                return true;
            }
            try {
                IPCClient::connect((support() / "lirm.sock").string(), (support() / "ipc-token").string());
                return true;
            } catch (const IPCError&) {
                return false;
            }
        });
        ASSERT_TRUE(serving && !app_->ended()) << test::readFile(support() / "Logs/lirm.log");
    }

    // The helper's words after the wrapper's, run in the project folder.
    ProcessResult lirm(std::vector<std::string> wrapper, const std::vector<std::string>& args) {
        wrapper.push_back(test::helperExecutable().string());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return test::Child(wrapper, world_.helperEnvironment(), world_.project(), dir_.path()).finish();
    }

    test::TempDir dir_;
    std::shared_ptr<Store> store_;
    KeychainVault vault_{std::string(LirmPaths::keychainService())};
    test::World world_;
    std::unique_ptr<test::Child> app_;
};

TEST_F(CallerEndToEndTest, ExecUnderAFakeAgentIsServedAsThatAgent) {
    // Starts what it is given and waits for it, as an agent's shell tool does.
    const fs::path claude = dir_.path() / "bin/claude";
    test::writeFile(claude, "#!/bin/sh\n\"$@\"\nexit $?\n");
    fs::permissions(claude, fs::perms::owner_all);

    const ProcessResult agent =
        lirm({claude.string()}, {"exec", "fakecli", "--account", "work", "--", "show"});
    EXPECT_NE(agent.exitCode, 0) << agent.out;
    EXPECT_EQ(agent.err, "lirm: fakecli/work does not allow AI use.\n");
    EXPECT_EQ(agent.out.find(world_.workToken), std::string::npos);
    const std::vector<AuditEntry> newest = store_->audit(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].caller, Caller::ai);
    EXPECT_EQ(newest[0].agent, "claude");
    EXPECT_EQ(newest[0].decision, "denied");

    // Without the agent the same command runs as the user's. A suite that itself runs
    // under an agent has no plain tree to show.
    if (AgentProcess::inspect(static_cast<int>(::getpid()), 0)) {
        GTEST_SKIP() << "these tests run under an AI agent";
    }
    const ProcessResult user = lirm({}, {"exec", "fakecli", "--account", "work", "--", "show"});
    EXPECT_EQ(user.exitCode, 0) << user.err;
    EXPECT_NE(user.out.find("\nFAKE_TOKEN=" + world_.workToken + "\n"), std::string::npos) << user.out;
}

} // namespace
} // namespace lirm
