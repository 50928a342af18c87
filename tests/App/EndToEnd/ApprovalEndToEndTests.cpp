// A production account asks before every run: the built helper against a hub of this
// process on a real socket, the test standing in for the user at the approval sheet.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/EndToEnd/EndToEndSupport.hpp"

#include <QCoro/QCoroTask>
#include <csignal>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// The request and the flag are taken by value because the coroutine may still be waiting after its
// caller has moved on; both then live in its frame. The center is a reference and has to outlive
// the wait.
QCoro::Task<void> approve(ApprovalCenter& center, ApprovalRequest request, std::shared_ptr<bool> granted) {
    const OwnerAuthResult result = co_await center.approve(std::move(request));
    *granted = result.authenticated;
}

class ApprovalEndToEndTest : public test::LiveHubTest {
protected:
    // The one question waiting for the user, once it has come.
    ApprovalRequest waitingApproval() {
        // EXPECT does not stop the test, so when no question came, an empty request is returned
        // instead of reading front() of an empty list.
        EXPECT_TRUE(test::pumpUntil([&] { return hub().approvals().pending().size() == 1; }));
        return hub().approvals().pending().empty() ? ApprovalRequest{} : hub().approvals().pending().front();
    }

    // Keeps the entries of one action, so that a test can count them without minding others the
    // hub wrote.
    std::vector<AuditEntry> entries(const std::string& action) {
        std::vector<AuditEntry> found;
        for (const AuditEntry& entry : store->audit(100)) {
            if (entry.action == action) {
                found.push_back(entry);
            }
        }
        return found;
    }
};

// Holds one command at its question, runs a second one to its end, and only then denies the first.
TEST_F(ApprovalEndToEndTest, ADenialEndsTheCommandWithTheDenialWhileOthersRunOn) {
    startedHub();
    // helper() hands back a child that is still running, while runHelper() below hands back a
    // finished result. This one cannot finish until the question is answered.
    auto waiting = helper({"exec", "fakecli", "--account", "prod", "--", "deploy"}, world.project());
    const ApprovalRequest request = waitingApproval();
    EXPECT_EQ(request.title, "Approve this command?");
    EXPECT_EQ(request.reason, "fakecli/prod asks before every run.");
    EXPECT_EQ(request.command, "fakecli deploy");
    EXPECT_EQ(request.accounts, std::vector<std::string>{"fakecli/prod"});
    EXPECT_EQ(request.cwd, world.project().string());
    EXPECT_EQ(request.caller, Caller::shim);
    EXPECT_TRUE(request.biometric);

    // Nothing stalls behind the question: another command runs to its end meanwhile.
    const test::ProcessResult other = runHelper({"run", "--", "fakecli", "hello"}, world.project());
    // Without --account the project's folder gives the work account, which runs here without a
    // question.
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(other.out.find("FAKE_TOKEN=" + world.workToken + "\n"), std::string::npos) << other.out;
    // The first question has to be still open, or the second command would not have run beside it.
    EXPECT_EQ(hub().approvals().pending().size(), 1u);

    // The answer must come before finish(), which waits for a helper that is itself waiting for
    // this answer.
    hub().approvals().resolve(request.id, false);
    const test::ProcessResult denied = waiting->finish();
    EXPECT_EQ(denied.exitCode, 77);
    EXPECT_EQ(denied.err, "lirm: Not approved by the user.\n");
    // The fake prints its arguments whenever it runs, so empty output shows that the command was
    // not started.
    EXPECT_EQ(denied.out, "");

    const std::vector<AuditEntry> exec = entries("exec");
    // Stops the test here if the count is wrong, since exec[0] is read next.
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0].decision, "denied");
    EXPECT_EQ(exec[0].detail, "Not approved");
    EXPECT_EQ(exec[0].command, "fakecli deploy");
    // A denied command has no exit code, which is kept apart from a code of 0.
    EXPECT_EQ(exec[0].exitCode, std::nullopt);
}

TEST_F(ApprovalEndToEndTest, AnApprovedCommandGetsItsLoginAndItsExitCodeIsRecorded) {
    startedHub();
    auto waiting = helper({"exec", "fakecli", "--account", "prod", "--", "exit", "3"}, world.project());
    const ApprovalRequest request = waitingApproval();

    // Shared with the coroutine, which sets it when the owner's answer is in.
    auto granted = std::make_shared<bool>(false);
    // The task is not awaited. A QCoro task starts at once and goes on with the event loop, so the
    // approval proceeds while finish() below waits for the helper.
    approve(hub().approvals(), request, granted);
    const test::ProcessResult ran = waiting->finish();
    EXPECT_TRUE(*granted);
    // The password question is made of "approve: " and the request's title, and it was put once.
    EXPECT_EQ(ownerAuth->reasons(), std::vector<std::string>{"approve: Approve this command?"});
    // The 3 comes from the fake command, told to exit with it, and the helper passes it on as its
    // own.
    EXPECT_EQ(ran.exitCode, 3) << ran.err;
    EXPECT_NE(ran.out.find("args: exit 3\n"), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("FAKE_TOKEN=" + world.prodToken + "\n"), std::string::npos) << ran.out;

    // The helper reports the code after the command ended; the entry gets it.
    EXPECT_TRUE(test::pumpUntil([&] {
        // Read from the store again on each try, because the code is added to an entry that
        // already exists.
        const std::vector<AuditEntry> exec = entries("exec");
        return exec.size() == 1 && exec[0].exitCode == 3;
    }));
    const std::vector<AuditEntry> exec = entries("exec");
    ASSERT_EQ(exec.size(), 1u);
    EXPECT_EQ(exec[0].decision, "approved");
    EXPECT_EQ(exec[0].accounts, std::vector<std::string>{"fakecli/prod"});
}

// SIGKILL gives the helper no chance to say goodbye, so the hub has to notice the lost connection
// by itself.
TEST_F(ApprovalEndToEndTest, AHelperThatHangsUpWithdrawsItsQuestion) {
    startedHub();
    auto waiting = helper({"exec", "fakecli", "--account", "prod", "--", "deploy"}, world.project());
    waitingApproval();

    ::kill(waiting->pid(), SIGKILL);
    // Confirms that the helper died by the signal and had not already ended in some other way.
    EXPECT_EQ(waiting->finish().signal, SIGKILL);
    EXPECT_TRUE(test::pumpUntil([&] { return hub().approvals().pending().empty(); }));
    // Waited for separately, because the question may leave the list before its entry is in the
    // store.
    EXPECT_TRUE(test::pumpUntil([&] { return entries("exec").size() == 1; }));
    EXPECT_EQ(entries("exec").front().detail, "Not approved");
}

} // namespace
} // namespace lirm
