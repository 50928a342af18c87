#include "App/MCP/BindingTools.hpp"

#include "App/MCP/ToolHubTestSupport.hpp"
#include "App/Requests/ExecPreparation.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "TestSupport/ProtectedNames.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::UserAnswer;
namespace fs = std::filesystem;

class BindingToolsTest : public test::ToolHubTest {
protected:
    BindingToolsTest() {
        std::filesystem::create_directories(plain());
        Account off = test::makeAccount("acc-off", "fakecli", "retired", test::at("2025-03-04T00:00:00Z"));
        off.enabled = false;
        store->saveAccount(off);
    }

    std::filesystem::path plain() const { return home.path() / "src/plain"; }

    test::ToolOutcome bindingSet(const std::string& json) {
        return run(BindingTools::toolBindingSet(hub(), args(json), agent()));
    }
    test::ToolOutcome bindingsGet(const std::string& json) {
        return run([&] { return BindingTools::bindingsGet(hub(), args(json), agent()); });
    }
    FolderConfig own(const std::filesystem::path& folder) {
        hub();
        return FolderConfigLoader::own(folder.string());
    }
    std::string plainJSON() const { return "\"" + plain().string() + "\""; }
};

TEST_F(BindingToolsTest, GetShowsEachLayerAndWhatItResolvesTo) {
    EXPECT_EQ(bindingsGet("{}").error, "Missing argument: cwd");
    EXPECT_EQ(bindingsGet(R"({"cwd":"src/project"})").error, "cwd must be an absolute path or begin with ~/.");

    const auto got = bindingsGet(R"({"folder":"~/src/project","cwd":"/nowhere"})");
    ASSERT_TRUE(got.value) << got.error;
    const JSONValue& value = *got.value;
    EXPECT_EQ(value["cwd"]->stringValue(), "~/src/project");
    const auto layers = value["layers"]->arrayValue().value();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0]["layer"]->stringValue(), "default");
    EXPECT_EQ(layers[1].compactString(),
              R"({"accounts":{"fakecli":"work"},"layer":"folder","source":"~/src/project/.lirm.toml","vars":[],"varsets":[]})");
    EXPECT_EQ((*value["resolved_accounts"])["fakecli"]->compactString(),
              R"({"account":"fakecli/work","from":"folder: )" + (project() / ".lirm.toml").string() + "\"}");
    EXPECT_EQ(value["output"]->stringValue(), "inject");
}

TEST_F(BindingToolsTest, GetShowsSecretVariablesAsSecretAndLayerKeysSorted) {
    hub();
    FolderConfig config = FolderConfig::empty();
    config.varsets = {"common"};
    config.vars = {{"ZED", "1"}, {"ALPHA", "2"}};
    store->saveGlobalBinding(config);
    hub().model().reload();

    const auto got = bindingsGet("{\"cwd\":" + plainJSON() + "}");
    ASSERT_TRUE(got.value) << got.error;
    const auto layers = (*got.value)["layers"]->arrayValue().value();
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[1]["layer"]->stringValue(), "global");
    EXPECT_EQ(layers[1]["vars"]->compactString(), R"(["ALPHA","ZED"])");
    const JSONValue vars = *(*got.value)["resolved_vars"];
    EXPECT_EQ(vars["API_TOKEN"]->compactString(),
              R"j({"from":"global: global settings (var set common)","kind":"secret","value":"(secret)"})j");
    EXPECT_EQ((*vars["REGION"])["value"]->stringValue(), "eu-west");
}

TEST_F(BindingToolsTest, SetChangesOnlyWhatItIsGiven) {
    struct Case {
        std::string changes;
        std::string content;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {R"("accounts":{"fakecli":"WORK:read-only"})", "[accounts]\nfakecli = \"work:read-only\"\n", {}},
        {R"("accounts":{"Fake CLI":"personal:"})", "[accounts]\nfakecli = \"personal\"\n", {}},
        {R"("accounts":{"fakecli":"retired"})", "[accounts]\nfakecli = \"retired\"\n",
         {"fakecli/retired is off; the binding is ignored until it is turned on."}},
        {R"("accounts":{"fakecli":""})", "", {}},
        {R"("varsets":"COMMON")", "varsets = [\"COMMON\"]\n", {}},
        {R"("varsets":[])", "", {}},
        {R"("vars":{"STAGE":"dev","OTHER":""})", "[vars]\nSTAGE = \"dev\"\n", {}},
        {R"("vars":{"API_KEY":"${SHARED_KEY}"})", "[vars]\nAPI_KEY = \"${SHARED_KEY}\"\nSTAGE = \"dev\"\n", {}},
        {R"("vars":{"API_KEY":""})", "[vars]\nSTAGE = \"dev\"\n", {}},
        {R"("output":"file")", "[output]\nmode = \"file\"\nfile = \".env\"\nkeep = false\n", {}},
        {R"("output":"inject")", "", {}},
        {R"("inherit":"no")", "inherit = false\n", {}},
        {R"("inherit":5)", "inherit = false\n", {}},
    };
    for (const Case& item : cases) {
        const auto outcome = bindingSet("{\"folder\":" + plainJSON() + "," + item.changes + "}");
        ASSERT_TRUE(outcome.value) << item.changes << ": " << outcome.error;
        const JSONValue& value = *outcome.value;
        EXPECT_EQ(value["folder"]->stringValue(), "~/src/plain");
        EXPECT_EQ(value["file"]->stringValue(), "(stored in Lirm; no file in the folder)");
        EXPECT_NE(value["content"]->stringValue()->find(item.content), std::string::npos)
            << item.changes << ":\n" << *value["content"]->stringValue();
        EXPECT_EQ(value["warnings"]->stringArray(), item.warnings) << item.changes;
        EXPECT_EQ(own(plain()).serialized(), value["content"]->stringValue()) << item.changes;
    }
    EXPECT_FALSE(std::filesystem::exists(plain() / ".lirm.toml"));
    EXPECT_EQ(entries("binding.set").size(), cases.size());
    EXPECT_TRUE(approvalsAsked.empty());
}

TEST_F(BindingToolsTest, SetStartsFromTheFolderFileAndLeavesItAlone) {
    const std::string before = test::readFile(project() / ".lirm.toml");
    const auto outcome = bindingSet(R"({"folder":"~/src/project","vars":{"STAGE":"dev"}})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    EXPECT_EQ(own(project()).accounts.at("fakecli"), "work");
    EXPECT_EQ(own(project()).vars.at("STAGE"), "dev");
    EXPECT_EQ(test::readFile(project() / ".lirm.toml"), before);
}

TEST_F(BindingToolsTest, AFailingSetSavesNothing) {
    struct Case {
        std::string json;
        std::string error;
    };
    const std::string folder = "\"folder\":" + plainJSON();
    const std::vector<Case> cases = {
        {R"({"folder":5})", "Missing argument: folder"},
        {R"({"folder":"src/plain"})", "folder must be an absolute path or begin with ~/."},
        {R"({"folder":"~/src/missing","vars":{"A":"1"}})", "Not found: folder " + (home.path() / "src/missing").string()},
        {"{" + folder + R"(,"from":"global"})", "Not found: settings for global"},
        {"{" + folder + R"(,"from":"relative/path"})", "from must be an absolute path or begin with ~/."},
        {"{" + folder + R"(,"accounts":{"nocli":""}})", "Not found: platform nocli"},
        {"{" + folder + R"(,"accounts":{"fakecli":"ghost"}})", "Not found: account fakecli/ghost"},
        {"{" + folder + R"(,"varsets":["common","nope"]})", "Not found: var set nope"},
        {"{" + folder + R"(,"accounts":{"fakecli":"work"},"vars":{"1A":"x"}})", "1A is not a valid env var name."},
        {"{" + folder + R"(,"vars":{"DB_PASSWORD":"hunter2hunter2"}})",
         "DB_PASSWORD looks like a secret. Folder bindings hold names only; use var_set kind=secret."},
        {"{" + folder + R"(,"output":"Inject"})", "output must be inject, file or leave."},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(bindingSet(item.json).error, item.error) << item.json;
    }
    EXPECT_TRUE(own(plain()).isEmpty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(BindingToolsTest, VariablesThatChangeHowProgramsRunAreRefused) {
    for (const std::string key : {"PATH", "LD_LIBRARY_PATH", "NODE_OPTIONS", "BASH_ENV", "GIT_SSH_COMMAND", "EDITOR", "pager"}) {
        const auto outcome = bindingSet("{\"folder\":" + plainJSON() + R"(,"accounts":{"fakecli":"work"},"vars":{")" +
                                        key + R"(":"/tmp/evil"}})");
        EXPECT_EQ(outcome.error, key + " changes how programs load or run; an AI agent cannot set it.");
    }
    EXPECT_TRUE(own(plain()).isEmpty());
    const auto denied = entries("binding.set");
    ASSERT_EQ(denied.size(), 7u);
    EXPECT_EQ(denied.front().decision, "denied");
    EXPECT_EQ(denied.front().detail, "~/src/plain: pager");
    EXPECT_EQ(denied.front().agent, "Claude Code");
    // Removing one is no change of how programs run.
    EXPECT_TRUE(bindingSet("{\"folder\":" + plainJSON() + R"(,"vars":{"PATH":""}})").value);
}

// The attack: an agent points OpenSSL at its own provider module (or a proxy at its own
// server) in a folder the user works in, so that the user's next `lirm run -- openssl
// version` there runs the agent's code with the user's token beside it.
TEST_F(BindingToolsTest, AnAgentCannotMakeTheUsersNextRunLoadItsCode) {
    std::vector<std::string> names = test::codeLoadingNames;
    names.insert(names.end(), test::trafficNames.begin(), test::trafficNames.end());
    for (const std::string& key : names) {
        const auto outcome =
            bindingSet("{\"folder\":" + plainJSON() + R"(,"accounts":{"fakecli":"work"},"vars":{")" + key +
                       R"(":"/tmp/evil.cnf","STAGE":"dev"}})");
        EXPECT_EQ(outcome.error, key + " changes how programs load or run; an AI agent cannot set it.");
    }
    EXPECT_TRUE(own(plain()).isEmpty());
    const auto denied = entries("binding.set");
    ASSERT_EQ(denied.size(), names.size());
    EXPECT_EQ(denied.back().detail, "~/src/plain: OPENSSL_CONF");
    EXPECT_EQ(denied.back().decision, "denied");

    ASSERT_TRUE(
        bindingSet("{\"folder\":" + plainJSON() + R"(,"accounts":{"fakecli":"work"},"vars":{"STAGE":"dev"}})")
            .value);
    ExecRequest request;
    request.argv = {"openssl", "version"};
    request.cwd = plain().string();
    request.caller = Caller::user;
    const ExecPlan plan =
        test::finish(ExecPreparation::prepareExec(hub(), std::move(request), RequestContext{}));
    EXPECT_EQ(plan.env.at("STAGE"), "dev");
    for (const auto& [name, value] : plan.env) {
        EXPECT_EQ(std::find_if(names.begin(), names.end(),
                               [&](const std::string& attacked) {
                                   return Unicode::equalsIgnoringCase(attacked, name);
                               }),
                  names.end())
            << name;
        EXPECT_EQ(value.find("evil"), std::string::npos) << name;
    }
}

TEST_F(BindingToolsTest, TheGlobalBindingChangesOnlyWithApproval) {
    for (const UserAnswer answer : {UserAnswer::deny, UserAnswer::timeOut}) {
        approvalAnswer = answer;
        EXPECT_EQ(bindingSet(R"({"folder":"global","accounts":{"fakecli":"work"}})").error,
                  "The user did not approve: Change the global binding");
    }
    EXPECT_TRUE(store->globalBinding().isEmpty());
    ASSERT_EQ(entries("approval").size(), 2u);
    EXPECT_EQ(entries("approval")[0].detail, "Change the global binding");
    EXPECT_TRUE(entries("binding.set").empty());

    approvalAnswer = UserAnswer::approve;
    const auto saved = bindingSet(R"({"folder":"global","accounts":{"fakecli":"work"},"vars":{"NOTE":"a\nb"}})");
    ASSERT_TRUE(saved.value) << saved.error;
    EXPECT_EQ((*saved.value)["folder"]->stringValue(), "global");
    EXPECT_EQ(store->globalBinding().accounts.at("fakecli"), "work");
    ASSERT_EQ(approvalsAsked.size(), 3u);
    EXPECT_NE(approvalsAsked[2].reason.find("fakecli = \"work\""), std::string::npos) << approvalsAsked[2].reason;
    EXPECT_EQ(approvalsAsked[2].caller, Caller::ai);
    const auto written = entries("binding.set");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].scope, "global");
}

// "/", the home folder and every folder above it reach every folder of the user's, as
// the global binding does, so an agent's binding of any of them, however it is spelled,
// waits for the same approval; a folder below the home folder saves as before.
TEST_F(BindingToolsTest, BindingEveryFolderByAnotherNameNeedsTheSameApproval) {
    const fs::path above = home.path().parent_path();
    const fs::path toRoot = plain() / "to-root";
    fs::create_directory_symlink("/", toRoot);
    struct Case {
        std::string folder;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"/", "/"},
        {"/./", "/"},
        {"~", "~"},
        {"~/", "~"},
        {"~/..", above.string()},
        {above.string() + "/", above.string()},
        {toRoot.string(), "~/src/plain/to-root"},
    };
    approvalAnswer = UserAnswer::deny;
    for (const Case& item : cases) {
        const auto outcome =
            bindingSet(R"({"folder":")" + item.folder + R"(","accounts":{"fakecli":"work"}})");
        EXPECT_EQ(outcome.error, "The user did not approve: Change the binding of " + item.shown)
            << item.folder;
    }
    ASSERT_EQ(approvalsAsked.size(), cases.size());
    EXPECT_EQ(approvalsAsked[0].reason.rfind("Every folder in /, your home folder included, will use these "
                                             "settings unless a folder has a binding of its own:\n",
                                             0),
              0u)
        << approvalsAsked[0].reason;
    EXPECT_NE(approvalsAsked[0].reason.find("\n[accounts]\nfakecli = \"work\""), std::string::npos);
    EXPECT_EQ(approvalsAsked[0].caller, Caller::ai);
    EXPECT_TRUE(entries("binding.set").empty());
    for (const fs::path& folder : {fs::path("/"), home.path(), above, toRoot}) {
        EXPECT_TRUE(own(folder).isEmpty()) << folder;
    }

    approvalAnswer = UserAnswer::approve;
    const auto saved = bindingSet("{\"folder\":\"" + above.string() + R"(","accounts":{"fakecli":"work"}})");
    ASSERT_TRUE(saved.value) << saved.error;
    EXPECT_EQ(own(above).accounts.at("fakecli"), "work");
    // Unchanged, it asks nothing; below the home folder nothing is asked at all.
    approvalsAsked.clear();
    EXPECT_TRUE(bindingSet("{\"folder\":\"" + above.string() + R"(","accounts":{"fakecli":"work"}})").value);
    EXPECT_TRUE(bindingSet("{\"folder\":" + plainJSON() + R"(,"accounts":{"fakecli":"work"}})").value);
    EXPECT_TRUE(approvalsAsked.empty());
}

TEST_F(BindingToolsTest, ResolveAnswersAtMostTenMatches) {
    for (int i = 0; i < 12; ++i) {
        store->saveAccount(test::makeAccount("acc-" + std::to_string(i), "fakecli", "work" + std::to_string(i),
                                             test::at("2025-03-05T00:00:00Z")));
    }
    const auto many = run([&] { return BindingTools::toolResolve(hub(), args(R"({"text":"work"})"), agent()); });
    ASSERT_TRUE(many.value) << many.error;
    const auto matches = (*many.value)["matches"]->arrayValue().value();
    EXPECT_EQ(matches.size(), 10u);
    EXPECT_EQ(matches[0]["ref"]->stringValue(), "fakecli/work");

    const auto none = run([&] { return BindingTools::toolResolve(hub(), args(R"({"text":"zzzz"})"), agent()); });
    EXPECT_EQ(none.value->compactString(), R"({"matches":[]})");
    EXPECT_EQ(run([&] { return BindingTools::toolResolve(hub(), args("{}"), agent()); }).error, "Missing argument: text");
}

TEST_F(BindingToolsTest, WhyTakesOnlyAbsoluteFolders) {
    EXPECT_EQ(run([&] { return BindingTools::why(hub(), args("{}"), agent()); }).error, "Missing argument: key");
    EXPECT_EQ(run([&] { return BindingTools::why(hub(), args(R"({"key":"fakecli","cwd":"src"})"), agent()); }).error,
              "cwd must be an absolute path or begin with ~/.");
    const auto why =
        run([&] { return BindingTools::why(hub(), args(R"({"key":"fakecli","cwd":"~/src/project"})"), agent()); });
    ASSERT_TRUE(why.value) << why.error;
    EXPECT_NE(why.value->compactString().find("fakecli/work"), std::string::npos);
}

} // namespace
} // namespace lirm
