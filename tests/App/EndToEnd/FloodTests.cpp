// A client that floods the real application with requests and never reads an answer:
// the application started headless in a home of its own, the clients speaking the
// socket protocol directly.
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

class FloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(support());
        fs::permissions(support(), fs::perms::owner_all);
        {
            // Accounts make every status answer a few hundred bytes, so that the
            // answers of the flood fill the socket long before they are all written.
            Store store = Store::init((support() / "lirm.sqlite").string());
            MemoryVault vault;
            test::seedWorld(store, vault, dir_.path(), support());
        }
        const fs::path& root = dir_.path();
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        std::vector<std::string> environment{"PATH=/usr/bin:/bin",
                                             "HOME=" + root.string(),
                                             "XDG_DATA_HOME=" + (root / ".local/share").string(),
                                             "XDG_STATE_HOME=" + (root / ".local/state").string(),
                                             "XDG_CONFIG_HOME=" + (root / ".config").string(),
                                             "XDG_RUNTIME_DIR=" + (root / "run").string(),
                                             "LIRM_HOME=" + support().string(),
                                             "QT_QPA_PLATFORM=offscreen"};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus != nullptr && *bus != '\0') {
            environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
        }
        app_ = std::make_unique<test::Child>(std::vector<std::string>{LIRM_APP_EXECUTABLE, "--background"},
                                             environment, root, root);
        const bool serving = test::pumpUntil([&] {
            if (app_->ended()) {
                return true;
            }
            try {
                connect();
                return true;
            } catch (const IPCError&) {
                return false;
            }
        });
        ASSERT_TRUE(serving && !app_->ended()) << test::readFile(support() / "Logs/lirm.log");
    }

    void TearDown() override {
        if (!app_) {
            return;
        }
        ::kill(app_->pid(), SIGTERM);
        const test::ProcessResult ended = app_->finish();
        EXPECT_EQ(ended.exitCode, 0) << ended.err;
    }

    fs::path support() const { return dir_.path() / "support"; }

    IPCClient connect() const {
        return IPCClient::connect((support() / "lirm.sock").string(), (support() / "ipc-token").string());
    }

    test::TempDir dir_;
    std::unique_ptr<test::Child> app_;
};

TEST_F(FloodTest, AClientThatNeverReadsStallsNobodyElse) {
    IPCClient flooder = connect();
    try {
        for (int i = 0; i < 1'000; ++i) {
            flooder.send(IPCMethod::status, JSONValue());
        }
    } catch (const IPCError&) {
        // Cut off while it still floods: once its answers have not moved for the send
        // time-out the application drops it, and a slow build gets there first.
    }

    IPCClient other = connect();
    for (int i = 0; i < 10; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        std::optional<JSONValue> status;
        try {
            status = other.call(IPCMethod::status, JSONValue(), 20.0);
        } catch (const IPCError& error) {
            ADD_FAILURE() << "status " << i << ": " << error.what();
            break;
        }
        EXPECT_TRUE((*status)["platforms"].has_value()) << i;
        // Far more than serving the whole flood takes; a write that waits for the
        // flooder would hold every answer back for as long as it keeps its socket.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << i;
    }
}

} // namespace
} // namespace lirm
