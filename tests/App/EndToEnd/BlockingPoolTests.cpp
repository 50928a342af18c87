// An agent whose runs never end holds every thread the real application keeps for
// blocking work, and more wait behind them; the user's `lirm status` and `lirm exec`
// (without a secret, and with a token already kept from the keyring) are answered all
// the same, and the held work later ends, or goes with the application, cleanly.
#include "App/EndToEnd/RunningAppTest.hpp"
#include "App/Model/RunInBackground.hpp"
#include "Helper/McpStdioSession.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using BackgroundDetail::blockingThreads;

// More than the pool runs at once, so that some of the agent's work waits in its queue.
constexpr int heldRuns = blockingThreads + 4;

class BlockingPoolTest : public test::RunningAppTest {
protected:
    // An account of fakecli with no credential at all: its plan carries no secret.
    void seed() override {
        for (Account account : store_->accounts()) {
            if (account.id == "acc-work") {
                account.id = "acc-plain";
                account.name = "plain";
                account.identity.reset();
                account.isDefault = false;
                account.configDir = (support() / "accounts/fakecli/acc-plain").string();
                store_->saveAccount(account);
            }
        }
    }

    std::unique_ptr<test::McpStdioSession> agent() {
        auto mcp = std::make_unique<test::McpStdioSession>(test::helperExecutable().string(),
                                                           world_.helperEnvironment(), world_.project(),
                                                           dir_.path() / "mcp.err");
        const JSONValue answer =
            mcp->call("init", "initialize",
                      JSONValue::object({{"protocolVersion", "2025-06-18"},
                                         {"capabilities", JSONValue::object({})},
                                         {"clientInfo", JSONValue::object({{"name", "Claude Code"}})}}));
        EXPECT_TRUE(answer["result"]) << answer.compactString();
        mcp->notify("notifications/initialized", JSONValue::object({}));
        return mcp;
    }

    // Runs that wait for a file the test makes, each a shell whose words carry the marker.
    void holdRuns(test::McpStdioSession& mcp) {
        const std::string script =
            "while [ ! -e " + release().string() + " ]; do sleep 0.05; done # " + marker_;
        for (int i = 0; i < heldRuns; ++i) {
            mcp.request(
                i, "tools/call",
                JSONValue::object(
                    {{"name", "run"},
                     {"arguments", JSONValue::object({{"command", JSONValue::array({"sh", "-c", script})},
                                                      {"cwd", world_.project().string()},
                                                      {"account", "fakecli/work"}})}}));
        }
    }

    fs::path release() const { return world_.project() / ("release-" + marker_); }

    // The held runs' shells alive now, wherever the sandbox put them.
    int holding() const {
        int found = 0;
        // Processes come and go meanwhile: a step that fails ends the count, never the test.
        std::error_code error;
        for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
             entry.increment(error)) {
            if (procText(entry->path() / "comm") == "sh\n" &&
                procText(entry->path() / "cmdline").find(marker_) != std::string::npos) {
                ++found;
            }
        }
        return found;
    }

    // Empty for a process gone meanwhile, or an entry that is none.
    static std::string procText(const fs::path& path) {
        // A process that leaves while its entry is read makes the read fail (ESRCH), and
        // the stream library throws that out of the iterator.
        try {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            return {};
        }
    }

    test::ProcessResult helperIn(const std::vector<std::string>& words) {
        std::vector<std::string> argv{test::helperExecutable().string()};
        argv.insert(argv.end(), words.begin(), words.end());
        test::Child child(argv, world_.helperEnvironment(), world_.project(), dir_.path());
        // Generous: it tells an answer from a lock-out, not a fast one from a slow one.
        return child.finish(std::chrono::seconds(10));
    }

    // The user's own commands, each answered with what it asked for. The token is
    // the seeded test one; only whether it arrived is shown.
    void userIsServed() {
        const test::ProcessResult status = helperIn({"status"});
        EXPECT_EQ(status.exitCode, 0) << status.err;
        EXPECT_NE(status.out.find("fakecli/work"), std::string::npos) << status.out;

        const test::ProcessResult plain = helperIn({"exec", "fakecli", "--account", "plain", "--"});
        EXPECT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_NE(plain.out.find("FAKECLI_CONFIG=" + (support() / "accounts/fakecli/acc-plain").string()),
                  std::string::npos);
        EXPECT_EQ(plain.out.find("FAKE_TOKEN="), std::string::npos);

        const test::ProcessResult keyed = helperIn({"exec", "fakecli", "--"});
        EXPECT_EQ(keyed.exitCode, 0) << keyed.err;
        EXPECT_TRUE(keyed.out.find("FAKE_TOKEN=" + world_.workToken + "\n") != std::string::npos);
    }

    const std::string marker_ = "held-" + Hashing::randomHex(8);
};

TEST_F(BlockingPoolTest, RunsThatNeverEndHoldThePoolButNotTheUsersCommands) {
    // Read once, so that the vault keeps it.
    const test::ProcessResult first = helperIn({"exec", "fakecli", "--"});
    ASSERT_EQ(first.exitCode, 0) << first.err;

    auto mcp = agent();
    holdRuns(*mcp);
    ASSERT_TRUE(test::pumpUntil([&] { return holding() == blockingThreads; })) << holding();
    userIsServed();
    // The rest of the agent's runs are still waiting for a thread.
    EXPECT_EQ(holding(), blockingThreads);

    // Released, every run comes back, the queued ones after the others.
    test::writeFile(release(), "");
    int answered = 0;
    while (answered < heldRuns) {
        const JSONValue answer = mcp->next();
        const JSONValue result = answer["result"].value_or(JSONValue());
        EXPECT_EQ(result["structuredContent"].value_or(JSONValue())["exit_code"], JSONValue(0))
            << answer.compactString();
        ++answered;
    }
    EXPECT_EQ(mcp->finish(), 0);
    // A run's answer may overtake the last of its sandbox leaving /proc on a busy machine.
    EXPECT_TRUE(test::pumpUntil([&] { return holding() == 0; })) << holding();
    userIsServed();
}

TEST_F(BlockingPoolTest, TheApplicationQuitsCleanlyWhileItsPoolIsHeld) {
    auto mcp = agent();
    holdRuns(*mcp);
    ASSERT_TRUE(test::pumpUntil([&] { return holding() == blockingThreads; })) << holding();
    // SIGTERM, with the runs held and more queued: the quit stops them and ends with 0.
    stopApp();
    EXPECT_TRUE(test::pumpUntil([&] { return holding() == 0; }));
}

} // namespace
} // namespace lirm
