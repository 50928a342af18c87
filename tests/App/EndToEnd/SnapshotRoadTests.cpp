// Exec plans answered on the connection's own thread, through the real socket: a plan
// that needs nothing else comes while the main thread is not running its loop at all,
// and its entry and exit code still reach the log; a request that needs the user never
// gets a plan there, whatever its peer claims; a change made on the main thread just
// before a request is what that request gets.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "LirmIPC/IPCRecords.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

JSONValue object(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    return JSONValue::object(members);
}

// A helper's connection read on the calling thread, without the main loop running.
class Peer {
public:
    Peer(const std::string& socket, const std::string& tokenFile)
        : client_(IPCClient::connect(socket, tokenFile)), reader_(client_.fd()) {
        UnixSocket::setReceiveTimeout(client_.fd(), 30.0);
    }

    void request(int id, const std::string& method, const JSONValue& params) {
        UnixSocket::writeAll(client_.fd(),
                             object({{"id", id}, {"method", method}, {"params", params}}).compactString() +
                                 "\n");
    }
    JSONValue answerWithoutTheLoop() {
        const std::optional<std::string> line = reader_.readLine();
        return line ? JSONValue::parse(*line) : JSONValue();
    }
    JSONValue answer() {
        std::optional<JSONValue> got;
        test::pumpUntil([&] {
            if (hasAnswer()) {
                got = answerWithoutTheLoop();
            }
            return got.has_value();
        });
        return got.value_or(JSONValue());
    }
    bool hasAnswer() {
        pollfd watched{client_.fd(), POLLIN, 0};
        return reader_.buffered() > 0 || ::poll(&watched, 1, 0) > 0;
    }

private:
    IPCClient client_;
    LineReader reader_;
};

class SnapshotRoadTest : public test::LiveHubTest {
protected:
    // fakecli/work keeps no secret, so its plans read nothing from the vault.
    void withoutWorksToken() {
        for (const Credential& credential : store->credentials()) {
            if (credential.accountId == "acc-work") {
                store->deleteCredential(credential.id);
            }
        }
    }

    std::unique_ptr<Peer> peer() const {
        return std::make_unique<Peer>((support() / "lirm.sock").string(), (support() / "ipc-token").string());
    }

    JSONValue exec(const std::string& cwd, const std::string& caller,
                   const std::vector<std::string>& accounts = {}) const {
        JSONValue::Array chosen;
        for (const std::string& account : accounts) {
            chosen.emplace_back(account);
        }
        return object({{"binary", "fakecli"},
                       {"argv", JSONValue::array({"fakecli", "status"})},
                       {"cwd", cwd},
                       {"accounts", JSONValue(chosen)},
                       {"varsets", JSONValue::array({})},
                       {"caller", caller}});
    }

    void setWorksAIAccess(AIAccess access) {
        Account work = *hub().model().account("acc-work");
        work.policy.ai = access;
        store->saveAccount(work);
        hub().model().reload();
    }
};

TEST_F(SnapshotRoadTest, APlanThatNeedsNothingElseIsAnsweredWhileTheMainThreadIsBusy) {
    withoutWorksToken();
    startedHub();
    const std::unique_ptr<Peer> helper = peer();
    helper->request(1, "exec.prepare", exec(world.project().string(), "ai"));
    // This thread is the main thread, blocked in the read: nothing of the loop runs.
    const JSONValue answer = helper->answerWithoutTheLoop();
    const std::optional<JSONValue> result = answer["result"];
    ASSERT_TRUE(result) << answer.compactString();
    const ExecPlan plan = result->decode<ExecPlan>();
    EXPECT_EQ(plan.accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_TRUE(plan.maskOutput);
    EXPECT_TRUE(plan.warnings.empty());

    // The entry and the log line follow on the main thread, and the exit code finds the entry.
    ASSERT_TRUE(test::pumpUntil([&] { return store->auditEntry(plan.auditId).has_value(); }));
    EXPECT_EQ(store->auditEntry(plan.auditId)->caller, Caller::ai);
    EXPECT_EQ(store->auditEntry(plan.auditId)->decision, "allowed");
    helper->request(2, "exec.finished", object({{"auditId", plan.auditId}, {"exitCode", 3}}));
    EXPECT_EQ(helper->answer(), object({{"id", 2}, {"result", object({})}}));
    EXPECT_TRUE(test::pumpUntil([&] { return store->auditEntry(plan.auditId)->exitCode == 3; }));
    const std::vector<test::LogLine> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), test::LogLine{"INFO", "call exec.prepare"}), lines.end());
}

// On the helper's socket the request says ai; on a confined run's socket it claims to be
// the user's: either way the production account's approval is asked on the main thread,
// and nothing is answered before the user decides.
TEST_F(SnapshotRoadTest, AnAgentsRequestThatNeedsApprovalGetsNoPlanBeforeTheUserDecides) {
    startedHub();
    const std::string token = Hashing::randomHex(32);
    const fs::path confinedToken = home.path() / "confined-token";
    test::writeFile(confinedToken, token + "\n");
    IPCServer confined((home.path() / "confined.sock").string(), token,
                       RequestRouter::aiOnlyHandler(hub(), std::string("claude")));
    confined.start();

    struct Case {
        const char* name;
        std::function<std::unique_ptr<Peer>()> connect;
        std::string caller;
    };
    const std::vector<Case> cases{
        {"helper socket, ai", [&] { return peer(); }, "ai"},
        {"confined socket, claiming the user",
         [&] {
             return std::make_unique<Peer>((home.path() / "confined.sock").string(), confinedToken.string());
         },
         "user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<Peer> helper = c.connect();
        helper->request(1, "exec.prepare", exec(world.project().string(), c.caller, {"prod"}));
        ASSERT_TRUE(test::pumpUntil([&] { return hub().approvals().pending().size() == 1; }));
        const ApprovalRequest asked = hub().approvals().pending().front();
        EXPECT_EQ(asked.title, "An AI agent wants to run a command");
        EXPECT_FALSE(helper->hasAnswer());
        hub().approvals().resolve(asked.id, false);
        const JSONValue answer = helper->answer();
        EXPECT_EQ(answer["error"].value_or(JSONValue())["code"], JSONValue(403)) << answer.compactString();
        EXPECT_FALSE(answer["result"]);
    }
    confined.stop();
}

// Each change is made on the main thread and the request written right after, before the
// loop runs again: the answer always follows the latest state, never the one before.
TEST_F(SnapshotRoadTest, AChangeMadeJustBeforeARequestIsWhatItGets) {
    withoutWorksToken();
    startedHub();
    const std::unique_ptr<Peer> helper = peer();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const bool allowed = round % 2 == 0;
        setWorksAIAccess(allowed ? AIAccess::yes : AIAccess::no);
        helper->request(round, "exec.prepare", exec(world.project().string(), "ai"));
        const JSONValue answer = helper->answer();
        EXPECT_EQ(answer["result"].has_value(), allowed) << answer.compactString();
        if (!allowed) {
            EXPECT_EQ(answer["error"].value_or(JSONValue())["message"],
                      JSONValue("fakecli/work does not allow AI use."));
        }
    }
}

} // namespace
} // namespace lirm
