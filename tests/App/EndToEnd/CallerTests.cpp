// Who is asking, as the real application learns it from the peer's process: the built
// helper started under a fake coding agent is served as that agent, whatever the
// helper itself claims.
#include "App/Agents/AgentLauncher.hpp"
#include "App/EndToEnd/RunningAppTest.hpp"
#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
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

    const std::size_t entriesBefore = store_->audit(1000).size();
    const ProcessResult agent =
        lirm({claude.string()}, {"exec", "fakecli", "--account", "work", "--", "show"});
    EXPECT_NE(agent.exitCode, 0) << agent.out;
    EXPECT_EQ(agent.err, "lirm: fakecli/work does not allow AI use.\n");
    EXPECT_EQ(agent.out.find(world_.workToken), std::string::npos);
    // The plan made for the user the helper said it was while its tree was read leaves
    // no entry of its own.
    EXPECT_EQ(store_->audit(1000).size(), entriesBefore + 1);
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

TEST_F(CallerEndToEndTest, WhatAnAgentInATabDetachesIsStillServedAsThatAgent) {
    // The command line an agent tab runs, for a claude that runs its prompt as its shell
    // tool would and stays until that is done. The prompt sheds the agent's environment
    // and its place in the tree: env -i, then setsid -f, whose child is orphaned at once.
    const fs::path launcherHome = dir_.path() / "launcher";
    test::ScopedEnv env;
    env.set("LIRM_HOME", launcherHome.string());
    const std::string helper = test::helperExecutable().string();
    AgentLauncher::prepareWorkspace(helper);
    const fs::path claude = dir_.path() / "bin/claude";
    test::writeFile(claude, "#!/bin/sh\n"
                            "for prompt; do :; done\n"
                            "eval \"$prompt\"\n"
                            "while [ ! -e \"$HOME/done\" ]; do sleep 0.05; done\n");
    fs::permissions(claude, fs::perms::owner_all);
    const fs::path out = dir_.path() / "detached.out", err = dir_.path() / "detached.err";
    std::vector<std::string> detached = {"/usr/bin/env", "-i"};
    for (const std::string& entry : world_.helperEnvironment()) {
        detached.push_back(entry);
    }
    // Once setsid's first process is gone, so no ancestor but the tab's is left above.
    const std::string run =
        "while [ \"$(cat /proc/$PPID/comm 2>/dev/null)\" = setsid ]; do sleep 0.01; done; " +
        Shell::commandLine({helper, "exec", "fakecli", "--account", "work", "--", "show"}) + " > " +
        Shell::quote(out.string()) + " 2> " + Shell::quote(err.string()) + "; : > " +
        Shell::quote((dir_.path() / "done").string());
    detached.insert(detached.end(), {"/usr/bin/setsid", "-f", "/bin/sh", "-c", run});
    const std::string script =
        AgentLauncher::script({"claude", "Claude Code"}, helper, Shell::commandLine(detached));

    const ProcessResult tab = test::Child({"/bin/sh", "-c", script},
                                          {"PATH=" + claude.parent_path().string() + ":/usr/bin:/bin",
                                           "HOME=" + dir_.path().string()},
                                          dir_.path(), dir_.path())
                                  .finish();
    EXPECT_EQ(tab.exitCode, 0) << tab.err;
    ASSERT_TRUE(fs::exists(dir_.path() / "done"));
    EXPECT_EQ(test::readFile(err), "lirm: fakecli/work does not allow AI use.\n");
    EXPECT_EQ(test::readFile(out).find(world_.workToken), std::string::npos);
    const std::vector<AuditEntry> newest = store_->audit(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].caller, Caller::ai);
    EXPECT_EQ(newest[0].agent, "claude");
    EXPECT_EQ(newest[0].decision, "denied");
}

} // namespace
} // namespace lirm
