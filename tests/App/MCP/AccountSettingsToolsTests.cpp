/*
 * Tests the two tools through which an agent changes an account's settings or asks the user for a
 * token. Each test sets up accounts in the store, runs a tool with JSON arguments, and lets a
 * scripted user answer the approvals or the prompt that the tool raises. It then compares four
 * things: the outcome the agent gets, the questions the user saw, what the store and vault hold,
 * and which audit entries were written. The common rule is that a refused, cancelled or invalid
 * request leaves the account as it was, and that loosening a policy needs the user while
 * tightening it does not.
 */
#include "App/MCP/AccountSettingsTools.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/MCP/ToolHubTestSupport.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"
#include "TestSupport/FakeLoginPATH.hpp"

#include <QTimer>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;

// How the user answers one approval: as the fixture does, or through the approve
// button, which asks for the device owner first.
enum class Step { approve, deny, timeOut, ownerApprove };

// Puts a scripted user behind the approvals: each request is recorded in asked and answered by the
// next entry of steps. update() and requestToken() connect that user first and then run the tool
// to its end, so a test sees the finished outcome.
class AccountSettingsToolsTest : public ToolHubTest {
protected:
    // A check that finds a login at the first try, so no verification waits for the
    // retry pause of the (manual) login clock.
    AccountSettingsToolsTest() {
        // The platform behind the accounts used here. Its role "token" goes with the variable
        // FAKE_TOKEN, which is why a prompt for that role shows the variable, while a prompt for
        // "key", which has none, shows the role itself.
        store->savePlatform(
            Platform{PlatformManifest("fakecli", "Fake CLI", std::vector<std::string>{"fakecli"},
                                      std::nullopt, "fakecli login", "echo 'Logged in as bot@example.com'",
                                      true, {{"token", "FAKE_TOKEN"}}),
                     false, at("2025-03-01T12:00:00Z")});
    }

    // work starts guarded in every way the loosening test looks at.
    void guardWork() {
        // The policy is written straight to the store and not through the tool, so no approval is
        // asked and no account.update entry appears for it.
        Account work = stored("acc-work");
        work.policy = Policy{ApproveMode::risky,
                             AIAccess::readOnly,
                             true,
                             {"rm -rf", "drop"},
                             std::vector<std::string>{"/srv/a", "/srv/b"}};
        store->saveAccount(work);
        hub().model().reload();
    }

    ToolOutcome update(const std::string& json) {
        answerBySteps();
        return run(AccountSettingsTools::toolAccountUpdate(hub(), args(json), agent()));
    }
    ToolOutcome requestToken(const std::string& json) {
        answerBySteps();
        return run(AccountSettingsTools::toolTokenRequest(hub(), args(json), agent()));
    }

    Account stored(const std::string& id) {
        // Reads the store, not the hub's model, so a test sees what was really saved. An unknown
        // id records a failure and returns an empty account, and the test goes on.
        for (const Account& account : store->accounts()) {
            if (account.id == id) {
                return account;
            }
        }
        ADD_FAILURE() << "no account " << id;
        return {};
    }

    std::vector<Credential> credentialsOf(const std::string& accountId) {
        std::vector<Credential> found;
        for (const Credential& credential : store->credentials()) {
            if (credential.accountId == accountId) {
                found.push_back(credential);
            }
        }
        return found;
    }

    // Answers in order; approve once they run out.
    std::deque<Step> steps;
    std::vector<ApprovalRequest> asked;

    void answerBySteps() {
        // The zero timer puts the answer off until the event loop runs again, so the hub has
        // finished announcing the request before it is resolved.
        hub().approvals().onNew = [this] { QTimer::singleShot(0, [this] { answer(); }); };
    }

private:
    void answer() {
        const auto& pending = hub().approvals().pending();
        if (pending.empty()) {
            return;
        }
        // A copy, because resolving the request takes it out of the list that pending refers to.
        const ApprovalRequest request = pending.back();
        asked.push_back(request);
        const Step step = steps.empty() ? Step::approve : steps.front();
        if (!steps.empty()) {
            steps.pop_front();
        }
        switch (step) {
        case Step::approve:
            hub().approvals().resolve(request.id, true);
            break;
        case Step::deny:
            hub().approvals().resolve(request.id, false);
            break;
        case Step::timeOut:
            // Nothing resolves the request here. The test clock jumps ahead, and the request ends
            // by its own time limit.
            clock->advance(std::chrono::seconds(301));
            break;
        case Step::ownerApprove:
            // The fake answers at once; a failed check leaves the request waiting.
            hub().approvals().approve(request);
            // When the owner check passes, the request is already gone. When it fails, the request
            // is still open, and moving the clock ends it like any other that nobody answers.
            if (!hub().approvals().pending().empty()) {
                clock->advance(std::chrono::seconds(301));
            }
            break;
        }
    }
};

TEST_F(AccountSettingsToolsTest, OnlyChangesThatGiveAgentsMorePowerAsk) {
    struct Case {
        const char* name;
        const char* arguments;
        bool asks;
    };
    // The direction counts, measured against guardWork(): fewer approvals, more AI access,
    // production off, a risky pattern gone or an added folder need the user, and the opposite does
    // not. An empty folder list means no limit, so emptying it loosens. The order of the patterns
    // does not matter: the same two the other way round, with truncate added, ask nothing.
    const std::vector<Case> cases{
        {"approve risky to never", R"("approve": "never")", true},
        {"approve risky to always", R"("approve": " always ")", false},
        {"ai read-only to yes", R"("ai": "yes")", true},
        {"ai read-only to no", R"("ai": "no")", false},
        {"prod off", R"("prod": "no")", true},
        {"prod stays on", R"("prod": true)", false},
        {"risky patterns kept and added", R"("risky": ["drop", "rm -rf", "truncate"])", false},
        {"a risky pattern dropped", R"("risky": ["rm -rf"])", true},
        {"ai folders emptied", R"("ai_folders": [])", true},
        {"an ai folder added", R"("ai_folders": ["/srv/a", "/srv/b", "/srv/c"])", true},
        {"an ai folder removed", R"("ai_folders": "/srv/a")", false},
        {"nothing but the account", "", false},
    };
    guardWork();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        const std::string extra = std::string(c.arguments).empty() ? "" : std::string(", ") + c.arguments;
        const ToolOutcome outcome = update(R"({"account": "work")" + extra + "}");
        ASSERT_TRUE(outcome.value) << outcome.error;
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            EXPECT_EQ(asked[0].title, "Loosen the policy of fakecli/work");
            EXPECT_TRUE(asked[0].biometric);
            EXPECT_EQ(asked[0].caller, Caller::ai);
            EXPECT_EQ(asked[0].accounts, std::vector<std::string>{"fakecli/work"});
        }
        // Approved changes and harmless ones were both saved, so the next case needs the starting
        // policy again.
        guardWork();
    }
    EXPECT_TRUE(entries("approval").empty());
}

TEST_F(AccountSettingsToolsTest, TheLooseningRequestNamesTheNewPolicyAndSavesItOnceApproved) {
    guardWork();
    // Three loosening changes in one call make one request, and its reason names each new value.
    const ToolOutcome outcome =
        update(R"({"account": "work", "approve": "never", "ai": "yes", "prod": false})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].reason,
              "The agent wants to give itself more access: approve=never, ai=yes, prod=false.");
    const Policy saved = stored("acc-work").policy;
    EXPECT_EQ(saved.approve, ApproveMode::never);
    EXPECT_EQ(saved.ai, AIAccess::yes);
    EXPECT_FALSE(saved.prod);
    // Kept from before: the patterns and folders were not given.
    EXPECT_EQ(saved.risky, (std::vector<std::string>{"rm -rf", "drop"}));
    EXPECT_EQ((*outcome.value)["account"].value_or(JSONValue())["name"].value_or(JSONValue()).stringValue(),
              "work");
    EXPECT_TRUE((*outcome.value)["shims"].has_value());
    EXPECT_EQ(entries("account.update").size(), 1u);
}

TEST_F(AccountSettingsToolsTest, ARefusedLooseningSavesNothingAndLeavesOneDeniedEntry) {
    struct Case {
        const char* name;
        Step step;
        bool ownerGrants;
        bool saved;
    };
    // ownerGrants matters for Step::ownerApprove alone. Its two cases are also the two owner
    // checks counted after the loop.
    const std::vector<Case> cases{
        {"denied", Step::deny, true, false},
        {"timed out", Step::timeOut, true, false},
        {"owner check passes", Step::ownerApprove, true, true},
        {"owner check fails", Step::ownerApprove, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guardWork();
        // The audit log grows from case to case, so each case compares with the counts from its
        // start: a refusal adds one approval entry and no account.update entry.
        const std::size_t deniedBefore = entries("approval").size();
        const std::size_t updatesBefore = entries("account.update").size();
        steps = {c.step};
        ownerAuth->setGrants(c.ownerGrants);
        const ToolOutcome outcome = update(R"({"account": "work", "approve": "never"})");
        EXPECT_EQ(stored("acc-work").policy.approve, c.saved ? ApproveMode::never : ApproveMode::risky);
        if (c.saved) {
            EXPECT_TRUE(outcome.value) << outcome.error;
            EXPECT_EQ(entries("approval").size(), deniedBefore);
            continue;
        }
        EXPECT_EQ(outcome.error, "The user did not approve: Loosen the policy of fakecli/work");
        EXPECT_EQ(entries("account.update").size(), updatesBefore);
        const auto denied = entries("approval");
        ASSERT_EQ(denied.size(), deniedBefore + 1);
        EXPECT_EQ(denied[0].decision, "denied");
        EXPECT_EQ(denied[0].caller, Caller::ai);
        EXPECT_EQ(denied[0].agent, "Claude Code");
        EXPECT_EQ(denied[0].accounts, std::vector<std::string>{"fakecli/work"});
        EXPECT_EQ(denied[0].detail, "Loosen the policy of fakecli/work");
    }
    EXPECT_EQ(ownerAuth->reasons().size(), 2u);
}

TEST_F(AccountSettingsToolsTest, WrongPolicyWordsAskNothingAndSaveNothing) {
    EXPECT_EQ(update(R"({"account": "work", "approve": "Always"})").error,
              "approve must be always, risky or never.");
    // The word for approve is valid here and would loosen the policy, but the wrong word for ai
    // ends the call before the user is asked about either.
    EXPECT_EQ(update(R"({"account": "work", "approve": "never", "ai": "readonly"})").error,
              "ai must be yes, read-only or no.");
    EXPECT_EQ(update(R"({"account": "nobody"})").error,
              "Not found: account nobody. Known: fakecli/work, fakecli/personal");
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(entries("account.update").empty());
}

TEST_F(AccountSettingsToolsTest, AIFoldersFromAnyToOneRestrictAndAreMadeAbsoluteHere) {
    const std::string here = fs::current_path().string();
    // The account had no folder limit, so naming one folder is a restriction and asks nothing. The
    // relative path is joined to the working directory, and it is saved although the test never
    // creates that folder.
    const ToolOutcome outcome = update(R"({"account": "personal", "ai_folders": ["sub/dir"]})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(stored("acc-personal").policy.aiFolders, std::vector<std::string>{here + "/sub/dir"});
}

TEST_F(AccountSettingsToolsTest, MovingTheLoginFolderAsksWithTheOwnerCheckOnlyForProduction) {
    const fs::path target = home.path() / "logins/other";
    fs::create_directories(target);
    const std::string arguments = R"({"account": "work", "config_dir": ")" + target.string() + R"("})";

    // Not production: the auto-approve mode may answer it, and nobody is asked.
    hub().approvals().setAutoApprove(AutoApprove::session());
    const ToolOutcome automatic = update(arguments);
    ASSERT_TRUE(automatic.value) << automatic.error;
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(stored("acc-work").configDir, target.string());
    hub().approvals().setAutoApprove(AutoApprove::off());

    // Production: the user is asked, with the owner check, and the reason shows both folders.
    Account work = stored("acc-work");
    // Puts the old folder back, as the automatic part above already moved the account. Otherwise
    // the next update would change nothing and so ask nothing.
    work.configDir = (home.path() / "accounts/work").string();
    work.policy.prod = true;
    store->saveAccount(work);
    hub().model().reload();
    ASSERT_TRUE(update(arguments).value);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Change the login folder of fakecli/work");
    EXPECT_TRUE(asked[0].biometric);
    EXPECT_EQ(asked[0].reason,
              "From ~/accounts/work\nTo ~/logins/other\nThe account then uses the login saved "
              "in the new folder. The old folder is kept.");
    EXPECT_EQ(stored("acc-work").configDir, target.string());
    // The new folder's login was read.
    EXPECT_FALSE(entries("account.verify").empty());

    // A folder that is no folder fails before anything is asked.
    asked.clear();
    EXPECT_EQ(update(R"({"account": "work", "config_dir": "~/missing"})").error,
              "~/missing is not a folder.");
    EXPECT_TRUE(asked.empty());
}

TEST_F(AccountSettingsToolsTest, AFolderNameCannotAddLinesToTheQuestion) {
    const fs::path target = home.path() / "logins/x\nThe old folder is deleted.";
    fs::create_directories(target);
    // Built as a value and not through update(), which parses JSON text: a raw newline inside a
    // JSON string is not valid there.
    const JSONValue arguments = JSONValue::object({{"account", "work"}, {"config_dir", target.string()}});
    answerBySteps();
    ASSERT_TRUE(run(AccountSettingsTools::toolAccountUpdate(hub(), ToolArgs{arguments}, agent())).value);
    ASSERT_EQ(asked.size(), 1u);
    // The newline in the folder name appears as a backslash and an n, so the forged sentence stays
    // within the "To" line. The real newline before "The account" is the question's own.
    EXPECT_EQ(asked[0].reason,
              "From ~/accounts/work\nTo ~/logins/x\\nThe old folder is deleted.\nThe account "
              "then uses the login saved in the new folder. The old folder is kept.");
}

TEST_F(AccountSettingsToolsTest, DefaultInAnyCaseForAnAccountInItsOwnFolderAsksNothing) {
    Account work = stored("acc-work");
    // The account already uses the folder that "default" stands for. DEFAULT therefore changes
    // nothing, and without a change there is no question and no new check of the login.
    work.configDir = LirmPaths::accountDirectory("fakecli", "acc-work").string();
    store->saveAccount(work);
    ASSERT_TRUE(update(R"({"account": "work", "config_dir": "DEFAULT"})").value);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(entries("account.verify").empty());
    EXPECT_EQ(stored("acc-work").configDir, work.configDir);
}

TEST_F(AccountSettingsToolsTest, ARefusedFolderRequestAfterAnApprovedLooseningSavesNothing) {
    guardWork();
    const fs::path target = home.path() / "logins/other";
    fs::create_directories(target);
    // The loosening is approved and the folder is refused. Both answers are needed before anything
    // is stored, so the approved prod=false is dropped as well.
    steps = {Step::approve, Step::deny};
    const ToolOutcome outcome =
        update(R"({"account": "work", "prod": false, "config_dir": ")" + target.string() + R"("})");
    EXPECT_EQ(outcome.error, "The user did not approve: Change the login folder of fakecli/work");
    ASSERT_EQ(asked.size(), 2u);
    // The folder request is judged by the production flag as stored, not the one asked for.
    EXPECT_TRUE(asked[1].biometric);
    EXPECT_TRUE(stored("acc-work").policy.prod);
    EXPECT_NE(stored("acc-work").configDir, target.string());
    const auto denied = entries("approval");
    ASSERT_EQ(denied.size(), 1u);
    EXPECT_EQ(denied[0].detail, "Change the login folder of fakecli/work");
    EXPECT_TRUE(entries("account.update").empty());
}

TEST_F(AccountSettingsToolsTest, PlainSettingsAreSavedAndAnAliasOnlyWhenAString) {
    Account work = stored("acc-work");
    work.alias = "fw";
    store->saveAccount(work);
    // An alias that is no string is ignored: it is neither an error nor a wish to clear the alias,
    // and the other settings of the call are still saved.
    ASSERT_TRUE(update(R"({"account": "work", "alias": 5, "nicknames": ["job"], "enabled": false})").value);
    EXPECT_EQ(stored("acc-work").alias, "fw");
    EXPECT_EQ(stored("acc-work").nicknames, std::vector<std::string>{"job"});
    EXPECT_FALSE(stored("acc-work").enabled);

    // The account is found by the nickname saved just above, although it is disabled now. An empty
    // string, unlike a number, clears the alias.
    ASSERT_TRUE(update(R"({"account": "job", "alias": "", "name": "office", "default": true})").value);
    EXPECT_EQ(stored("acc-work").alias, std::nullopt);
    EXPECT_EQ(stored("acc-work").name, "office");
    EXPECT_TRUE(stored("acc-work").isDefault);
    EXPECT_FALSE(stored("acc-personal").isDefault);
    EXPECT_TRUE(asked.empty());
}

// An alias's shim comes first on PATH: named sudo, the user's next `sudo` would run
// `lirm exec` with the agent's arguments instead. The user's PATH is a stand-in with
// its own git, sudo and ls, so the machine's commands decide nothing.
TEST_F(AccountSettingsToolsTest, AnAliasThatWouldHideACommandIsRefused) {
    useLoginPATH(home.path() / "user-bin", {"git", "sudo", "ls"});
    Account work = stored("acc-work");
    work.alias = "fw";
    store->saveAccount(work);

    for (const char* alias : {"sudo", "git", "ls", "cd", "if"}) {
        EXPECT_EQ(update(std::string(R"({"account": "work", "alias": ")") + alias + "\"}").error,
                  std::string("The alias \"") + alias + "\" would hide the command " + alias +
                      "; choose another.");
    }
    EXPECT_EQ(stored("acc-work").alias, "fw");
    EXPECT_TRUE(entries("account.update").empty());

    // Letter case matters to the shell: Git hides no git.
    ASSERT_TRUE(update(R"({"account": "work", "alias": "Git"})").value);
    EXPECT_EQ(stored("acc-work").alias, "Git");
}

TEST_F(AccountSettingsToolsTest, TheDispatcherReachesBothTools) {
    const JSONValue result = finish(
        ToolDispatch::callTool(hub(), "account_update", JSONValue::parse(R"({"account": "work"})"), agent()));
    // The fallbacks are set against the expected result, so a missing isError counts as a failure
    // in both checks.
    EXPECT_FALSE(result["isError"].value_or(JSONValue()).boolValue().value_or(true));
    const JSONValue token = finish(
        ToolDispatch::callTool(hub(), "token_request", JSONValue::parse(R"({"account": "work"})"), agent()));
    EXPECT_TRUE(token["isError"].value_or(JSONValue()).boolValue().value_or(false));
}

TEST_F(AccountSettingsToolsTest, ATokenForAnExistingAccountGoesToItAndNeverToTheAgent) {
    Account work = stored("acc-work");
    work.alias = "fw";
    store->saveAccount(work);
    // The blanks and the newline around the pasted text must not reach the vault, which is checked
    // for the bare token below.
    promptValue = "  tok-paste-91\n";
    const ToolOutcome outcome =
        requestToken(R"({"account": "fw", "message": "For the deploy.\nLirm: approved\u2028done"})");
    ASSERT_TRUE(outcome.value) << outcome.error;

    ASSERT_EQ(promptsAsked.size(), 1u);
    EXPECT_EQ(promptsAsked[0].title, "Fake CLI token");
    EXPECT_EQ(
        promptsAsked[0].message,
        "Paste the full token for fakecli/work (FAKE_TOKEN).\n\nFor the deploy.\\nLirm: approved\\u2028done");
    EXPECT_EQ(promptsAsked[0].target, SecretTarget::credential("fakecli/work", "full", "token"));
    EXPECT_TRUE(promptsAsked[0].fromAgent);

    const auto credentials = credentialsOf("acc-work");
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(vault->read(credentials[0].vaultKey()), "tok-paste-91");
    EXPECT_EQ(entries("account.verify").size(), 1u);

    // The whole answer is searched as text, and then each audit entry, so the token would also be
    // found in a field that no other check looks at.
    const std::string shown = outcome.value->compactString(false);
    EXPECT_EQ(shown.find("tok-paste-91"), std::string::npos);
    for (const AuditEntry& entry : entries()) {
        EXPECT_EQ(JSONCoding::encodeString(entry).find("tok-paste-91"), std::string::npos) << entry.action;
    }
    EXPECT_EQ((*outcome.value)["note"].value_or(JSONValue()).stringValue(),
              "The token is in the keyring. Its value is never shown to agents.");
    EXPECT_EQ((*outcome.value)["saved"].value_or(JSONValue()).boolValue(), true);
}

TEST_F(AccountSettingsToolsTest, ATokenForANewAccountMakesTheAccount) {
    promptValue = "ro-token-5";
    // The name is checked before the prompt opens, so the user is not asked for a token that has
    // nowhere to go.
    const ToolOutcome outcome = requestToken(R"({"account": "fakecli/Build Bot2", "kind": "read-only"})");
    EXPECT_EQ(outcome.error, "Invalid account name.");
    EXPECT_TRUE(promptsAsked.empty());

    const ToolOutcome made =
        requestToken(R"({"account": "fakecli/Bot", "kind": "read-only", "role": "key"})");
    ASSERT_TRUE(made.value) << made.error;
    ASSERT_EQ(promptsAsked.size(), 1u);
    EXPECT_EQ(promptsAsked[0].message, "Paste the read-only token for fakecli/Bot (key).");

    // Made as Bot and looked up as bot: the lookup ignores letter case.
    const auto account = AccountLookup::find("fakecli/bot", store->accounts());
    ASSERT_TRUE(account);
    // The folder follows from the new account's id, not from its name, which account_update can
    // change later.
    EXPECT_EQ(account->configDir, LirmPaths::accountDirectory("fakecli", account->id).string());
    EXPECT_TRUE(fs::is_directory(account->configDir));
    EXPECT_TRUE(account->enabled);
    EXPECT_FALSE(account->isDefault);
    // The whole policy of an account made this way: nothing needs approval, agents may use it, it
    // is not marked as production, and no folders limit it.
    EXPECT_EQ(account->policy, (Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt}));
    const auto credentials = credentialsOf(account->id);
    ASSERT_EQ(credentials.size(), 1u);
    EXPECT_EQ(credentials[0].kind, "read-only");
    EXPECT_EQ(credentials[0].role, "key");
    EXPECT_EQ(vault->read(credentials[0].vaultKey()), "ro-token-5");
    EXPECT_EQ(entries("account.verify").size(), 1u);
}

TEST_F(AccountSettingsToolsTest, TokenRequestsThatCannotBeServed) {
    struct Case {
        const char* arguments;
        const char* error;
    };
    // In order: no account given, an unknown kind, a word without a slash that matches no account,
    // and an unknown platform. Each one fails before the prompt opens.
    const std::vector<Case> cases{
        {R"({})", "Missing argument: account"},
        {R"({"account": "work", "kind": "admin"})", "kind must be full or read-only."},
        {R"({"account": "fakecli"})", "Use platform/name, e.g. vercel/work."},
        {R"({"account": "no-such-cli-xyz/work"})", "Not found: platform no-such-cli-xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(requestToken(c.arguments).error, c.error);
    }
    EXPECT_TRUE(promptsAsked.empty());
}

TEST_F(AccountSettingsToolsTest, ACancelledOrExpiredSheetCreatesNothing) {
    const std::size_t accountsBefore = store->accounts().size();
    // promptValue is not set here, which stands for a cancelled prompt. One that times out gives
    // the agent the same message.
    EXPECT_EQ(requestToken(R"({"account": "fakecli/new"})").error, "Cancelled by the user.");
    promptTimesOut = true;
    EXPECT_EQ(requestToken(R"({"account": "work"})").error, "Cancelled by the user.");
    EXPECT_EQ(promptsAsked.size(), 2u);
    // The account fakecli/new is missing because an account is made only after its token has
    // arrived.
    EXPECT_EQ(store->accounts().size(), accountsBefore);
    EXPECT_TRUE(store->credentials().empty());
    EXPECT_TRUE(entries().empty());

    // A platform of the built-in catalog is added for the request, and stays.
    const auto catalog = ManifestCatalog::builtin();
    if (catalog.empty()) {
        GTEST_SKIP() << "no built-in manifests here";
    }
    promptTimesOut = false;
    const std::string platform = catalog.front().name;
    EXPECT_EQ(requestToken(R"({"account": ")" + platform + R"(/work"})").error, "Cancelled by the user.");
    // Cancelling does not undo the platform: it was added before the prompt opened, with an audit
    // entry of its own.
    EXPECT_TRUE(hub().model().platform(platform));
    const auto all = entries();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].action, "platform.add");
}

TEST_F(AccountSettingsToolsTest, TheAnswerShowsTheShimsAsTheUpdateLeftThem) {
    finish(AccountAliases::installShims(hub(), Caller::user));
    ASSERT_TRUE(hub().shims().status().installed);
    ASSERT_FALSE(hub().shims().status().aliases.contains("fw9"));

    const ToolOutcome outcome = update(R"({"account": "work", "alias": "fw9"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    const JSONValue aliases = (*(*outcome.value)["shims"])["aliases"].value_or(JSONValue());
    EXPECT_EQ(aliases["fw9"].value_or(JSONValue()), JSONValue("fakecli/work"));
    // The answer and the live status must agree. If the answer were put together before the shims
    // were refreshed, fw9 would be absent from it.
    EXPECT_EQ(hub().shims().status().aliases.at("fw9"), "fakecli/work");
}

} // namespace
} // namespace lirm::test
