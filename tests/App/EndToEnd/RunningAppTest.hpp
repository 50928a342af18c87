#pragma once
// The real application started headless in a home of its own (`--background`, offscreen,
// PATH /usr/bin:/bin), on a store and keyring seeded before it starts (test::seedWorld,
// then `seed()`), and stopped with SIGTERM, which must end it cleanly. Its answers are
// read once its start-up passes have settled (the aliases they give included), so every
// run sees the same state. Skips without a keyring session (scripts/with-keyring).
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmIPC/IPCError.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace lirm::test {

class RunningAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0') {
            GTEST_SKIP() << "needs a keyring session (scripts/with-keyring)";
        }
        bus_ = bus;
        std::filesystem::create_directories(support());
        std::filesystem::permissions(support(), std::filesystem::perms::owner_all);
        store_ = std::make_shared<Store>(Store::init((support() / "lirm.sqlite").string()));
        try {
            world_ = seedWorld(*store_, vault_, dir_.path(), support());
        } catch (const std::exception& error) {
            GTEST_SKIP() << "the keyring cannot be written: " << error.what();
        }
        seed();
        startApp();
    }

    void TearDown() override {
        stopApp();
        for (const std::string& key : world_.vaultKeys) {
            try {
                vault_.remove(key);
            } catch (const std::exception&) {
            }
        }
    }

    // What a fixture stores beyond the seeded world before the application starts.
    virtual void seed() {}

    std::filesystem::path support() const { return dir_.path() / "support"; }
    std::filesystem::path appLog() const { return support() / "Logs/lirm.log"; }

    void startApp() {
        const std::filesystem::path& root = dir_.path();
        std::filesystem::create_directories(root / "run");
        std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
        app_ = std::make_unique<Child>(
            std::vector<std::string>{LIRM_APP_EXECUTABLE, "--background"},
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + root.string(),
                                     "XDG_DATA_HOME=" + (root / ".local/share").string(),
                                     "XDG_STATE_HOME=" + (root / ".local/state").string(),
                                     "XDG_CONFIG_HOME=" + (root / ".config").string(),
                                     "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                     "LIRM_HOME=" + support().string(), "QT_QPA_PLATFORM=offscreen",
                                     "DBUS_SESSION_BUS_ADDRESS=" + bus_},
            root, root);
        // Serving once a client gets through the handshake.
        const bool serving = pumpUntil([&] {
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
        ASSERT_TRUE(serving && !app_->ended()) << readFile(appLog());
        const bool settled = pumpUntil([&] {
            return app_->ended() || readFile(appLog()).find("start-up: settled") != std::string::npos;
        });
        ASSERT_TRUE(settled && !app_->ended()) << readFile(appLog());
    }

    void stopApp() {
        if (!app_) {
            return;
        }
        ::kill(app_->pid(), SIGTERM);
        const ProcessResult ended = app_->finish();
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
        app_.reset();
    }

    TempDir dir_;
    std::string bus_;
    std::shared_ptr<Store> store_;
    KeychainVault vault_{std::string(LirmPaths::keychainService())};
    World world_;
    std::unique_ptr<Child> app_;
};

} // namespace lirm::test
