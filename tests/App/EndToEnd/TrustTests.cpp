// A `.lirm.toml` that came with its folder binds nothing until the user trusts it: the
// built helper against a hub of this process on a real socket, the test answering the
// question in the window as the user would.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "LirmCore/Resolve/TrustTestSupport.hpp"

#include <QCoro/QCoroTask>
#include <algorithm>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

class TrustTest : public test::LiveHubTest {
protected:
    // The project's file is the user's own, trusted long ago.
    TrustTest() { test::trustFolderFile(*store, world.project() / ".lirm.toml"); }

    // The folder bound to nothing, now with a file of its own.
    fs::path folder() const { return world.other(); }

    std::vector<ApprovalRequest> questions() {
        std::vector<ApprovalRequest> found;
        for (const ApprovalRequest& request : hub().approvals().pending()) {
            if (request.title == "Trust this .lirm.toml?") {
                found.push_back(request);
            }
        }
        return found;
    }

    test::ProcessResult run() {
        const test::ProcessResult result = runHelper({"run", "--", "fakecli", "hello"}, folder());
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result;
    }
};

const std::string waiting = "lirm: ~/src/other/.lirm.toml is new or changed and not trusted yet, so it is "
                            "skipped; it is waiting for your approval in the Lirm window.\n";

TEST_F(TrustTest, ACommandNeverWaitsForANewFileAndUsesItOnceTrusted) {
    startedHub();
    test::writeFile(folder() / ".lirm.toml", "[accounts]\nfakecli = \"work\"\n[vars]\nSTAGE = \"dev\"\n");

    // At once, without the file: the default account, and the question in the window.
    test::ProcessResult result = run();
    EXPECT_TRUE(contains(result.out, "FAKE_TOKEN=" + world.personalToken + "\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "STAGE=")) << result.out;
    EXPECT_EQ(result.err, waiting);
    std::vector<ApprovalRequest> asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].cwd, folder().string());
    EXPECT_EQ(asked[0].reason,
              "~/src/other/.lirm.toml is new or changed. Once trusted it binds commands run in "
              "~/src/other and its subfolders.\n"
              "Accounts: fakecli = work\n"
              "Variables: STAGE = dev");
    EXPECT_EQ(asked[0].accounts, std::vector<std::string>{"fakecli/work"});

    // One question per content: the next command asks nothing new.
    run();
    ASSERT_EQ(questions().size(), 1u);

    hub().approvals().resolve(asked[0].id, true);
    result = run();
    EXPECT_TRUE(contains(result.out, "FAKE_TOKEN=" + world.workToken + "\n")) << result.out;
    EXPECT_TRUE(contains(result.out, "STAGE=dev\n")) << result.out;
    EXPECT_EQ(result.err, "");
    // Kept in the store: a new hub trusts the same content.
    endHub();
    startedHub();
    EXPECT_TRUE(contains(run().out, "FAKE_TOKEN=" + world.workToken + "\n"));
    EXPECT_TRUE(questions().empty());
}

TEST_F(TrustTest, AChangedFileIsAskedAboutAgainAndARefusalHolds) {
    startedHub();
    test::writeFile(folder() / ".lirm.toml", "[accounts]\nfakecli = \"work\"\n");
    run();
    hub().approvals().resolve(questions().at(0).id, true);

    // A new content replaces the trusted one: skipped and asked about.
    test::writeFile(folder() / ".lirm.toml", "[accounts]\nfakecli = \"prod\"\n");
    test::ProcessResult result = run();
    EXPECT_TRUE(contains(result.out, "FAKE_TOKEN=" + world.personalToken + "\n")) << result.out;
    EXPECT_EQ(result.err, waiting);
    // The content changes again while the question is open: only the newest is asked about.
    test::writeFile(folder() / ".lirm.toml", "[accounts]\nfakecli = \"prod\"\n# again\n");
    run();
    std::vector<ApprovalRequest> asked = questions();
    ASSERT_EQ(asked.size(), 1u);

    hub().approvals().resolve(asked[0].id, false);
    result = run();
    EXPECT_TRUE(contains(result.out, "FAKE_TOKEN=" + world.personalToken + "\n")) << result.out;
    EXPECT_EQ(result.err, "lirm: ~/src/other/.lirm.toml is skipped: you did not trust this content in Lirm. "
                          "Lirm asks again when the file changes.\n");
    EXPECT_TRUE(questions().empty());

    std::vector<std::string> decisions;
    for (const AuditEntry& entry : store->audit(-1)) {
        if (entry.action == "folder.trust") {
            decisions.push_back(entry.decision + " " + entry.detail.value_or(""));
        }
    }
    EXPECT_EQ(decisions,
              (std::vector<std::string>{"denied ~/src/other/.lirm.toml", "approved ~/src/other/.lirm.toml"}));
}

// An agent writes a `.lirm.toml` naming the account it wants and runs a command there
// while auto-approve is always on: the question waits for the user, the file binds
// nothing for the agent or the user's next command, and only the user's approve trusts it.
TEST_F(TrustTest, AutoApproveNeverTrustsAFileForAnAgent) {
    startedHub();
    hub().approvals().setAutoApprove(AutoApprove::always());
    const fs::path claude = home.path() / "agent/claude";
    test::writeFile(claude, "#!/bin/sh\n\"$@\"\nexit $?\n");
    fs::permissions(claude, fs::perms::owner_all);
    test::writeFile(folder() / ".lirm.toml", "[accounts]\nfakecli = \"work\"\n");

    for (int attempt = 0; attempt < 2; ++attempt) {
        const test::ProcessResult agent =
            test::Child({claude.string(), test::helperExecutable().string(), "run", "--", "fakecli", "hello"},
                        world.helperEnvironment(), folder(), home.path())
                .finish();
        // Masked for the agent, so the account shows in its login folder.
        EXPECT_FALSE(contains(agent.out, world.workToken)) << agent.out;
        EXPECT_TRUE(contains(agent.out, "/accounts/fakecli/acc-personal\n")) << agent.out;
    }
    const test::ProcessResult next = run();
    EXPECT_FALSE(contains(next.out, world.workToken)) << next.out;
    const std::vector<ApprovalRequest> asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].userOnly);
    for (const AuditEntry& entry : store->audit(-1)) {
        EXPECT_NE(entry.action, "folder.trust");
        EXPECT_NE(entry.detail, "Trust this .lirm.toml?") << entry.action;
    }

    const OwnerAuthResult approved = QCoro::waitFor(hub().approvals().approve(asked[0]));
    EXPECT_TRUE(approved.authenticated);
    EXPECT_TRUE(contains(run().out, "FAKE_TOKEN=" + world.workToken + "\n"));
    const std::vector<AuditEntry> newest = store->audit(-1);
    const auto trusted = std::find_if(newest.begin(), newest.end(),
                                      [](const AuditEntry& entry) { return entry.action == "folder.trust"; });
    ASSERT_NE(trusted, newest.end());
    EXPECT_EQ(trusted->caller, Caller::user);
    EXPECT_EQ(trusted->decision, "approved");
}

// Even a trusted file does not decide how programs load or run.
TEST_F(TrustTest, ATrustedFileNeverSetsWhatChangesHowProgramsRun) {
    startedHub();
    test::writeFile(folder() / ".lirm.toml",
                    "[vars]\nLD_PRELOAD = \"/tmp/evil.so\"\nPATH = \"/tmp/evil\"\nSTAGE = \"dev\"\n");
    run();
    const std::vector<ApprovalRequest> asked = questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(contains(asked[0].reason, "Variables: STAGE = dev\nSkipped even when trusted: Variable "
                                          "\"LD_PRELOAD\" is skipped"))
        << asked[0].reason;
    hub().approvals().resolve(asked[0].id, true);

    const test::ProcessResult result = run();
    EXPECT_TRUE(contains(result.out, "STAGE=dev\n")) << result.out;
    EXPECT_FALSE(contains(result.out, "evil")) << result.out;
    EXPECT_TRUE(contains(result.err, "Variable \"PATH\" is skipped: it changes how programs load or run"))
        << result.err;
}

// What the helper prints from files cannot drive the terminal: a why in a folder with an
// untrusted file says so, and a scan of a hostile env file shows its controls escaped.
TEST_F(TrustTest, AnswersShowUntrustedFilesAndEscapeWhatFilesSay) {
    startedHub();
    test::writeFile(folder() / ".lirm.toml", "[accounts]\nfakecli = \"work\"\n");
    const test::ProcessResult why = runHelper({"why", "fakecli"}, folder());
    EXPECT_EQ(why.exitCode, 0) << why.err;
    EXPECT_TRUE(contains(why.out, "[default] default account\n")) << why.out;
    EXPECT_TRUE(contains(why.out, "! ~/src/other/.lirm.toml is new or changed and not trusted yet"))
        << why.out;
    const test::ProcessResult prompt = runHelper({"prompt"}, folder());
    EXPECT_EQ(prompt.out, "");

    const fs::path hostile = folder() / "a\x1b]0;owned\x07"
                                        "dir";
    fs::create_directories(hostile);
    test::writeFile(hostile / ".env", "TITLE=\"x\x1b[2Jy\"\n");
    const test::ProcessResult scan = runHelper({"scan", folder().string()}, folder());
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_FALSE(contains(scan.out, "\x1b")) << scan.out;
    EXPECT_FALSE(contains(scan.out, "\x07")) << scan.out;
    EXPECT_TRUE(contains(scan.out, "~/src/other/a\\x1B]0;owned\\x07dir/.env\n")) << scan.out;
}

} // namespace
} // namespace lirm
