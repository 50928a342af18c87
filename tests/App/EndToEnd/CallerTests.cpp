// Who is asking, as the real application learns it from the peer's process: the built
// helper started under a fake coding agent is served as that agent, whatever the
// helper itself claims.
#include "App/EndToEnd/RunningAppTest.hpp"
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

class CallerEndToEndTest : public test::RunningAppTest {
protected:
    // The account the commands choose keeps AI agents out.
    void seed() override {
        for (Account& account : store_->accounts()) {
            if (account.name == "work") {
                account.policy.ai = AIAccess::no;
                store_->saveAccount(account);
            }
        }
    }

    // The helper's words after the wrapper's, run in the project folder.
    ProcessResult lirm(std::vector<std::string> wrapper, const std::vector<std::string>& args) {
        wrapper.push_back(test::helperExecutable().string());
        wrapper.insert(wrapper.end(), args.begin(), args.end());
        return test::Child(wrapper, world_.helperEnvironment(), world_.project(), dir_.path()).finish();
    }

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
