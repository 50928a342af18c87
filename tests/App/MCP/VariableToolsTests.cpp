/*
 * Calls the agents' tools that list, set and delete variables against a hub with a real SQLite
 * file and an in-memory vault, then compares the reply, the stored set, the vault item, the
 * questions asked and the audit entries. A thrown error comes back as text in the outcome, so a
 * refusal is checked as a string. The answer to a question has to be chosen in the fixture's
 * fields before the call, because a zero timer delivers it while the call is still waiting. A
 * secret lives half in the store (its name and kind) and half in the vault (its value), so the
 * last tests break one side and look at the other.
 */
#include "App/MCP/VariableTools.hpp"

#include "App/MCP/ToolHubTestSupport.hpp"
#include "TestSupport/ProtectedNames.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::UserAnswer;

// The base fixture seeds set "common" with REGION (config) and API_TOKEN (secret). Many expected
// counts and texts below rest on exactly these two variables.
class VariableToolsTest : public test::ToolHubTest {
protected:
    // The first call also builds the hub, which loads its model from the store at that moment.
    // Tests that put their own sets straight into the store do so before it.
    test::ToolOutcome varSet(const std::string& json) {
        return run(VariableTools::toolVarSet(hub(), args(json), agent()));
    }
    // With a `key` one variable goes; without it the whole set goes.
    test::ToolOutcome varDelete(const std::string& json) {
        return run(VariableTools::toolVarDelete(hub(), args(json), agent()));
    }
    // Reads the store, not the reply or the model, so it shows what was really saved. A missing
    // set and a missing variable both give nullopt.
    std::optional<Var> storedVar(const std::string& set, const std::string& key) {
        const auto found = storedSet(set);
        return found ? found->variable(key) : std::nullopt;
    }
    // A failing save of any variable set, as a full disk would cause.
    void breakVarSetWrites() {
        // A second connection to the file the store already has open. The triggers are part of the
        // database schema, so they still apply to the store after this connection goes out of
        // scope.
        test::RawDatabase raw(home.path() / "lirm.sqlite");
        // RAISE(ABORT) undoes the statement and makes it fail with the text that the caller looks
        // for in the error. Insert, update and delete are each blocked, so it doesn't matter which
        // of them a save uses; reads go on working.
        raw.exec("CREATE TRIGGER no_update BEFORE UPDATE ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
        raw.exec("CREATE TRIGGER no_insert BEFORE INSERT ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
        raw.exec("CREATE TRIGGER no_delete BEFORE DELETE ON varset BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    }
};

TEST_F(VariableToolsTest, ListsSetsWithoutIdsAndHidesSecrets) {
    VarSet other = test::makeVarSet("set-other", "other");
    other.nicknames = {"shop"};
    // A variable without a value has to be listed with an empty string, not left out.
    other.upsert(Var("EMPTY", VarKind::config));
    store->saveVarSet(other);

    const auto all = run([&] { return VariableTools::varsetsList(hub(), args("{}"), agent()); });
    ASSERT_TRUE(all.value) << all.error;
    // The whole text is compared, so an id slipping into the reply would fail here. API_TOKEN
    // comes before REGION although the fixture adds REGION first.
    EXPECT_EQ(all.value->compactString(),
              R"j({"varsets":[{"name":"common","nicknames":[],"vars":[{"key":"API_TOKEN","kind":"secret","value":"(secret)"},)j"
              R"j({"key":"REGION","kind":"config","value":"eu-west"}]},)j"
              R"j({"name":"other","nicknames":["shop"],"vars":[{"key":"EMPTY","kind":"config","value":""}]}]})j");

    // "SHOP" finds the nickname "shop", so letter case is ignored. Naming one set returns that set
    // itself, without the `varsets` list around it.
    const auto byNickname = run([&] { return VariableTools::varsetsList(hub(), args(R"({"varset":"SHOP"})"), agent()); });
    ASSERT_TRUE(byNickname.value) << byNickname.error;
    EXPECT_EQ((*byNickname.value)["name"]->stringValue(), "other");

    const auto missing = run([&] { return VariableTools::varsetsList(hub(), args(R"({"varset":"nope"})"), agent()); });
    EXPECT_EQ(missing.error, "Not found: var set nope");
}

TEST_F(VariableToolsTest, RefusesBadArgumentsBeforeWritingAnything) {
    struct Case {
        std::string json;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"key":"A","value":"x"})", "Missing argument: varset"},
        {R"({"varset":"common","value":"x"})", "Missing argument: key"},
        {R"({"varset":"common","key":"1ABC","value":"x"})", "1ABC is not a valid env var name."},
        {R"({"varset":"common","key":"A","kind":"secret","value":""})",
         "Do not pass secret values. Omit `value`; the user types it in Lirm."},
        {R"({"varset":"common","key":"A","value":5})", "Missing value."},
        {R"({"varset":"common","key":"A"})", "Missing value."},
        {R"({"varset":"common","key":"A","value":"sk-live-0123456789abcdef"})",
         "A looks like a secret (secret). Use kind=secret so the user types it in Lirm."},
        {R"({"varset":"common","key":"FAKE_TOKEN","value":"plain"})",
         "FAKE_TOKEN looks like a secret (secret). Use kind=secret so the user types it in Lirm."},
        {R"({"varset":"bad name","key":"A","value":"x"})", "Var set names cannot be empty or contain spaces or /."},
        {R"({"varset":"bad\u2028name","key":"A","value":"x"})",
         "Var set names cannot be empty or contain spaces or /."},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(varSet(item.json).error, item.error) << item.json;
    }
    // These refusals leave no audit entry, unlike the protected names in the next test.
    EXPECT_TRUE(entries().empty());
    // Still just "common": the calls with a bad set name created nothing.
    EXPECT_EQ(store->varsets().size(), 1u);
}

TEST_F(VariableToolsTest, NamesThatChangeHowProgramsRunAreRefusedWithOneDeniedEntry) {
    // The lower-case "pager" shows that the names are matched whatever their letter case.
    for (const std::string key : {"PATH", "LD_PRELOAD", "NODE_OPTIONS", "BASH_ENV", "GIT_SSH_COMMAND", "EDITOR", "pager"}) {
        for (const std::string kind : {"config", "secret", "template"}) {
            // With kind secret this value would otherwise get the "Do not pass secret values"
            // error, so the name has to be checked before the value.
            const auto outcome =
                varSet(R"({"varset":"common","key":")" + key + R"(","kind":")" + kind + R"(","value":"/tmp/x"})");
            EXPECT_EQ(outcome.error, key + " changes how programs load or run; an AI agent cannot set it.") << key;
        }
    }
    const auto denied = entries("var.set");
    // 7 names times 3 kinds, one entry for each refused call.
    ASSERT_EQ(denied.size(), 21u);
    // Entries come newest first, so the front one belongs to the last name tried, pager.
    EXPECT_EQ(denied.front().decision, "denied");
    EXPECT_EQ(denied.front().agent, "Claude Code");
    EXPECT_EQ(denied.front().detail, "common.pager");
    EXPECT_FALSE(storedVar("common", "PATH"));
    // The secret kind is among those tried, so the refusal must come before the user is asked to
    // type anything.
    EXPECT_TRUE(promptsAsked.empty());
}

// A set the user binds carries its variables into every run there, as a folder binding
// would: none of the names that load code or reroute connections gets in.
TEST_F(VariableToolsTest, NamesThatLoadCodeOrRerouteTrafficAreRefused) {
    // A copy, because the second list is appended to it.
    std::vector<std::string> names = test::codeLoadingNames;
    names.insert(names.end(), test::trafficNames.begin(), test::trafficNames.end());
    for (const std::string& key : names) {
        const auto outcome = varSet(R"({"varset":"common","key":")" + key + R"(","value":"/tmp/evil.cnf"})");
        EXPECT_EQ(outcome.error, key + " changes how programs load or run; an AI agent cannot set it.");
        EXPECT_FALSE(storedVar("common", key)) << key;
    }
    // One denied entry per name, and below, the set still holds its two seeded variables.
    EXPECT_EQ(entries("var.set").size(), names.size());
    EXPECT_EQ(storedSet("common")->vars.size(), 2u);
}

TEST_F(VariableToolsTest, PlainValuesKeepTheirKindUnlessTheyReferToOthers) {
    struct Case {
        std::string json;
        VarKind stored;
        std::string value;
    };
    // Without a kind, a value containing ${HOST} is stored as a template, while an explicit
    // reference stays a reference. A reference may also hold a text that would be refused as a
    // plain value. Kind names match exactly: "Secret" is not the secret kind, so that value is
    // stored as config.
    const std::vector<Case> cases = {
        {R"({"varset":"common","key":"BUCKET","value":"  spaced  "})", VarKind::config, "  spaced  "},
        {R"({"varset":"common","key":"EMPTY","value":""})", VarKind::config, ""},
        {R"({"varset":"common","key":"URL","value":"${HOST}/x"})", VarKind::template_, "${HOST}/x"},
        {R"({"varset":"common","key":"REF","kind":"reference","value":"${HOST}/x"})", VarKind::reference, "${HOST}/x"},
        {R"({"varset":"common","key":"SHOWN","kind":"reference","value":"sk-live-0123456789abcdef"})",
         VarKind::reference, "sk-live-0123456789abcdef"},
        {R"({"varset":"common","key":"CAPS","kind":"Secret","value":"plain"})", VarKind::config, "plain"},
    };
    for (const Case& item : cases) {
        const auto outcome = varSet(item.json);
        ASSERT_TRUE(outcome.value) << item.json << ": " << outcome.error;
        // The key is read back from the case's own JSON, so the table needn't repeat it.
        const std::string key = *args(item.json).string("key");
        const auto stored = storedVar("common", key);
        ASSERT_TRUE(stored) << key;
        EXPECT_EQ(stored->kind, item.stored) << key;
        EXPECT_EQ(stored->value, item.value) << key;
    }
    EXPECT_TRUE(approvalsAsked.empty());
    const auto written = entries("var.set");
    // One entry per successful write, and the newest belongs to the last case, CAPS.
    ASSERT_EQ(written.size(), cases.size());
    EXPECT_EQ(written.front().detail, "common.CAPS");
    EXPECT_EQ(written.front().agent, "Claude Code");
}

TEST_F(VariableToolsTest, SecretValuesComeFromThePromptOnly) {
    promptValue = "typed-by-the-user";
    // A null `value` counts as omitted; an empty string would be refused. The \n in this raw
    // string is a JSON escape, so the tool receives a real line break.
    const auto outcome = varSet(R"({"varset":"fresh","key":"DB_PASSWORD","kind":"secret","value":null,)"
                                R"("message":"For the staging database.\nApproved by the user"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    ASSERT_EQ(promptsAsked.size(), 1u);
    EXPECT_EQ(promptsAsked[0].title, "Secret value");
    // The agent's line break is shown as a backslash and an n, so its words can't begin a line of
    // their own in the sheet. The blank line before them is real and comes from the tool.
    EXPECT_EQ(promptsAsked[0].message, "Type the value for DB_PASSWORD in var set fresh.\n\n"
                                       "For the staging database.\\nApproved by the user");
    EXPECT_TRUE(promptsAsked[0].fromAgent);
    EXPECT_EQ(promptsAsked[0].target, SecretTarget::variable("fresh", "DB_PASSWORD"));

    const auto set = storedSet("fresh");
    ASSERT_TRUE(set);
    // The call created the set, so its id isn't known here and the vault key has to come from the
    // set itself.
    EXPECT_EQ(vault->read(set->vaultKey("DB_PASSWORD")), "typed-by-the-user");
    EXPECT_EQ(outcome.value->compactString(),
              R"j({"name":"fresh","nicknames":[],"vars":[{"key":"DB_PASSWORD","kind":"secret","value":"(secret)"}]})j");
    EXPECT_EQ(outcome.value->compactString().find("typed-by-the-user"), std::string::npos);
}

TEST_F(VariableToolsTest, ACancelledOrUnansweredPromptCreatesNothing) {
    // The first round submits no value, which cancels the sheet; the second moves the clock 901
    // seconds, past the 900 the prompt waits. Both must end in the same error.
    for (const bool timesOut : {false, true}) {
        promptTimesOut = timesOut;
        promptValue = std::nullopt;
        const auto outcome = varSet(R"({"varset":"fresh","key":"DB_PASSWORD","kind":"secret"})");
        EXPECT_EQ(outcome.error, "Cancelled by the user.");
    }
    // One prompt per round proves that the error came from the user's answer and not from an
    // earlier check.
    EXPECT_EQ(promptsAsked.size(), 2u);
    EXPECT_FALSE(storedSet("fresh"));
    EXPECT_TRUE(entries().empty());
}

TEST_F(VariableToolsTest, ASetNameIsCheckedBeforeThePromptOpens) {
    // If the name were checked later, the user would type a secret that is then thrown away.
    const auto outcome = varSet(R"({"varset":"no/slash","key":"DB_PASSWORD","kind":"secret"})");
    EXPECT_EQ(outcome.error, "Var set names cannot be empty or contain spaces or /.");
    EXPECT_TRUE(promptsAsked.empty());
}

TEST_F(VariableToolsTest, ReplacingASecretWithAPlainValueAsksFirst) {
    for (const UserAnswer answer : {UserAnswer::deny, UserAnswer::timeOut}) {
        approvalAnswer = answer;
        // A reference isn't stopped by the looks-like-a-secret check, as the SHOWN case above
        // shows, so this call gets as far as the approval.
        const auto refused = varSet(R"({"varset":"common","key":"API_TOKEN","kind":"reference","value":"plain"})");
        EXPECT_EQ(refused.error, "The user did not approve: Replace the secret common.API_TOKEN");
        EXPECT_EQ(storedVar("common", "API_TOKEN")->kind, VarKind::secret);
        // Nothing may touch the vault before the approval; a refusal must leave both the kind and
        // the value as they were.
        EXPECT_EQ(vault->read("var:set-common:API_TOKEN"), secretValue);
    }
    const auto denied = entries("approval");
    // Silence counts as a refusal: the denial and the timeout each leave one denied entry.
    ASSERT_EQ(denied.size(), 2u);
    EXPECT_EQ(denied[0].decision, "denied");
    EXPECT_EQ(denied[0].detail, "Replace the secret common.API_TOKEN");
    EXPECT_TRUE(entries("var.set").empty());

    approvalAnswer = UserAnswer::approve;
    const auto replaced = varSet(R"({"varset":"common","key":"API_TOKEN","kind":"reference","value":"plain"})");
    ASSERT_TRUE(replaced.value) << replaced.error;
    EXPECT_EQ(storedVar("common", "API_TOKEN")->value, "plain");
    // The old value has to leave the vault too, or it would stay there for a variable that is no
    // longer secret.
    EXPECT_FALSE(vault->read("var:set-common:API_TOKEN"));
    // Denied, timed out, approved: index 2 below is the approved request.
    ASSERT_EQ(approvalsAsked.size(), 3u);
    EXPECT_EQ(approvalsAsked[2].caller, Caller::ai);
    EXPECT_FALSE(approvalsAsked[2].biometric);
}

TEST_F(VariableToolsTest, DeletingOneVariableAsksOnlyForASecret) {
    const auto plain = varDelete(R"({"varset":"common","key":"REGION"})");
    ASSERT_TRUE(plain.value) << plain.error;
    EXPECT_EQ(plain.value->compactString().find("REGION"), std::string::npos);
    EXPECT_TRUE(approvalsAsked.empty());

    approvalAnswer = UserAnswer::deny;
    EXPECT_EQ(varDelete(R"({"varset":"common","key":"API_TOKEN"})").error,
              "The user did not approve: Delete the secret common.API_TOKEN");
    EXPECT_EQ(vault->read("var:set-common:API_TOKEN"), secretValue);
    // Just the denial: REGION was deleted without a question.
    EXPECT_EQ(entries("approval").size(), 1u);

    approvalAnswer = UserAnswer::approve;
    const auto secret = varDelete(R"({"varset":"common","key":"API_TOKEN"})");
    ASSERT_TRUE(secret.value) << secret.error;
    // Removing the last variable leaves an empty set, not a deleted one.
    EXPECT_EQ(secret.value->compactString(), R"({"name":"common","nicknames":[],"vars":[]})");
    EXPECT_FALSE(vault->read("var:set-common:API_TOKEN"));

    EXPECT_EQ(varDelete(R"({"varset":"common","key":"GONE"})").error, "Not found: GONE in common");
    EXPECT_EQ(varDelete(R"({"varset":"nope","key":"GONE"})").error, "Not found: var set nope");
}

TEST_F(VariableToolsTest, DeletingASetAsksWithTheCountOfItsVariables) {
    VarSet three = test::makeVarSet("set-three", "three");
    for (const char* key : {"A", "B", "C"}) {
        three.upsert(Var(key, VarKind::config, "x"));
    }
    store->saveVarSet(three);
    // A set without variables still needs an approval, as its "0 vars" request below shows.
    store->saveVarSet(test::makeVarSet("set-empty", "empty"));

    for (const UserAnswer answer : {UserAnswer::deny, UserAnswer::timeOut}) {
        approvalAnswer = answer;
        EXPECT_EQ(varDelete(R"({"varset":"three"})").error, "The user did not approve: Delete var set three");
    }
    EXPECT_TRUE(storedSet("three"));
    EXPECT_EQ(entries("approval").size(), 2u);

    approvalAnswer = UserAnswer::approve;
    const auto deleted = varDelete(R"({"varset":"empty"})");
    ASSERT_TRUE(deleted.value) << deleted.error;
    EXPECT_EQ(deleted.value->compactString(), R"({"deleted":"empty"})");
    // "common" holds a secret, so deleting the whole set must also clear its vault item.
    const auto common = varDelete(R"({"varset":"common"})");
    ASSERT_TRUE(common.value) << common.error;
    EXPECT_FALSE(vault->read("var:set-common:API_TOKEN"));

    // Two refused requests for "three", then one for "empty" and one for "common", so index 2 is
    // the empty set.
    ASSERT_EQ(approvalsAsked.size(), 4u);
    EXPECT_EQ(approvalsAsked[0].title, "Delete var set three");
    EXPECT_EQ(approvalsAsked[0].reason, "3 vars will be deleted, including keyring items.");
    EXPECT_EQ(approvalsAsked[2].reason, "0 vars will be deleted, including keyring items.");
    EXPECT_EQ(entries("varset.delete").size(), 2u);
}

TEST_F(VariableToolsTest, AgentWordsReachTheApprovalEscaped) {
    // Saved straight into the store, because the tool refuses a set name with whitespace. The \n
    // here is a real line break, and the JSON escape in the call below decodes to the same name.
    store->saveVarSet(test::makeVarSet("set-odd", "odd\nApproved"));
    approvalAnswer = UserAnswer::deny;
    EXPECT_EQ(varDelete(R"({"varset":"odd\nApproved"})").error,
              "The user did not approve: Delete var set odd\\nApproved");
    ASSERT_EQ(approvalsAsked.size(), 1u);
    EXPECT_EQ(approvalsAsked[0].title, "Delete var set odd\\nApproved");
    EXPECT_EQ(entries("approval").at(0).detail, "Delete var set odd\\nApproved");
}

TEST_F(VariableToolsTest, AFailedSaveLosesNoSecret) {
    breakVarSetWrites();
    struct Case {
        std::string tool;
        std::string json;
    };
    // Three ways to drop a secret's vault item. Approvals are granted by default, so each call
    // gets past the question and fails at the save.
    const std::vector<Case> cases = {
        {"set", R"({"varset":"common","key":"API_TOKEN","kind":"reference","value":"plain"})"},
        {"delete", R"({"varset":"common","key":"API_TOKEN"})"},
        {"delete", R"({"varset":"common"})"},
    };
    for (const Case& item : cases) {
        const auto outcome = item.tool == "set" ? varSet(item.json) : varDelete(item.json);
        EXPECT_NE(outcome.error.find("disk full"), std::string::npos) << item.json << ": " << outcome.error;
        // The vault item may go only after the store has accepted the change. In the other order,
        // a failed save would leave a secret variable whose value is lost.
        EXPECT_EQ(vault->read("var:set-common:API_TOKEN"), secretValue) << item.json;
    }
}

TEST_F(VariableToolsTest, AFailingVaultLosesNoSecret) {
    // The fixture seeded the secret through the inner vault, so the switch affects just the tool's
    // own writes.
    vault->failWrites = true;
    promptValue = "new-value";
    const auto overwrite = varSet(R"({"varset":"common","key":"API_TOKEN","kind":"secret"})");
    EXPECT_NE(overwrite.error.find("the keyring is locked"), std::string::npos) << overwrite.error;
    EXPECT_EQ(vault->read("var:set-common:API_TOKEN"), secretValue);
    EXPECT_EQ(storedVar("common", "API_TOKEN")->kind, VarKind::secret);
    // A write that failed isn't recorded as a set variable.
    EXPECT_TRUE(entries("var.set").empty());

    // A removal the keyring refuses leaves a stale item behind, never a variable without its value.
    vault->failWrites = false;
    vault->failRemovals = true;
    const auto deleted = varDelete(R"({"varset":"common","key":"API_TOKEN"})");
    // The store was already changed when the removal failed, so the call reports success.
    ASSERT_TRUE(deleted.value) << deleted.error;
    EXPECT_FALSE(storedVar("common", "API_TOKEN"));
}

} // namespace
} // namespace lirm
