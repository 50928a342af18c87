// Plans made off the main thread from the published snapshot: the main thread's own plan
// for a request that needs nothing else, none (and nothing asked, written or refused)
// for a request that needs an approval, a trust question, a refusal or a secret the
// vault cannot answer from memory, and a snapshot that never shows the state from
// before a change.
#include "App/Requests/PlanSnapshot.hpp"

#include "App/EndToEnd/EndToEndSupport.hpp"
#include "App/Requests/ExecPreparation.hpp"
#include "App/Requests/KeptSecrets.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lirm {
namespace {

using test::workToken;

struct Outcome {
    bool done = false;
    std::optional<ExecPlan> plan;
    std::string error;
};

QCoro::Task<void> capture(QCoro::Task<ExecPlan> task, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->plan = co_await std::move(task);
    } catch (const std::exception& error) {
        outcome->error = error.what();
    }
    outcome->done = true;
}

class PlanSnapshotTest : public test::RequestHubTest {
protected:
    std::shared_ptr<const PlanSnapshot> published() { return PlanSnapshots::of(hub()).board()->current(); }
    std::shared_ptr<const PlanSnapshot> publishedAtLast() {
        test::spinUntil([&] { return published() != nullptr; });
        return published();
    }

    // planFromSnapshot on a thread of its own, as a connection's thread runs it, over
    // what is published now.
    std::optional<ExecPreparation::SnapshotPlan> offTheMainThread(const ExecRequest& request,
                                                                  RequestContext& context) {
        const std::shared_ptr<const PlanSnapshot> snapshot = publishedAtLast();
        EXPECT_TRUE(snapshot) << "nothing published";
        if (!snapshot) {
            return std::nullopt;
        }
        std::optional<ExecPreparation::SnapshotPlan> made;
        std::thread planner(
            [&] { made = ExecPreparation::planFromSnapshot(*snapshot, request, context, vault); });
        planner.join();
        return made;
    }

    // The main thread's plan of the same request; it must not wait for the user.
    std::optional<ExecPlan> onTheMainThread(const ExecRequest& made, RequestContext context) {
        auto outcome = std::make_shared<Outcome>();
        capture(ExecPreparation::prepareExec(hub(), made, std::move(context)), outcome);
        EXPECT_TRUE(test::spinUntil([&] { return outcome->done; }));
        EXPECT_TRUE(outcome->plan) << outcome->error;
        return outcome->plan;
    }

    // A helper request's context whose confirmation has finished.
    RequestContext confirmed() {
        RequestContext context;
        context.kept = KeptSecrets::confirm(vault);
        EXPECT_TRUE(test::spinUntil([&] { return context.kept->confirmed().isFinished(); }));
        return context;
    }

    void updateWork(const std::function<void(Account&)>& change) {
        Account work = *hub().model().account("acc-work");
        change(work);
        saveAccount(work);
    }
};

// Everything a run gets but its own entry's id is the same on both roads, for callers
// who are and who are not AI agents, and the entry is the caller's to write.
TEST_F(PlanSnapshotTest, ARequestThatNeedsNothingElseGetsTheMainThreadsPlan) {
    vault->keep(true);
    Credential readOnly = credential("cred-work-ro", "acc-work");
    readOnly.kind = "read-only";
    store->saveCredential(readOnly);
    vault->write("cred:cred-work-ro", "work-ro-token-77e1");
    updateWork([](Account& work) {
        work.policy.ai = AIAccess::readOnly;
        work.policy.approve = ApproveMode::never;
    });
    hub().sessions().set("lirm-0000beef", TerminalSession{{{"fakecli", "personal"}}, {}, {}});

    struct Case {
        const char* name;
        ExecRequest request;
        std::optional<Caller> transport;
        std::string token;
    };
    ExecRequest named = request({"status"}, elsewhere().string());
    named.accounts = {"work"};
    ExecRequest inSession = request({"status"}, elsewhere().string());
    inSession.session = "lirm-0000beef";
    const std::vector<Case> cases{
        {"bound folder", request({"api", "user", workToken}, project().string()), std::nullopt, workToken},
        {"default account", request({"status"}, elsewhere().string()), std::nullopt, test::personalToken},
        {"named account", named, std::nullopt, workToken},
        {"terminal session", inSession, std::nullopt, test::personalToken},
        {"AI caller, read-only", request({"status"}, project().string(), Caller::ai), std::nullopt,
         "work-ro-token-77e1"},
        {"AI peer claiming to be the user", request({"status"}, project().string(), Caller::user), Caller::ai,
         "work-ro-token-77e1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestContext offContext = confirmed();
        offContext.caller = c.transport;
        const std::size_t entriesBefore = store->audit(-1).size();
        const std::optional<ExecPreparation::SnapshotPlan> off = offTheMainThread(c.request, offContext);
        ASSERT_TRUE(off);
        EXPECT_EQ(store->audit(-1).size(), entriesBefore) << "the entry is written by whoever answers";
        ASSERT_TRUE(off->entry);
        EXPECT_EQ(off->entry->id, off->plan.auditId);
        EXPECT_EQ(off->entry->caller, c.transport.value_or(c.request.caller));

        RequestContext mainContext = confirmed();
        mainContext.caller = c.transport;
        const std::optional<ExecPlan> main = onTheMainThread(c.request, mainContext);
        ASSERT_TRUE(main);
        EXPECT_EQ(off->plan.env.at("FAKE_TOKEN"), c.token);
        ExecPlan same = off->plan;
        same.auditId = main->auditId;
        EXPECT_EQ(JSONValue::from(same), JSONValue::from(*main));
    }
    EXPECT_TRUE(vault->readers().empty()) << "the vault was read beyond its memory";
}

// The snapshot's road gives up before it asks, refuses or writes anything: the
// approval, the trust question, the refusal and its entry are the main thread's.
TEST_F(PlanSnapshotTest, ARequestThatNeedsTheMainThreadIsLeftToIt) {
    vault->keep(true);
    const std::string untrustedFolder = (home.path() / "src/cloned").string();
    std::filesystem::create_directories(untrustedFolder);
    test::writeFile(std::filesystem::path(untrustedFolder) / ".lirm.toml",
                    "[accounts]\nfakecli = \"work\"\n");
    store->savePlatform(
        Platform{PlatformManifest("prodcli", "Prod CLI", std::vector<std::string>{"prodcli"}, std::nullopt,
                                  "prodcli login", std::nullopt, true, {{"token", "PROD_TOKEN"}}),
                 false, test::at("2025-03-01T12:00:00Z")});
    Account prod = test::makeAccount("acc-prod", "prodcli", "prod", test::at("2025-03-05T00:00:00Z"));
    prod.configDir = (home.path() / "accounts/prod").string();
    prod.policy = Policy{ApproveMode::always, AIAccess::yes, true, {}, std::nullopt};
    saveAccount(prod);
    Account guarded = *hub().model().account("acc-personal");
    guarded.policy.aiFolders = std::vector<std::string>{project().string()};
    saveAccount(guarded);

    auto prodRequest = [&](Caller caller) {
        ExecRequest made = request({"deploy"}, elsewhere().string(), caller);
        made.binary = "prodcli";
        made.argv.front() = "prodcli";
        return made;
    };
    ExecRequest unknownAccount = request({"status"}, project().string());
    unknownAccount.accounts = {"nobody"};
    ExecRequest login = request({"login"}, project().string(), Caller::ai);
    ExecRequest empty = request({}, project().string());
    empty.argv = {""};

    struct Case {
        const char* name;
        ExecRequest request;
        std::optional<Caller> transport = std::nullopt;
        bool keeps = true;
    };
    const std::vector<Case> cases{
        {"AI caller, production account", prodRequest(Caller::ai)},
        {"AI peer claiming to be the user, production account", prodRequest(Caller::user), Caller::ai},
        {"user, account that asks before every run", prodRequest(Caller::shim)},
        {"AI caller outside the account's AI folders", request({"status"}, elsewhere().string(), Caller::ai)},
        {"AI login, which may ask", login},
        {"untrusted folder file", request({"status"}, untrustedFolder)},
        {"unknown account", unknownAccount},
        {"relative folder", request({"status"}, "src/project")},
        {"empty command", empty},
        {"secrets the vault does not keep", request({"status"}, project().string()), std::nullopt, false},
    };
    updateWork([](Account& work) { work.policy.ai = AIAccess::yes; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vault->keep(c.keeps);
        RequestContext context;
        context.caller = c.transport;
        const std::size_t entriesBefore = store->audit(-1).size();
        EXPECT_FALSE(offTheMainThread(c.request, context));
        EXPECT_EQ(store->audit(-1).size(), entriesBefore);
        EXPECT_TRUE(hub().approvals().pending().empty());
    }
    for (const std::string& line : logLines) {
        EXPECT_EQ(line.find("folder trust: asking"), std::string::npos) << line;
    }
    EXPECT_TRUE(vault->readers().empty());

    // The main thread then serves the same request as it always has.
    vault->keep(true);
    auto outcome = std::make_shared<Outcome>();
    capture(ExecPreparation::prepareExec(hub(), prodRequest(Caller::ai), {}), outcome);
    ASSERT_TRUE(test::spinUntil([&] { return hub().approvals().pending().size() == 1; }));
    EXPECT_FALSE(outcome->done);
    const std::string asked = hub().approvals().pending().front().id;
    hub().approvals().resolve(asked, false);
    EXPECT_TRUE(test::spinUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->plan);
    EXPECT_EQ(store->audit(1).front().decision, "denied");
}

// A change made on the main thread withdraws what was published inside the change
// itself, so no request read after it plans over the old state; what a request already
// holds never changes under it; the next turn of the loop publishes the new state.
TEST_F(PlanSnapshotTest, AChangeWithdrawsTheSnapshotAtOnceAndTheNextOneShowsIt) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<bool(const PlanSnapshot&)> shows;
    };
    const std::vector<Case> cases{
        {"an account's policy", [&] { updateWork([](Account& work) { work.policy.ai = AIAccess::no; }); },
         [](const PlanSnapshot& snapshot) {
             for (const Account& account : snapshot.records->accounts()) {
                 if (account.id == "acc-work") {
                     return account.policy.ai == AIAccess::no;
                 }
             }
             return false;
         }},
        {"the global binding",
         [&] {
             FolderConfig global = FolderConfig::empty();
             global.accounts["fakecli"] = "personal";
             store->saveGlobalBinding(global);
             hub().model().reload();
         },
         [](const PlanSnapshot& snapshot) { return snapshot.globalBinding.accounts.contains("fakecli"); }},
        {"a terminal session",
         [&] {
             hub().sessions().set("lirm-00c0ffee", TerminalSession{{{"fakecli", "work"}}, {}, {}});
         },
         [](const PlanSnapshot& snapshot) { return snapshot.sessions.contains("lirm-00c0ffee"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<const PlanSnapshot> before = publishedAtLast();
        ASSERT_TRUE(before);
        ASSERT_FALSE(c.shows(*before));
        c.change();
        EXPECT_FALSE(published());
        EXPECT_FALSE(c.shows(*before));
        EXPECT_TRUE(test::spinUntil([&] { return published() != nullptr; }));
        EXPECT_TRUE(c.shows(*published()));
    }
    // The main thread's own reader never waits for the loop.
    updateWork([](Account& work) { work.policy.ai = AIAccess::yes; });
    EXPECT_FALSE(published());
    const std::shared_ptr<const PlanSnapshot> now = PlanSnapshots::of(hub()).now();
    EXPECT_EQ(now, published());
}

// A kept token that is not UTF-8 (a keyring keeps bytes) makes a plan that cannot be
// written as JSON: the connection's road answers the failure at once, as the main
// thread's does, instead of leaving the helper waiting for a plan that never comes.
TEST_F(PlanSnapshotTest, APlanThatCannotBeWrittenIsAnsweredWithTheFailure) {
    vault->keep(true);
    vault->write("cred:cred-work", "tok-\xff");
    publishedAtLast();
    const std::filesystem::path support = home.path() / "support";
    std::filesystem::create_directories(support);
    const std::string token = Hashing::randomHex(32);
    test::writeFile(support / "ipc-token", token + "\n");
    RequestRouter::Serving road = RequestRouter::serving(hub());
    IPCServer server((support / "lirm.sock").string(), token, std::move(road.handler), std::move(road.options));
    server.start();

    test::RawPeer peer(support);
    peer.request(1, "exec.prepare", JSONValue::fromJSON(request({"status"}, project().string()).toJSON()));
    const JSONValue answer = peer.nextAnswer();
    EXPECT_EQ(answer["error"].value_or(JSONValue())["message"],
              JSONValue("The text is not valid UTF-8 and cannot be written as JSON."))
        << answer.compactString();
    server.stop();
}

} // namespace
} // namespace lirm
