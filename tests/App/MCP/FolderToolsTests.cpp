/*
 * Sends calls of the agents' folder tools through the dispatcher and checks the JSON that comes
 * back: what applies in a folder, which folders are known, and what forgetting one leaves behind.
 * A test first changes the store, the vault or the audit log, then passes the arguments as JSON
 * text. It reads the answer with value() where the call should succeed and with text() where the
 * wording of the answer matters. The audit log serves as a second witness, because it shows
 * whether a call that was refused or repeated wrote anything.
 */
#include "App/MCP/DispatchTestSupport.hpp"
#include "App/MCP/FolderTools.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::DispatchTest;

class FolderToolsTest : public DispatchTest {
protected:
    // Cuts off as many characters as the home path has, without comparing them, so the path must
    // lie below home. With home /tmp/h, /tmp/h/src/project becomes ~/src/project.
    std::string tilde(const std::filesystem::path& path) const {
        return "~" + path.string().substr(home.path().string().size());
    }

    // Writes the entry straight to the store, as if an AI caller had run the command. The history
    // is filtered by action and cwd, so these two decide whether a run shows up. The cwd is stored
    // as it is spelt, with any dots left in.
    void addRun(const std::string& action, const std::filesystem::path& cwd, const std::string& command) {
        store->appendAudit(AuditEntry{Hashing::uuid(),
                                      std::chrono::system_clock::now(),
                                      Caller::ai,
                                      action,
                                      command,
                                      cwd.string(),
                                      {},
                                      {},
                                      std::nullopt,
                                      "allowed",
                                      0,
                                      std::nullopt,
                                      std::nullopt});
    }

    // Keeps the order of the answer, so comparing the result with a list also checks the sorting.
    // A history that is not an array reads as no commands.
    std::vector<std::string> historyCommands(const JSONValue& context) {
        std::vector<std::string> commands;
        for (const JSONValue& entry : at(context, "history").arrayValue().value_or(JSONValue::Array{})) {
            commands.push_back(at(entry, "command").stringValue().value_or(""));
        }
        return commands;
    }

    static std::vector<std::string> hints(const JSONValue& context) {
        return at(context, "hints").stringArray().value_or(std::vector<std::string>{});
    }
};

TEST_F(FolderToolsTest, ContextPrefersFolderOverCwdAndShowsWhatApplies) {
    // Both arguments are given and point to different folders. Only the project is bound, so the
    // answer shows which of them was used.
    const JSONValue context = value(call(
        "folder_context",
        JSONValue::object({{"folder", project().string()}, {"cwd", elsewhere().string()}}).compactString()));
    EXPECT_EQ(at(context, "folder"), JSONValue(tilde(project())));
    EXPECT_EQ(at(context, "bound"), JSONValue(true));
    const JSONValue account = at(at(context, "accounts"), "fakecli");
    EXPECT_EQ(at(account, "account"), JSONValue("fakecli/work"));
    EXPECT_EQ(at(account, "from"), JSONValue("folder"));
    EXPECT_EQ(at(account, "source"), JSONValue(tilde(project() / ".lirm.toml")));
    EXPECT_EQ(at(account, "ai_allowed_here"), JSONValue(true));
    EXPECT_EQ(at(account, "identity"), JSONValue(nullptr));
    EXPECT_EQ(at(at(at(context, "vars"), "STAGE"), "value"), JSONValue("dev"));
    // REGION comes from a var set that the folder names, so its origin tells both the file and the
    // set. The file is written here with its full path, while source above shortens it with ~.
    EXPECT_EQ(at(at(at(context, "vars"), "REGION"), "from"),
              JSONValue("folder: " + (project() / ".lirm.toml").string() + " (var set common)"));
    EXPECT_EQ(at(context, "output"), JSONValue("inject"));
    EXPECT_TRUE(hints(context).empty());
}

TEST_F(FolderToolsTest, AFolderWithoutSettingsOfItsOwnSaysSoUnlessAnEnclosingOneBinds) {
    const JSONValue other = value(call("folder_context", R"({"cwd": ")" + elsewhere().string() + R"("})"));
    EXPECT_EQ(at(other, "bound"), JSONValue(false));
    EXPECT_EQ(hints(other), std::vector<std::string>{std::string(FolderTools::noSettingsHint)});
    EXPECT_EQ(at(at(at(other, "accounts"), "fakecli"), "from"), JSONValue("default"));

    // This folder has no settings file of its own but lies inside the bound project.
    std::filesystem::create_directories(project() / "web");
    const JSONValue below =
        value(call("folder_context", R"({"cwd": ")" + (project() / "web").string() + R"("})"));
    // bound speaks of the folder's own settings only, so it is false here as well. The hint stays
    // away because the enclosing project does supply settings.
    EXPECT_EQ(at(below, "bound"), JSONValue(false));
    EXPECT_TRUE(hints(below).empty());
}

TEST_F(FolderToolsTest, SecretValuesNeverShowAndEmptyOnesShowEmpty) {
    // This is a copy of the stored set, so the two new variables count only once saveVarSet has
    // run.
    VarSet common = *VarSet::find("common", store->varsets());
    common.upsert(Var("API_KEY", VarKind::secret));
    common.upsert(Var("EMPTY", VarKind::config));
    store->saveVarSet(common);
    // The secret's value goes into the vault under the set's own key; the var set itself holds
    // only the name and the kind.
    vault->write(common.vaultKey("API_KEY"), "sk-live-123456");
    const JSONValue envelope = call("folder_context", R"({"cwd": ")" + project().string() + R"("})");
    // The whole text of the answer is searched, so the value may not turn up in another field
    // either.
    EXPECT_EQ(text(envelope).find("sk-live-123456"), std::string::npos);
    const JSONValue vars = at(value(envelope), "vars");
    EXPECT_EQ(at(at(vars, "API_KEY"), "value"), JSONValue("(secret)"));
    EXPECT_EQ(at(at(vars, "API_KEY"), "kind"), JSONValue("secret"));
    EXPECT_EQ(at(at(vars, "EMPTY"), "value"), JSONValue(""));
}

TEST_F(FolderToolsTest, HistoryKeepsRunsOfTheFolderAndBelowNewestFirst) {
    // The sibling's path starts with the same characters as the project's without lying below it.
    // Comparing the paths as plain text prefixes would let its run in.
    const std::filesystem::path sibling = project().string() + "2";
    addRun("run", project(), "first");
    addRun("exec", project() / "web", "below");
    addRun("run", sibling, "sibling");
    addRun("binding.set", project(), "not a run");
    // This path leads back to the project itself by way of web, and its run has to count.
    addRun("exec", project().string() + "/./web/../", "dotted");

    // The braces are left out so that each call below can append a history argument of its own.
    const std::string folder = R"("cwd": ")" + project().string() + "\"";
    EXPECT_EQ(historyCommands(value(call("folder_context", "{" + folder + "}"))),
              (std::vector<std::string>{"dotted", "below", "first"}));
    // Zero and negative limits give no runs, and the text "1" is read as the number 1. 1e300 is
    // beyond every integer type, so it must be cut down to a usable limit; all 3 matching runs
    // then come back.
    EXPECT_TRUE(historyCommands(value(call("folder_context", "{" + folder + R"(, "history": 0})"))).empty());
    EXPECT_TRUE(historyCommands(value(call("folder_context", "{" + folder + R"(, "history": -3})"))).empty());
    EXPECT_EQ(historyCommands(value(call("folder_context", "{" + folder + R"(, "history": "1"})"))),
              std::vector<std::string>{"dotted"});
    EXPECT_EQ(historyCommands(value(call("folder_context", "{" + folder + R"(, "history": 1e300})"))).size(),
              3u);

    // Together with the 3 matching runs from above this makes 15, more than the 10 that a call
    // without a history argument returns.
    for (int i = 0; i < 12; ++i) {
        addRun("run", project(), "more " + std::to_string(i));
    }
    // The hub has answered calls already, so its model is reloaded before it is asked about the
    // runs just added to the store.
    hub().model().reload();
    EXPECT_EQ(historyCommands(value(call("folder_context", "{" + folder + "}"))).size(), 10u);
}

TEST_F(FolderToolsTest, AIAccessDecidesWhetherTheAccountIsAllowedHere) {
    struct Case {
        AIAccess access;
        std::optional<std::vector<std::string>> folders;
        bool allowed;
    };
    // Read-only access is enough, and an empty folder list restricts nothing. A list that does not
    // cover the project rules the account out. With access set to no, even a list holding the root
    // folder does not help.
    const Case cases[] = {
        {AIAccess::readOnly, std::vector<std::string>{}, true},
        {AIAccess::yes, std::vector<std::string>{"/nowhere"}, false},
        {AIAccess::no, std::nullopt, false},
        {AIAccess::no, std::vector<std::string>{"/"}, false},
    };
    for (const Case& item : cases) {
        Account work = *hub().model().account("acc-work");
        work.policy.ai = item.access;
        work.policy.aiFolders = item.folders;
        saveAccount(work);
        const JSONValue context =
            value(call("folder_context", R"({"cwd": ")" + project().string() + R"("})"));
        EXPECT_EQ(at(at(at(context, "accounts"), "fakecli"), "ai_allowed_here"), JSONValue(item.allowed))
            << toString(item.access);
    }
}

TEST_F(FolderToolsTest, FolderArgumentsMustBeAbsolute) {
    struct Case {
        std::string tool;
        std::string arguments;
        std::string error;
    };
    // A blank folder counts as not given, so the second case falls through to cwd and the error
    // names cwd. ~src is refused because only ~/ stands for the home folder.
    const std::vector<Case> cases = {
        {"folder_context", "{}", "Missing argument: cwd"},
        {"folder_context", R"({"folder": "  ", "cwd": "src/project"})",
         "cwd must be an absolute path or begin with ~/."},
        {"folder_context", R"({"folder": "."})", "folder must be an absolute path or begin with ~/."},
        {"folder_forget", R"({"folder": "src/project"})",
         "folder must be an absolute path or begin with ~/."},
        {"folder_forget", R"({"folder": "~src"})", "folder must be an absolute path or begin with ~/."},
    };
    for (const Case& item : cases) {
        const JSONValue envelope = call(item.tool, item.arguments);
        EXPECT_TRUE(isError(envelope)) << item.arguments;
        EXPECT_EQ(text(envelope), item.error) << item.arguments;
    }
    EXPECT_TRUE(entries("folder.forget").empty());
    EXPECT_EQ(at(value(call("folder_context", R"({"cwd": "~/src/project"})")), "bound"), JSONValue(true));
}

TEST_F(FolderToolsTest, ListShowsEveryKnownFolderWithItsOwnSettings) {
    store->saveGlobalBinding(FolderConfig(true, {{"fakecli", "personal"}}, {"common"}, {}, std::nullopt));
    // The folder is made known to the store but never created on disk.
    store->addFolder((home.path() / "gone").string());
    const JSONValue list = value(call("folders_list"));
    // Comparing the whole object also shows that settings the global binding lacks are left out.
    EXPECT_EQ(at(list, "global"),
              JSONValue::object({{"accounts", JSONValue::object({{"fakecli", "personal"}})},
                                 {"varsets", JSONValue::array({"common"})}}));
    const JSONValue::Array folders = at(list, "folders").arrayValue().value_or(JSONValue::Array{});
    ASSERT_EQ(folders.size(), 2u);
    const JSONValue& gone = folders[0];
    EXPECT_EQ(at(gone, "folder"), JSONValue("~/gone"));
    EXPECT_EQ(at(gone, "exists"), JSONValue(false));
    EXPECT_EQ(at(gone, "stored_in"), JSONValue(".lirm.toml"));
    // The global binding names an account for fakecli, yet it does not appear here: an entry shows
    // only what the folder itself sets.
    EXPECT_EQ(at(gone, "accounts"), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(at(gone, "inherit"), JSONValue(true));
    const JSONValue& bound = folders[1];
    EXPECT_EQ(at(bound, "name"), JSONValue("project"));
    EXPECT_EQ(at(bound, "exists"), JSONValue(true));
    EXPECT_EQ(at(bound, "accounts"), JSONValue::object({{"fakecli", "work"}}));
    // Variables are listed by name, without their values.
    EXPECT_EQ(at(bound, "vars"), JSONValue::array({"STAGE"}));
}

TEST_F(FolderToolsTest, ForgetWritesOneEntryAndASecondForgetFindsNothing) {
    const std::string arguments = R"({"folder": ")" + project().string() + R"("})";
    const JSONValue first = value(call("folder_forget", arguments));
    EXPECT_EQ(at(first, "forgotten"), JSONValue(tilde(project())));
    EXPECT_EQ(at(first, "note"), JSONValue(std::string(FolderTools::forgetNote)));
    EXPECT_TRUE(store->folders().empty());
    // Forgetting takes the folder off the store's list and leaves its settings file on disk.
    EXPECT_TRUE(std::filesystem::exists(project() / ".lirm.toml"));

    const JSONValue second = call("folder_forget", arguments);
    EXPECT_TRUE(isError(second));
    EXPECT_EQ(text(second), "Not found: folder " + tilde(project()) + " in Lirm");

    // Two calls were made, but the one that found nothing writes no entry.
    const std::vector<AuditEntry> forgotten = entries("folder.forget");
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten[0].caller, Caller::ai);
    EXPECT_EQ(forgotten[0].cwd, project().string());
    EXPECT_EQ(forgotten[0].decision, "ok");
    EXPECT_EQ(forgotten[0].agent, "Claude Code");
}

TEST_F(FolderToolsTest, AnEntryOfAnUnnamedAgentHasNoAgent) {
    // Without a name the entry keeps no agent at all, rather than an empty text.
    value(call("folder_forget", R"({"folder": ")" + project().string() + R"("})", agent(std::nullopt)));
    const std::vector<AuditEntry> forgotten = entries("folder.forget");
    ASSERT_EQ(forgotten.size(), 1u);
    EXPECT_EQ(forgotten[0].agent, std::nullopt);
}

} // namespace
} // namespace lirm
