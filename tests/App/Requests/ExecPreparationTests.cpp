/*
 * Drives ExecPreparation from a request to its plan, and from there to the reported exit code,
 * checking the audit entry left behind at each stage. A test hands a request to start(), which
 * runs the coroutine and collects its result in a shared Outcome; prepare() and plan() wrap that
 * for requests that must finish unaided, while approval tests take the pending request and answer
 * it themselves. The hub, store, vault, clock and defaults are shared fixture state, so a change
 * made in one step of a test still holds in the next. The vault notes which thread asked it, which
 * is how the tests tell main-thread work from background work.
 */
#include "App/Requests/ExecPreparation.hpp"

#include "App/Requests/ActivityWriter.hpp"
#include "App/Requests/KeptSecrets.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmIPC/IPCConnection.hpp"

#include <QThread>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lirm {
namespace {

using test::personalToken;
using test::workToken;

// The result of one request. After done is set, a filled plan means success, a filled kind means a
// ServiceError, and an error text without a kind means some other exception came through, which
// several tests rely on to show that an error was passed on unchanged.
struct Outcome {
    bool done = false;
    std::optional<ExecPlan> plan;
    std::optional<ServiceError::Kind> kind;
    std::string error;
};

// Both parameters are taken by value because a coroutine copies them into its own frame: the
// Outcome therefore outlives a test that has stopped waiting, and a late answer still has
// somewhere to go.
QCoro::Task<void> capture(QCoro::Task<ExecPlan> task, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->plan = co_await std::move(task);
    } catch (const ServiceError& error) {
        // ServiceError has its own handler, placed first, so that its kind is kept; the handler
        // below can record just the text.
        outcome->kind = error.kind();
        outcome->error = error.what();
    } catch (const std::exception& error) {
        outcome->error = error.what();
    }
    // Set last, after success and failure alike, so whoever sees done also sees the complete plan
    // or error.
    outcome->done = true;
}

// Compares whole elements, so a token that is merely part of a longer string in the list does not
// count as found.
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

class ExecPreparationTest : public test::RequestHubTest {
protected:
    // A QCoro task starts running when it is called and goes on until it first has to wait, and
    // dropping the returned task does not stop it. A plan that needs no waiting is therefore done
    // when this returns, and tests check done right after it to prove that. Otherwise the main
    // loop has to turn before the answer arrives.
    std::shared_ptr<Outcome> start(ExecRequest made, RequestContext context = {}) {
        auto outcome = std::make_shared<Outcome>();
        capture(ExecPreparation::prepareExec(hub(), std::move(made), std::move(context)), outcome);
        return outcome;
    }

    // Runs the request to its answer; it must not wait for the user.
    Outcome prepare(ExecRequest made, RequestContext context = {}) {
        auto outcome = start(std::move(made), std::move(context));
        // A request that hangs, for example on an approval nobody answers, fails here, and the
        // copy returned then has neither plan nor error.
        EXPECT_TRUE(test::spinUntil([&] { return outcome->done; }));
        return *outcome;
    }

    // For requests that must succeed. On failure the expectation prints the request's error and
    // the caller gets an empty plan, so the test reports the cause instead of failing on an empty
    // optional.
    ExecPlan plan(ExecRequest made, RequestContext context = {}) {
        Outcome outcome = prepare(std::move(made), std::move(context));
        EXPECT_TRUE(outcome.plan) << outcome.error;
        return outcome.plan.value_or(ExecPlan{});
    }

    std::optional<AuditEntry> entry(const std::string& id) { return store->auditEntry(id); }
    // Newest first: tests take front() as the entry of the request they have just made. The limit
    // of 100 is above the number of entries a test here writes.
    std::vector<AuditEntry> entries() { return store->audit(100); }

    // Changes a copy of the model's account and saves it through the fixture, leaving the model's
    // own object alone until the save. The account acc-work must exist, since the pointer is
    // dereferenced unchecked.
    void updateWork(const std::function<void(Account&)>& change) {
        Account work = *hub().model().account("acc-work");
        change(work);
        saveAccount(work);
    }

    // Asks for the one pending approval and waits for the answer of the request.
    ApprovalRequest pendingApproval() {
        // Waits for exactly one pending request, so a second approval raised by the same run would
        // fail here. It returns while the run is still suspended; the test has to approve, refuse
        // or expire the request before the outcome can be done.
        EXPECT_TRUE(test::spinUntil([&] { return hub().approvals().pending().size() == 1; }));
        return hub().approvals().pending().empty() ? ApprovalRequest{} : hub().approvals().pending().front();
    }

    // The handler is empty because no message is exchanged: the tests need a connection just for
    // its identity, and two calls give two different ones.
    std::shared_ptr<IPCConnection> connection() {
        return std::make_shared<IPCConnection>(test::unusedSocket(), "token", IPCHandler{});
    }

    // A second platform, othercli (token in OTHER_TOKEN), whose only account ops is
    // therefore its default: a "run" request gets it beside fakecli's account.
    void addOps(const std::function<void(Account&)>& change = {}) {
        store->savePlatform(Platform{
            PlatformManifest("othercli", "Other CLI", std::vector<std::string>{"othercli"}, std::nullopt,
                             std::nullopt, std::nullopt, true, {{"token", "OTHER_TOKEN"}}),
            false, test::at("2025-03-01T12:00:00Z")});
        Account ops = test::makeAccount("acc-ops", "othercli", "ops", test::at("2025-03-04T00:00:00Z"));
        ops.configDir = (home.path() / "accounts/ops").string();
        // The change is applied before the account is first saved, so the hub does not see ops
        // with its default policy in between.
        if (change) {
            change(ops);
        }
        // The vault key is "cred:" followed by the credential's id; the row in the store and the
        // item in the vault must agree on that id for the token to be found.
        store->saveCredential(credential("cred-ops", "acc-ops"));
        vault->write("cred:cred-ops", opsToken);
        // Saved last, when the platform and credential it refers to are in place. Tests read
        // othercli from the model right after this call without a reload of their own.
        saveAccount(ops);
    }

    // Makes work an account an AI agent may use read-only, with a read-only token.
    void makeWorkReadOnly(ApproveMode approve) {
        Credential readOnly = credential("cred-work-ro", "acc-work");
        readOnly.kind = "read-only";
        store->saveCredential(readOnly);
        vault->write("cred:cred-work-ro", readOnlyToken);
        updateWork([&](Account& work) {
            work.policy.ai = AIAccess::readOnly;
            work.policy.approve = approve;
        });
    }

    // The folder of full access. A read-only run is expected in the same path with "-readonly"
    // appended.
    std::string workDir() const { return (home.path() / "accounts/work").string(); }

    // A helper request's context whose confirmation, asked of that vault, has finished.
    static RequestContext confirmedBy(std::shared_ptr<const Vault> asked) {
        RequestContext context;
        context.kept = KeptSecrets::confirm(std::move(asked));
        // Waiting here means that a request given this context finds a finished confirmation, so a
        // test that expects an immediate plan does not depend on timing.
        EXPECT_TRUE(test::spinUntil([&] { return context.kept->confirmed().isFinished(); }));
        return context;
    }

    // Every vault read of the test ran off the main thread, and there was one.
    void expectReadsOffTheMainThread() const {
        const auto readers = vault->readers();
        // Without this check the loop would pass on an empty list, and a test whose vault was not
        // read at all would look like a success.
        EXPECT_FALSE(readers.empty());
        for (const std::thread::id reader : readers) {
            EXPECT_NE(reader, std::this_thread::get_id()) << "a vault read ran on the main thread";
        }
    }

    // A variable set "refs" whose WORK_TOKEN reaches work's token through a reference,
    // which planning cannot tell before it reads it.
    void addWorkReference() {
        VarSet refs = test::makeVarSet("set-refs", "refs");
        refs.upsert(Var("WORK_TOKEN", VarKind::reference, "${fakecli/work:full}"));
        store->saveVarSet(refs);
    }

    // These differ from each other and from the fixture's tokens, so finding one in an environment
    // or a mask identifies the credential it came from.
    static constexpr const char* opsToken = "ops-token-3e7b1d";
    static constexpr const char* readOnlyToken = "work-ro-token-a4c2";
};

TEST_F(ExecPreparationTest, BoundFolderGetsItsAccountsTokenAndVariablesReadOffTheMainThread) {
    const ExecPlan answer = plan(request({"api", "user"}, project().string()));

    EXPECT_EQ(answer.env.at("FAKE_TOKEN"), workToken);
    EXPECT_EQ(answer.env.at("HOME"), (home.path() / "accounts/work").string());
    EXPECT_EQ(answer.env.at("STAGE"), "dev");
    EXPECT_EQ(answer.env.at("REGION"), "eu-west");
    EXPECT_EQ(answer.accounts, std::vector<std::string>{"fakecli/work"});
    // The token is listed for masking even though this caller's output is left as it is: mask says
    // what is secret, maskOutput whether to hide it in the output. The log uses the masking too.
    EXPECT_TRUE(contains(answer.mask, workToken));
    EXPECT_FALSE(answer.maskOutput);
    EXPECT_EQ(answer.argv, (std::vector<std::string>{fakeCli().string(), "api", "user"}));
    EXPECT_TRUE(answer.unset.empty());

    const auto stored = entry(answer.auditId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->action, "run");
    EXPECT_EQ(stored->decision, "allowed");
    EXPECT_EQ(stored->caller, Caller::shim);
    EXPECT_EQ(stored->scope, "fakecli: folder");
    EXPECT_EQ(stored->credentials, std::vector<std::string>{"fakecli/work:full"});
    // The entry is stored when the plan is made, before the command has run, so the code stays
    // empty until finishExec reports one.
    EXPECT_FALSE(stored->exitCode);

    const auto readers = vault->readers();
    ASSERT_FALSE(readers.empty());
    for (const std::thread::id reader : readers) {
        EXPECT_NE(reader, std::this_thread::get_id()) << "a vault read ran on the main thread";
    }
}

// Nothing to read from the vault: the answer is there before the main loop runs again,
// so nothing went to the background pool; the plan, its entry and a failing plan's
// entry are those of any other run.
TEST_F(ExecPreparationTest, APlanWithoutSecretsIsMadeAtOnceOnTheMainThread) {
    // Removes the one secret this folder's plan would read. The account itself stays, so its
    // folder and variables are still injected.
    store->deleteCredential("cred-work");
    VarSet broken = test::makeVarSet("set-broken", "broken");
    // The template names a reference that does not exist, so planning fails without needing the
    // vault and the failure can be reached on the main thread too.
    broken.upsert(Var("BROKEN", VarKind::template_, "${nowhere}"));
    store->saveVarSet(broken);

    auto outcome = start(request({"status"}, project().string()));
    // Checked without waiting: a spin here would turn the main loop and let a background answer
    // pass as an immediate one.
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->plan) << outcome->error;
    const ExecPlan& answer = *outcome->plan;
    EXPECT_EQ(answer.env.at("HOME"), workDir());
    EXPECT_EQ(answer.env.at("STAGE"), "dev");
    EXPECT_EQ(answer.env.at("REGION"), "eu-west");
    EXPECT_FALSE(answer.env.contains("FAKE_TOKEN"));
    // The platform still has a token role, and with no credential to fill it the variable goes
    // into unset instead of env.
    EXPECT_EQ(answer.unset, std::vector<std::string>{"FAKE_TOKEN"});
    EXPECT_EQ(answer.accounts, std::vector<std::string>{"fakecli/work"});
    const auto stored = entry(answer.auditId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->decision, "allowed");
    EXPECT_EQ(stored->scope, "fakecli: folder");
    EXPECT_EQ(stored->accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_TRUE(stored->credentials.empty());

    ExecRequest failing = request({"status"}, project().string());
    failing.varsets = {"broken"};
    auto failed = start(failing);
    ASSERT_TRUE(failed->done);
    EXPECT_FALSE(failed->plan);
    EXPECT_FALSE(failed->kind) << "the planner's error reaches the caller unchanged";
    const AuditEntry refused = entries().front();
    EXPECT_EQ(refused.decision, "error");
    EXPECT_EQ(refused.detail, failed->error);
    // Covers both requests above, the successful and the failing one.
    EXPECT_TRUE(vault->readers().empty());
}

// Planning on the main thread knows beforehand what it reads; a credential reached
// through a reference is not, so that run is planned again in the background and still
// gets it, with or without the vault's memory for the rest.
TEST_F(ExecPreparationTest, AKeyNotToldBeforehandIsReadInTheBackground) {
    addWorkReference();
    // Lets the vault answer from memory. The first case still gets nothing from it, because its
    // request carries no confirmation.
    vault->keep(true);
    struct Case {
        const char* name;
        bool personalToken;
        bool confirmed;
    };
    // In the first case nothing is known to need reading, so planning starts on the main thread
    // and meets the reference there. In the second the personal token is known and held in memory,
    // but work's token is not among the announced keys, so the run must still go to the
    // background.
    for (const Case& c : {Case{"nothing told beforehand", false, false},
                          Case{"the rest kept in memory", true, true}}) {
        if (!c.personalToken) {
            store->deleteCredential("cred-personal");
        } else {
            store->saveCredential(credential("cred-personal", "acc-personal"));
        }
        // The credential was changed directly in the store, so the model has to read it again
        // before the request is planned.
        hub().model().reload();
        // This folder leads to the personal account, so work's token can enter the plan just
        // through the reference in "refs".
        ExecRequest made = request({"status"}, elsewhere().string());
        made.varsets = {"refs"};
        // The reader list grows over both cases, so each case compares with its own starting
        // count.
        const std::size_t readsBefore = vault->readers().size();
        auto outcome = start(made, c.confirmed ? confirmedBy(vault) : RequestContext{});
        ASSERT_TRUE(test::spinUntil([&] { return outcome->done; })) << c.name;
        ASSERT_TRUE(outcome->plan) << c.name << ": " << outcome->error;
        EXPECT_EQ(outcome->plan->env.at("WORK_TOKEN"), workToken) << c.name;
        EXPECT_TRUE(contains(outcome->plan->mask, workToken)) << c.name;
        // Shows that planning a second time keeps the rest of the plan: the personal token is
        // there in the case that has its credential, and missing in the other.
        EXPECT_EQ(outcome->plan->env.contains("FAKE_TOKEN"), c.personalToken) << c.name;
        EXPECT_GT(vault->readers().size(), readsBefore) << c.name;
    }
    expectReadsOffTheMainThread();
}

// With the confirmation the request started, the vault answers from memory on the main
// thread and is not read at all; the entry is masked with what it answered.
TEST_F(ExecPreparationTest, SecretsTheVaultKeepsAreTakenFromItsMemory) {
    vault->keep(true);
    auto outcome = start(request({"auth", workToken}, project().string()), confirmedBy(vault));
    // No waiting before this check, since an answer from memory has to be complete when start()
    // returns.
    ASSERT_TRUE(outcome->done);
    ASSERT_TRUE(outcome->plan) << outcome->error;
    EXPECT_EQ(outcome->plan->env.at("FAKE_TOKEN"), workToken);
    EXPECT_TRUE(contains(outcome->plan->mask, workToken));
    // The token was passed as an argument and appears as *** in the log, so values taken from
    // memory feed the masking just as values read from the vault do.
    EXPECT_EQ(entry(outcome->plan->auditId)->command, fakeCli().string() + " auth ***");
    EXPECT_EQ(entry(outcome->plan->auditId)->credentials, std::vector<std::string>{"fakecli/work:full"});
    EXPECT_TRUE(vault->readers().empty());
    // One entry, and it is this thread: the memory was asked a single time, on the main thread.
    EXPECT_EQ(vault->keptReaders(), std::vector<std::thread::id>{std::this_thread::get_id()});
}

// Whenever the memory cannot answer for this request, the vault is read off the main
// thread as without it.
TEST_F(ExecPreparationTest, WithoutAConfirmationThatHoldsSecretsAreReadInTheBackground) {
    // Holds a different token under the same key, so a plan that took its value from the wrong
    // vault would show it in FAKE_TOKEN.
    auto other = std::make_shared<test::ThreadNotingVault>(
        std::map<std::string, std::string>{{"cred:cred-work", "another-vaults-token"}});
    other->keep(true);
    vault->keep(true);
    struct Case {
        const char* name;
        std::function<RequestContext()> context;
        bool asksTheUser;
        // Whether the hub's vault is asked to answer from memory at all.
        bool memoryAsked;
    };
    // The order matters. The last case gives work a policy that asks before every run, and a case
    // placed after it would wait for an approval it does not expect.
    const std::vector<Case> cases{
        {"the vault no longer answers from memory",
         [&] {
             // Confirmed first and switched off afterwards: the confirmation looks valid, so the
             // memory is asked once, has no answer, and the request falls back to a background
             // read.
             RequestContext context = confirmedBy(vault);
             vault->keep(false);
             return context;
         },
         false, true},
        {"confirmed by another vault", [&] { return confirmedBy(other); }, false, false},
        {"the memory is older than the user's approval", [&] { return confirmedBy(vault); }, true, false},
    };
    for (const Case& c : cases) {
        // The first case leaves the memory switched off; turning it on again makes the later cases
        // fail to use it for their own reason and not for that one.
        vault->keep(true);
        const std::size_t memoryReadsBefore = vault->keptReaders().size();
        if (c.asksTheUser) {
            updateWork([](Account& work) {
                work.policy.prod = true;
                work.policy.approve = ApproveMode::always;
            });
        }
        const std::size_t readsBefore = vault->readers().size();
        // The context is built here, per case, so its confirmation is finished before the request
        // starts. In the approval case that makes it older than the user's answer.
        auto outcome = start(request({"status"}, project().string()), c.context());
        if (c.asksTheUser) {
            hub().approvals().approve(pendingApproval());
        }
        ASSERT_TRUE(test::spinUntil([&] { return outcome->done; })) << c.name;
        ASSERT_TRUE(outcome->plan) << c.name << ": " << outcome->error;
        EXPECT_EQ(outcome->plan->env.at("FAKE_TOKEN"), workToken) << c.name;
        EXPECT_GT(vault->readers().size(), readsBefore) << c.name;
        // Counts what this case added: 1 when the memory was tried and had nothing, 0 when the
        // confirmation was rejected before asking it.
        EXPECT_EQ(vault->keptReaders().size() - memoryReadsBefore, c.memoryAsked ? 1u : 0u) << c.name;
    }
    expectReadsOffTheMainThread();
    EXPECT_TRUE(other->keptReaders().empty());
}

TEST_F(ExecPreparationTest, AnUnboundFolderGetsTheDefaultAccountAndTheSimilarFolderHintFirst) {
    // Same last name as the bound project, other letter case, other place.
    const auto twin = home.path() / "alt/PROJECT";
    std::filesystem::create_directories(twin);

    const ExecPlan answer = plan(request({"status"}, twin.string()));

    EXPECT_EQ(answer.env.at("FAKE_TOKEN"), personalToken);
    EXPECT_FALSE(answer.env.contains("STAGE"));
    EXPECT_EQ(answer.accounts, std::vector<std::string>{"fakecli/personal"});
    // Fatal on purpose, since the next line indexes the list. It also shows that the hint is the
    // sole warning.
    ASSERT_EQ(answer.warnings.size(), 1u);
    EXPECT_EQ(answer.warnings[0], "This folder is not bound, so fakecli uses fakecli/personal (default). "
                                  "~/src/project picks fakecli/work. Bind this one in Lirm \u2192 Folders.");
    const auto stored = entry(answer.auditId);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->scope, "fakecli: default");
    EXPECT_FALSE(stored->detail) << "the hint is for the helper, not for the activity log";
}

TEST_F(ExecPreparationTest, AShimRequestGetsItsBinarysAccountAndTheAccountsItNames) {
    struct Case {
        std::optional<std::string> binary;
        std::vector<std::string> accounts;
        std::vector<std::string> planned;
        std::string action;
    };
    // A known binary gets the account the folder picks for its platform, an unknown one gets just
    // the accounts named in the request, and a request without a binary is planned from the
    // folder. The presence of a binary, known or not, is what turns the action from "run" into
    // "exec".
    const std::vector<Case> cases{
        {"fakecli", {}, {"fakecli/work"}, "exec"},
        // Not a binary of any platform: the first word's platform does not count.
        {"unknown-shim", {}, {}, "exec"},
        {"unknown-shim", {"fakecli/personal"}, {"fakecli/personal"}, "exec"},
        {std::nullopt, {}, {"fakecli/work"}, "run"},
    };
    for (const Case& c : cases) {
        ExecRequest made = request({"status"}, project().string());
        made.binary = c.binary;
        made.accounts = c.accounts;
        const ExecPlan answer = plan(made);
        EXPECT_EQ(answer.accounts, c.planned) << c.binary.value_or("(none)");
        // A plan that injects nothing has no stored entry, so the action is checked where an entry
        // exists.
        if (const auto stored = entry(answer.auditId)) {
            EXPECT_EQ(stored->action, c.action);
        }
    }
}

TEST_F(ExecPreparationTest, AnAICallerIsNeverLoweredAndGetsMaskedOutputWithoutWarnings) {
    struct Case {
        Caller requested;
        std::optional<Caller> transport;
    };
    // Shares its last name with the bound project, which earns other callers the similar-folder
    // hint. The empty warnings below therefore show that the hint was held back, not that there
    // was none to give.
    const auto twin = home.path() / "alt/project";
    std::filesystem::create_directories(twin);
    // AI wins from either side: claimed by the request with no transport caller, claimed by the
    // request against a transport that says user, or stated by the transport against a request
    // that says shim.
    for (const Case& c :
         {Case{Caller::ai, std::nullopt}, Case{Caller::ai, Caller::user}, Case{Caller::shim, Caller::ai}}) {
        RequestContext context;
        context.caller = c.transport;
        context.agentName = "claude";
        const ExecPlan answer = plan(request({"status"}, twin.string(), c.requested), context);

        EXPECT_TRUE(answer.maskOutput);
        EXPECT_TRUE(answer.warnings.empty());
        const auto stored = entry(answer.auditId);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->caller, Caller::ai);
        EXPECT_EQ(stored->agent, "claude");
    }
}

TEST_F(ExecPreparationTest, AnAILoginAsksOnlyWhenTheHubsOwnSettingSaysSo) {
    const auto twin = home.path() / "alt/project";
    std::filesystem::create_directories(twin);
    RequestContext context;
    context.agentName = "claude";

    defaults.setBool("approvals.askOnLogin", false);
    // plan() fails if the request waits, so this also proves that nothing was asked while the
    // setting is off.
    EXPECT_FALSE(plan(request({"login"}, twin.string(), Caller::ai), context).auditId.empty());
    EXPECT_TRUE(hub().approvals().pending().empty());

    // Changed while the hub is running; the next request must follow the new value.
    defaults.setBool("approvals.askOnLogin", true);
    auto outcome = start(request({"login"}, twin.string(), Caller::ai), context);
    const ApprovalRequest asked = pendingApproval();
    EXPECT_FALSE(outcome->done);
    // Refusing ends the suspended request, so the test does not finish with a coroutine still
    // waiting.
    hub().approvals().resolve(asked.id, false);
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
    EXPECT_FALSE(outcome->plan);
}

TEST_F(ExecPreparationTest, AProductionAccountWaitsForTheUsersApproval) {
    // The two settings act separately: approve makes the account ask before the run, and prod
    // makes the answer need the owner's confirmation, seen below as biometric.
    updateWork([](Account& work) {
        work.policy.prod = true;
        work.policy.approve = ApproveMode::always;
    });
    auto outcome = start(request({"deploy"}, project().string()));

    const ApprovalRequest asked = pendingApproval();
    EXPECT_FALSE(outcome->done);
    EXPECT_EQ(asked.title, "Approve this command?");
    EXPECT_EQ(asked.reason, "fakecli/work asks before every run.");
    EXPECT_EQ(asked.accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_TRUE(asked.biometric);
    EXPECT_EQ(asked.cwd, project().string());
    EXPECT_TRUE(vault->readers().empty()) << "nothing is read before the user approves";

    // Approving a biometric request goes through ownerAuth, which is why exactly one reason is
    // recorded there afterwards.
    hub().approvals().approve(asked);
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->plan) << outcome->error;
    EXPECT_EQ(outcome->plan->env.at("FAKE_TOKEN"), workToken);
    EXPECT_EQ(ownerAuth->reasons().size(), 1u);
    EXPECT_EQ(entry(outcome->plan->auditId)->decision, "approved");
}

TEST_F(ExecPreparationTest, ARefusedOrUnansweredApprovalIsDenied) {
    updateWork([](Account& work) {
        work.policy.prod = true;
        work.policy.approve = ApproveMode::always;
    });
    // The first refuses outright. The second answers nothing and moves the test clock 300 seconds
    // forward, by which time the request has expired. Both must end in the same error and the same
    // kind of entry.
    const std::vector<std::function<void(const ApprovalRequest&)>> refusals{
        [&](const ApprovalRequest& asked) { hub().approvals().resolve(asked.id, false); },
        [&](const ApprovalRequest&) { clock->advance(std::chrono::seconds(300)); },
    };
    for (const auto& refuse : refusals) {
        // Taken per round, because a denied request reads the vault as well: its command can be
        // masked in the log just with the account's token at hand.
        const std::size_t readsBefore = vault->readers().size();
        auto outcome = start(request({"deploy", "--token", workToken}, project().string()));
        const ApprovalRequest asked = pendingApproval();
        EXPECT_EQ(asked.command, fakeCli().string() + " deploy --token " + workToken)
            << "the sheet shows the command as typed";
        EXPECT_EQ(vault->readers().size(), readsBefore) << "nothing is read while the user decides";
        refuse(asked);
        ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));

        EXPECT_EQ(outcome->kind, ServiceError::Kind::denied);
        EXPECT_EQ(outcome->error, "Not approved by the user.");
        ASSERT_TRUE(test::spinUntil([&] { return !entries().empty(); }));
        const AuditEntry denied = entries().front();
        EXPECT_EQ(denied.decision, "denied");
        EXPECT_EQ(denied.detail, "Not approved");
        EXPECT_EQ(denied.accounts, std::vector<std::string>{"fakecli/work"});
        EXPECT_EQ(denied.command, fakeCli().string() + " deploy --token ***")
            << "the log never holds the account's token in the clear";
        // The reads made for masking a denied command follow the same rule as those for a plan and
        // stay off the main thread.
        for (const std::thread::id reader : vault->readers()) {
            EXPECT_NE(reader, std::this_thread::get_id()) << "a vault read ran on the main thread";
        }
    }
}

TEST_F(ExecPreparationTest, AnAICallerOutsideTheAccountsAIFoldersIsDenied) {
    // Allows AI use in the other folder alone, while the request below comes from the bound
    // project, so the folder check is what refuses it.
    updateWork(
        [&](Account& work) { work.policy.aiFolders = std::vector<std::string>{elsewhere().string()}; });
    const Outcome outcome = prepare(request({"status", workToken}, project().string(), Caller::ai));

    EXPECT_EQ(outcome.kind, ServiceError::Kind::denied);
    EXPECT_EQ(outcome.error, "AI agents may use fakecli/work only in: ~/src/other");
    const AuditEntry denied = entries().front();
    EXPECT_EQ(denied.caller, Caller::ai);
    EXPECT_EQ(denied.decision, "denied");
    EXPECT_EQ(denied.detail, outcome.error);
    // The request is refused before it gets a plan, yet the token typed into the command is still
    // masked in its entry.
    EXPECT_EQ(denied.command, fakeCli().string() + " status ***");
}

TEST_F(ExecPreparationTest, AccountsReachedThroughVariableReferencesGetTheSameChecks) {
    VarSet refs = test::makeVarSet("set-refs", "refs");
    refs.upsert(Var("WORK_TOKEN", VarKind::reference, "${fakecli/work:full}"));
    store->saveVarSet(refs);

    // AI folders: the command runs on the personal account, but its variable reaches work.
    updateWork([&](Account& work) { work.policy.aiFolders = std::vector<std::string>{project().string()}; });
    ExecRequest fromElsewhere = request({"status"}, elsewhere().string(), Caller::ai);
    fromElsewhere.varsets = {"refs"};
    const Outcome outside = prepare(fromElsewhere);
    EXPECT_EQ(outside.kind, ServiceError::Kind::denied);
    EXPECT_EQ(outside.error, "AI agents may use fakecli/work only in: ~/src/project");
    // The entry names the account the folder picked and then the one reached through the variable,
    // although the refusal concerns the second alone.
    EXPECT_EQ(entries().front().accounts, (std::vector<std::string>{"fakecli/personal", "fakecli/work"}));

    // Production approval: asked for the referenced account, then the reference works.
    updateWork([](Account& work) {
        work.policy.aiFolders.reset();
        work.policy.prod = true;
        work.policy.approve = ApproveMode::always;
    });
    // Same folder and same variable set with another caller, so the difference in outcome comes
    // from the caller and the changed policy.
    ExecRequest byUser = fromElsewhere;
    byUser.caller = Caller::user;
    auto outcome = start(byUser);
    const ApprovalRequest asked = pendingApproval();
    EXPECT_EQ(asked.accounts, (std::vector<std::string>{"fakecli/personal", "fakecli/work"}));
    EXPECT_EQ(asked.reason, "fakecli/work asks before every run.");
    hub().approvals().approve(asked);
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->plan) << outcome->error;
    EXPECT_EQ(outcome->plan->env.at("WORK_TOKEN"), workToken);
    EXPECT_EQ(outcome->plan->env.at("FAKE_TOKEN"), personalToken);
    EXPECT_TRUE(contains(outcome->plan->accounts, "fakecli/work"));

    // The AI caller inside the folders: allowed, and the reference resolves.
    updateWork([](Account& work) {
        work.policy.prod = false;
        work.policy.approve = ApproveMode::risky;
    });
    const ExecPlan allowed = plan(fromElsewhere);
    EXPECT_EQ(allowed.env.at("WORK_TOKEN"), workToken);
}

TEST_F(ExecPreparationTest, StoredCommandLinesAreMaskedAlsoWhenInjectionFails) {
    const ExecPlan answer = plan(request({"auth", "--with-token", workToken}, project().string()));
    EXPECT_EQ(answer.argv.back(), workToken) << "the command itself runs unchanged";
    EXPECT_EQ(entry(answer.auditId)->command, fakeCli().string() + " auth --with-token ***");

    // A secret variable without its vault item fails after the account's token was read.
    VarSet broken = test::makeVarSet("set-broken", "broken");
    broken.upsert(Var("MISSING", VarKind::secret));
    store->saveVarSet(broken);
    // The hub has already answered a request in this test, so its model must be reloaded to know
    // the new set.
    hub().model().reload();
    ExecRequest failing = request({"auth", "--with-token", workToken}, project().string());
    failing.varsets = {"broken"};
    const Outcome outcome = prepare(failing);
    EXPECT_FALSE(outcome.plan);
    EXPECT_FALSE(outcome.kind) << "the injector's error reaches the caller unchanged";
    const AuditEntry failed = entries().front();
    EXPECT_EQ(failed.decision, "error");
    EXPECT_EQ(failed.detail, outcome.error);
    // By the time the injection fails the account's token has been read, and the error entry has
    // to use it for masking even though no plan came of it.
    EXPECT_EQ(failed.command, fakeCli().string() + " auth --with-token ***");
}

TEST_F(ExecPreparationTest, BadRequestsAreInvalidAndLeaveNoEntry) {
    struct Case {
        std::vector<std::string> argv;
        std::string cwd;
        std::string error;
    };
    const std::string absolute = project().string();
    // The argument list is set directly on the request, so empty lists and empty words arrive
    // exactly as written. A path beginning with "~" counts as relative: it is refused, not
    // expanded.
    for (const Case& c :
         {Case{{}, absolute, "Empty command."}, Case{{""}, absolute, "Empty command."},
          Case{{"fakecli"}, "src/project", "The working folder must be an absolute path."},
          Case{{"fakecli"}, "", "The working folder must be an absolute path."},
          Case{{"fakecli"}, "~/src/project", "The working folder must be an absolute path."}}) {
        ExecRequest bad;
        bad.argv = c.argv;
        bad.cwd = c.cwd;
        const Outcome outcome = prepare(bad);
        EXPECT_EQ(outcome.kind, ServiceError::Kind::invalid) << c.cwd;
        EXPECT_EQ(outcome.error, c.error);
    }
    ExecRequest unknown = request({"status"}, absolute);
    // An account nobody has, with a credential kind attached. The error repeats the whole text as
    // given, suffix included.
    unknown.accounts = {"nobody:read-only"};
    const Outcome notFound = prepare(unknown);
    EXPECT_EQ(notFound.kind, ServiceError::Kind::notFound);
    EXPECT_EQ(notFound.error, "Not found: account nobody:read-only");
    // Holds for all the requests above together: an invalid request and one naming an unknown
    // account are turned away before anything is logged.
    EXPECT_TRUE(entries().empty());
}

// Leaving the name out of env is not enough, since a FAKE_TOKEN already in the caller's
// environment would remain. Listing it in unset tells the receiver to remove it.
TEST_F(ExecPreparationTest, ASecretRoleThePlanDoesNotSetIsUnset) {
    store->deleteCredential("cred-personal");
    const ExecPlan answer = plan(request({"status"}, elsewhere().string()));
    EXPECT_FALSE(answer.env.contains("FAKE_TOKEN"));
    EXPECT_EQ(answer.unset, std::vector<std::string>{"FAKE_TOKEN"});
}

TEST_F(ExecPreparationTest, FinishingWritesTheExitCodeOnceAndOnlyFromTheIssuingConnection) {
    const auto mine = connection();
    const auto other = connection();
    RequestContext context;
    context.connection = mine;
    RequestContext stranger;
    stranger.connection = other;
    const ExecPlan answer = plan(request({"status"}, project().string()), context);

    // The stranger tries first, so the test also shows that a rejected report does not use up the
    // one report the entry allows: the 9 is dropped and the 3 from the issuing connection is still
    // accepted.
    EXPECT_THROW(ExecPreparation::finishExec(hub(), {answer.auditId, 9}, stranger), ServiceError);
    EXPECT_FALSE(entry(answer.auditId)->exitCode);

    ExecPreparation::finishExec(hub(), {answer.auditId, 3}, context);
    EXPECT_EQ(entry(answer.auditId)->exitCode, 3);
    // The code has to reach the model's copy as well as the store, since the two are read
    // separately.
    EXPECT_EQ(hub().model().audit().front().exitCode, 3);

    // Written out instead of using EXPECT_THROW because the error's kind matters: once reported,
    // the entry counts as not found for a further report.
    try {
        ExecPreparation::finishExec(hub(), {answer.auditId, 4}, context);
        ADD_FAILURE() << "a second report was accepted";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
    }
    EXPECT_EQ(entry(answer.auditId)->exitCode, 3);

    // Inside the application (no connection): once per entry as well.
    const ExecPlan inApp = plan(request({"status"}, project().string()));
    ExecPreparation::finishExec(hub(), {inApp.auditId, 0}, {});
    EXPECT_THROW(ExecPreparation::finishExec(hub(), {inApp.auditId, 1}, {}), ServiceError);
    // Zero is a real exit code here, different from an empty one, and the rejected 1 must not
    // replace it.
    EXPECT_EQ(entry(inApp.auditId)->exitCode, 0);
}

// The entries of runs reach the database by themselves, off the main thread, and an
// exit code reported while its entry may still wait to be written is kept.
TEST_F(ExecPreparationTest, RunEntriesReachTheDatabaseWithTheirExitCodes) {
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
        const ExecPlan answer = plan(request({"status"}, project().string()));
        ids.push_back(answer.auditId);
        // Half of the runs report and half do not: run 0 stores code 0, run 1 stores none, run 2
        // stores 2. A code written to the wrong row, or a row written without its code, would show
        // up in the check below.
        if (i % 2 == 0) {
            ExecPreparation::finishExec(hub(), {answer.auditId, i}, {});
        }
    }
    EXPECT_EQ(hub().model().audit().front().id, ids.back());
    // A second store opened on the same file sees just what has reached the database, while the
    // hub's own store also answers for entries still waiting in its queue.
    Store file = Store::init((home.path() / "lirm.sqlite").string());
    auto stored = [&] {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::optional<AuditEntry> found = file.auditEntry(ids[i]);
            if (!found ||
                found->exitCode != (i % 2 == 0 ? std::optional<int>(static_cast<int>(i)) : std::nullopt)) {
                return false;
            }
        }
        return true;
    };
    // The writes happen in the background, so the check is repeated until the 40 rows are there
    // with the expected codes.
    EXPECT_TRUE(test::spinUntil(stored));
}

// The run's entry and then its exit code wait in the queue (an entry queued by hand
// keeps the writer asleep, as a writer busy with the disk would be): the model shows the
// code at once, and a quit right then writes both, as one row with the code.
TEST_F(ExecPreparationTest, AnExitCodeQueuedBehindItsStillQueuedEntrySurvivesAQuit) {
    hub(); // its first read of the log would write the queue
    AuditEntry held;
    held.id = "held";
    held.time = std::chrono::system_clock::now();
    held.action = "exec";
    store->queueAudit(held);
    RequestContext context;
    context.connection = connection();
    const ExecPlan answer = plan(request({"status"}, project().string()), context);
    ExecPreparation::finishExec(hub(), {answer.auditId, 5}, context);

    // Fatal, because the next line dereferences the pointer.
    ASSERT_NE(hub().model().auditEntry(answer.auditId), nullptr);
    EXPECT_EQ(hub().model().auditEntry(answer.auditId)->exitCode, 5);
    // The store already answers with the code although the file has no row yet, as the check on a
    // freshly opened store below shows.
    EXPECT_EQ(entry(answer.auditId)->exitCode, 5);
    const std::filesystem::path file = home.path() / "lirm.sqlite";
    ASSERT_FALSE(Store::init(file.string()).auditEntry(answer.auditId)) << "the entry was meant to wait";

    // Plays the quit: when the delete returns, the queue must be in the database. The rest of the
    // test works on the file and no longer touches the hub.
    delete &ActivityWriter::of(hub());
    Store reopened = Store::init(file.string());
    EXPECT_EQ(reopened.auditEntry(answer.auditId)->exitCode, 5);
    // Exactly two rows in the order they were queued. An exit code written as a row of its own
    // would appear here as a third id.
    EXPECT_EQ(test::RawDatabase(file).column("SELECT id FROM audit ORDER BY seq"), "held," + answer.auditId);
}

// Once a write of the log has failed, the model may show an entry the database never
// got: until the model has read the log back, an exit code for it is not taken from the
// model's copy (which would put the entry back).
TEST_F(ExecPreparationTest, AnExitCodeForAnEntryTheDatabaseLostChangesNothing) {
    // With no secret to read, the plan is made on the spot, so the main loop need not turn between
    // the request and the report.
    store->deleteCredential("cred-work");
    hub();
    // Pulls the table away under the running hub, so the background write of the entry fails while
    // the model goes on showing it.
    test::RawDatabase(home.path() / "lirm.sqlite").exec("DROP TABLE audit");
    auto outcome = start(request({"status"}, project().string()));
    ASSERT_TRUE(outcome->done) << "no main loop turn may read the log back before the report";
    ASSERT_TRUE(outcome->plan) << outcome->error;
    const std::string id = outcome->plan->auditId;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps instead of using spinUntil, which would turn the main loop and let the model read the
    // log back, removing the very state being tested. The failure count is raised by the writer in
    // the background, and the deadline keeps a missing failure from hanging the test.
    while (store->auditFailures() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(store->auditFailures(), 1u);
    ASSERT_NE(hub().model().auditEntry(id), nullptr);

    // The report is accepted without an exception but has no effect: neither the model's copy nor
    // the writer may hold the entry with a code afterwards.
    ExecPreparation::finishExec(hub(), {id, 1}, {});
    EXPECT_FALSE(hub().model().auditEntry(id)->exitCode);
    EXPECT_FALSE(ActivityWriter::of(hub()).entry(id));
}

TEST_F(ExecPreparationTest, APlanThatInjectsNothingHasAnUnstoredIdThatFinishesQuietly) {
    // No account and no variable anywhere.
    store->saveVarSet(test::makeVarSet("set-common", "common"));
    for (const Account& account : store->accounts()) {
        store->deleteAccount(account.id);
    }
    RequestContext context;
    context.connection = connection();
    const ExecPlan answer = plan(request({"status"}, elsewhere().string()), context);

    // The plan carries an id even with no entry behind it, so the receiver can report its exit
    // code in the same way for any plan.
    EXPECT_FALSE(answer.auditId.empty());
    EXPECT_FALSE(entry(answer.auditId));
    EXPECT_NO_THROW(ExecPreparation::finishExec(hub(), {answer.auditId, 0}, context));
    EXPECT_TRUE(entries().empty());
}

TEST_F(ExecPreparationTest, AnAIRunOnAReadOnlyAccountGetsItsFullTokenOnlyWhenTheUserApproves) {
    RequestContext context;
    context.agentName = "claude";

    // No approval needed: the read-only token and the read-only folder.
    makeWorkReadOnly(ApproveMode::never);
    const ExecPlan restricted = plan(request({"status"}, project().string(), Caller::ai), context);
    EXPECT_EQ(restricted.env.at("FAKE_TOKEN"), readOnlyToken);
    EXPECT_EQ(restricted.env.at("HOME"), workDir() + "-readonly");
    EXPECT_EQ(entry(restricted.auditId)->credentials, std::vector<std::string>{"fakecli/work:read-only"});

    // The account's own policy asks: the sheet says what approving gives.
    updateWork([](Account& work) { work.policy.approve = ApproveMode::always; });
    auto outcome = start(request({"deploy"}, project().string(), Caller::ai), context);
    const ApprovalRequest asked = pendingApproval();
    EXPECT_EQ(asked.fullAccess, std::vector<std::string>{"fakecli/work"});
    EXPECT_EQ(asked.reason,
              "fakecli/work asks before every AI run.\n"
              "Approving gives the agent full access to fakecli/work, whose AI access is read-only.");
    hub().approvals().approve(asked);
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->plan) << outcome->error;
    // The user's approval lifts the restriction for this run: the full token and the ordinary
    // folder replace the read-only pair.
    EXPECT_EQ(outcome->plan->env.at("FAKE_TOKEN"), workToken);
    EXPECT_EQ(outcome->plan->env.at("HOME"), workDir());

    // The auto-approve mode lets it run, read-only.
    hub().approvals().setAutoApprove(AutoApprove::session());
    const ExecPlan automatic = plan(request({"deploy"}, project().string(), Caller::ai), context);
    EXPECT_EQ(automatic.env.at("FAKE_TOKEN"), readOnlyToken);
    EXPECT_EQ(automatic.env.at("HOME"), workDir() + "-readonly");
    EXPECT_EQ(entry(automatic.auditId)->decision, "approved");
}

TEST_F(ExecPreparationTest, AnApprovalAskedForAnotherAccountLiftsNoRestriction) {
    makeWorkReadOnly(ApproveMode::never);
    // Just ops asks. Work needs no approval but is read-only for agents, so the two rules meet in
    // a single request.
    addOps([](Account& ops) { ops.policy.approve = ApproveMode::always; });

    auto outcome = start(request({"deploy"}, project().string(), Caller::ai));
    const ApprovalRequest asked = pendingApproval();
    EXPECT_EQ(asked.accounts, (std::vector<std::string>{"fakecli/work", "othercli/ops"}));
    EXPECT_EQ(asked.reason, "othercli/ops asks before every AI run.");
    // The sheet offers no full access, so the user's yes covers the run of the command and not
    // work's restriction.
    EXPECT_TRUE(asked.fullAccess.empty());
    hub().approvals().approve(asked);
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
    ASSERT_TRUE(outcome->plan) << outcome->error;
    EXPECT_EQ(outcome->plan->env.at("OTHER_TOKEN"), opsToken);
    EXPECT_EQ(outcome->plan->env.at("FAKE_TOKEN"), readOnlyToken);
    // The full token is missing from the mask as well as from the environment, so it did not enter
    // the plan at all.
    EXPECT_FALSE(contains(outcome->plan->mask, workToken));
}

TEST_F(ExecPreparationTest, TwoApprovingAccountsAskOnceWithBothReasons) {
    updateWork([](Account& work) { work.policy.approve = ApproveMode::always; });
    addOps([](Account& ops) {
        ops.policy.approve = ApproveMode::always;
        ops.policy.prod = true;
    });
    auto outcome = start(request({"deploy"}, project().string(), Caller::ai));
    const ApprovalRequest asked = pendingApproval();
    EXPECT_EQ(asked.title, "An AI agent wants to run a command");
    // One sheet carries both reasons, one per line, in the order of the planned accounts.
    EXPECT_EQ(asked.reason, "fakecli/work asks before every AI run.\nothercli/ops asks before every AI run.");
    EXPECT_TRUE(asked.biometric) << "one production account makes the whole request need the owner";
    hub().approvals().resolve(asked.id, false);
    ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, "Not approved by the user.");
}

TEST_F(ExecPreparationTest, ADenialAfterAnApprovingAccountWinsWithoutAskingTheUser) {
    updateWork([](Account& work) { work.policy.approve = ApproveMode::always; });
    addOps([](Account& ops) { ops.policy.ai = AIAccess::no; });
    // Counts approvals as they are raised. An empty pending list alone would not reveal a request
    // that was shown and then withdrawn when the denial was found.
    int asked = 0;
    hub().approvals().onNew = [&] { ++asked; };

    // The command contains the token of ops, the account that refuses. The entry must mask it even
    // though the request is denied on that account's behalf.
    const Outcome outcome = prepare(request({"deploy", "--token", opsToken}, project().string(), Caller::ai));
    EXPECT_EQ(outcome.kind, ServiceError::Kind::denied);
    EXPECT_EQ(outcome.error, "othercli/ops does not allow AI use.");
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(hub().approvals().pending().empty());
    const AuditEntry denied = entries().front();
    EXPECT_EQ(denied.decision, "denied");
    EXPECT_EQ(denied.detail, outcome.error);
    EXPECT_EQ(denied.accounts, (std::vector<std::string>{"fakecli/work", "othercli/ops"}));
    EXPECT_EQ(denied.command, fakeCli().string() + " deploy --token ***");
}

TEST_F(ExecPreparationTest, ThePlatformsArgumentsComeRightAfterTheProgram) {
    // Taken before othercli is added, while the fixture's platform is the first in the list.
    Platform fakecli = store->platforms().front();
    fakecli.manifest.isolation = Isolation{IsolationMethod::flag, std::nullopt, std::nullopt, "--config-dir"};
    store->savePlatform(fakecli);
    // Another platform's arguments are not the command's.
    addOps([](Account&) {});
    Platform other = *hub().model().platform("othercli");
    // Gives othercli a flag of its own. Its account takes part in the plan, so a "--profile" in
    // the argument list would mean that arguments were collected from every planned account.
    other.manifest.isolation = Isolation{IsolationMethod::flag, std::nullopt, std::nullopt, "--profile"};
    store->savePlatform(other);
    hub().model().reload();

    const ExecPlan answer = plan(request({"api", "user"}, project().string()));
    // The isolation flag and work's folder go between the program and the typed words, so the flag
    // stands before the subcommand "api".
    EXPECT_EQ(answer.argv,
              (std::vector<std::string>{fakeCli().string(), "--config-dir", workDir(), "api", "user"}));
    EXPECT_EQ(answer.accounts, (std::vector<std::string>{"fakecli/work", "othercli/ops"}));
}

TEST_F(ExecPreparationTest, StoredCommandLinesAndDetailsAreCappedAfterMasking) {
    // The token straddles the cut: masked first, it leaves no piece of itself.
    const std::string prefix = Shell::commandLine({fakeCli().string(), "deploy"}) + " ";
    // Places the token 8 bytes before the limit. With limit L and prefix P the filler has L - P -
    // 8 bytes, so the token starts at L - 8, and a cut made before masking would leave its first 8
    // bytes, "work-tok". Masked first, "***" ends at L - 5, which leaves room for the 3-byte
    // ellipsis.
    const std::string filler(ExecPreparation::entryTextLimit - prefix.size() - 8, 'x');
    const ExecPlan answer =
        plan(request({"deploy", filler + workToken + std::string(20'000'000, 'y')}, project().string()));
    const std::string command = entry(answer.auditId)->command.value();
    EXPECT_LE(command.size(), ExecPreparation::entryTextLimit);
    EXPECT_TRUE(command.ends_with("\u2026"));
    EXPECT_EQ(command.find("work-tok"), std::string::npos);
    EXPECT_NE(command.find(filler + "***"), std::string::npos);

    // Two-byte letters: whichever byte the limit falls on, no letter is cut in two.
    for (const std::string lead : {"", "a"}) {
        std::string accents = lead;
        for (int i = 0; i < 5000; ++i) {
            accents += "\u00e9";
        }
        const std::string stored =
            entry(plan(request({accents}, project().string())).auditId)->command.value();
        EXPECT_LE(stored.size(), ExecPreparation::entryTextLimit);
        EXPECT_TRUE(Unicode::isValidUTF8(stored)) << "lead \"" << lead << "\"";
        EXPECT_TRUE(stored.ends_with("\u2026"));
    }

    // An error's description is capped the same way.
    VarSet broken = test::makeVarSet("set-long", "long");
    // The unknown name is repeated in the error text, so a name of 100,000 letters makes a
    // description well beyond the limit.
    broken.upsert(Var("LONG", VarKind::template_, "${" + std::string(100'000, 'n') + "}"));
    store->saveVarSet(broken);
    hub().model().reload();
    ExecRequest failing = request({"status"}, project().string());
    failing.varsets = {"long"};
    EXPECT_FALSE(prepare(failing).plan);
    const AuditEntry failed = entries().front();
    EXPECT_EQ(failed.decision, "error");
    EXPECT_LE(failed.detail.value().size(), ExecPreparation::entryTextLimit);
    // The start of the message survives the cut, so the entry still tells what went wrong.
    EXPECT_TRUE(failed.detail->starts_with("Unknown reference ${nnn"));
    EXPECT_TRUE(failed.detail->ends_with("\u2026"));
}

TEST_F(ExecPreparationTest, ATemporaryStoreIsNamedInTheWarningsOfEveryButAnAICaller) {
    // The support folder cannot be made under a file, so the hub falls back to memory.
    test::writeFile(home.path() / "blocked", "not a folder\n");
    // "blocked" is a file, so no folder can be created beneath it and the database cannot be
    // opened there.
    home.env().set("LIRM_HOME", (home.path() / "blocked/support").string());
    // A second hub beside the fixture's, sharing its vault, defaults, owner check and clock. The
    // fixture's own hub keeps its real database, which the last check compares against.
    AppServices::Options options;
    options.vault = vault;
    options.defaults = &defaults;
    options.ownerAuth = ownerAuth;
    options.clock = clock;
    options.log = [](std::string_view, std::string_view) {};
    AppServices fallback(std::move(options));
    fallback.model().reload();
    ASSERT_TRUE(fallback.model().storeIsTemporary());

    for (const Caller caller : {Caller::shim, Caller::ai}) {
        auto outcome = std::make_shared<Outcome>();
        // Calls capture() directly because start() is tied to the fixture's hub.
        capture(ExecPreparation::prepareExec(fallback, request({"status"}, project().string(), caller), {}),
                outcome);
        ASSERT_TRUE(test::spinUntil([&] { return outcome->done; }));
        ASSERT_TRUE(outcome->plan) << outcome->error;
        // The accounts live in the database that could not be opened, so the temporary store has
        // none to take a token from, even though the shared vault still holds it.
        EXPECT_FALSE(outcome->plan->env.contains("FAKE_TOKEN"));
        if (caller == Caller::ai) {
            EXPECT_TRUE(outcome->plan->warnings.empty());
        } else {
            // Fatal, since front() on an empty list is undefined.
            ASSERT_FALSE(outcome->plan->warnings.empty());
            EXPECT_EQ(outcome->plan->warnings.front(),
                      "Lirm is using a temporary store (the database could not be opened); no saved accounts "
                      "apply.");
        }
    }
    // The hub over a real database says nothing of the kind.
    EXPECT_FALSE(hub().model().storeIsTemporary());
}

} // namespace
} // namespace lirm
