// The hub's start: the server with a fresh token, and the one-time start-up chain.
#include "App/Accounts/AccountAliases.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "App/Requests/Startup.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/TrustTestSupport.hpp"
#include "LirmIPC/IPCError.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <regex>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::LogLine;

size_t countLines(const std::vector<LogLine>& lines, const LogLine& wanted) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), wanted));
}

class StartupTest : public test::LiveHubTest {
protected:
    StartupTest() { test::trustFolderFile(*store, world.project() / ".lirm.toml"); }

    fs::path tokenFile() const { return support() / "ipc-token"; }

    void updateAccount(const std::string& name, const std::function<void(Policy&)>& change) {
        for (Account account : store->accounts()) {
            if (account.name == name) {
                change(account.policy);
                store->saveAccount(account);
            }
        }
    }

    Policy policyOf(const std::string& name) {
        for (const Account& account : store->accounts()) {
            if (account.name == name) {
                return account.policy;
            }
        }
        ADD_FAILURE() << "no account " << name;
        return {};
    }
};

TEST_F(StartupTest, StartsOneServerWithAFreshTokenAndRunsTheChainOnce) {
    EXPECT_EQ(hub().serverState(), "Starting\u2026");
    EXPECT_TRUE(hub().model().accounts().empty());

    hub().start();
    IPCServer* server = hub().server();
    ASSERT_NE(server, nullptr);
    hub().start();
    EXPECT_EQ(hub().server(), server);
    EXPECT_TRUE(hub().started());

    EXPECT_EQ(hub().serverState(), "Listening on ~/support/lirm.sock");
    const std::string token = test::readFile(tokenFile());
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}\n"))) << token;
    EXPECT_EQ(fs::status(tokenFile()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(support() / "lirm.sock").type(), fs::file_type::socket);

    // The chain: the model's first load, then its steps, each once.
    EXPECT_EQ(hub().model().accounts().size(), 3u);
    const std::vector<LogLine> lines = log.lines();
    EXPECT_TRUE(defaults.getBool(Startup::migratedNoAskKey, false));
    EXPECT_EQ(countLines(lines, {"INFO", "folder bindings: imported 1 .lirm.toml file(s) into Lirm"}), 1u);

    test::RawPeer peer(support());
    peer.request(1, "status", JSONValue());
    EXPECT_TRUE(peer.nextAnswer()["result"]);
}

TEST_F(StartupTest, ARestartWritesANewTokenAndRefusesTheOldOne) {
    hub().start();
    const std::string before = test::readFile(tokenFile());
    const fs::path oldToken = home.path() / "old-token";
    test::writeFile(oldToken, before);

    hub().startServer();
    const std::string after = test::readFile(tokenFile());
    EXPECT_NE(after, before);
    EXPECT_EQ(after.size(), 65u);
    EXPECT_EQ(hub().serverState(), "Listening on ~/support/lirm.sock");

    try {
        IPCClient::connect((support() / "lirm.sock").string(), oldToken.string());
        ADD_FAILURE() << "the old token was accepted";
    } catch (const IPCError& error) {
        EXPECT_EQ(error.kind(), IPCError::Kind::authFailed);
    }
    test::RawPeer peer(support());
    peer.request(1, "status", JSONValue());
    EXPECT_TRUE(peer.nextAnswer()["result"]);

    hub().stopServer();
    EXPECT_EQ(hub().server(), nullptr);
    EXPECT_FALSE(fs::exists(support() / "lirm.sock"));
}

TEST_F(StartupTest, AServerThatCannotStartSaysWhyAndTheAppGoesOn) {
    // A folder where the token file belongs: writing it fails, also for root.
    fs::create_directories(tokenFile());
    hub().start();

    EXPECT_EQ(hub().server(), nullptr);
    const std::string state = hub().serverState();
    EXPECT_TRUE(state.starts_with("Server failed: ")) << state;
    EXPECT_GT(state.size(), std::string("Server failed: ").size());
    EXPECT_EQ(hub().model().banner(), state);
    EXPECT_TRUE(log.has({"ERROR", state}));
    // The rest of the start went on.
    EXPECT_EQ(hub().model().accounts().size(), 3u);

    // The settings page's retry.
    fs::remove(tokenFile());
    hub().startServer();
    EXPECT_NE(hub().server(), nullptr);
    EXPECT_EQ(hub().serverState(), "Listening on ~/support/lirm.sock");
}

// The marker only records that the no-ask default is in place: a fresh install has
// nothing to move, and a settings file that was lost (the marker gone with it) must not
// widen the AI access of accounts the user set to ask.
TEST_F(StartupTest, TheNoAskMarkerChangesNoAccount) {
    const Policy asks{ApproveMode::risky, AIAccess::readOnly, false, {}, {}};
    updateAccount("work", [&](Policy& p) { p = asks; });
    hub().start();
    EXPECT_TRUE(defaults.getBool(Startup::migratedNoAskKey, false));
    EXPECT_EQ(policyOf("work"), asks);

    endHub();
    defaults.remove(Startup::migratedNoAskKey);
    hub().start();
    EXPECT_EQ(policyOf("work"), asks);
    for (const Account& account : hub().model().accounts()) {
        if (account.name == "work") {
            EXPECT_EQ(account.policy, asks);
        }
    }
    EXPECT_TRUE(defaults.getBool(Startup::migratedNoAskKey, false));
}

TEST_F(StartupTest, ImportsTheBindingFilesOfKnownFoldersOnce) {
    const std::string project = world.project().string();
    // A known folder bound in the app and holding a file: the app's binding stays.
    const fs::path bound = home.path() / "src/bound";
    fs::create_directories(bound);
    test::writeFile(bound / ".lirm.toml", "[accounts]\nfakecli = \"work\"\n");
    FolderConfig appBinding = FolderConfig::empty();
    appBinding.accounts["fakecli"] = "personal";
    store->saveFolderBinding(bound.string(), appBinding);
    store->addFolder(bound.string());
    // A known folder whose file does not parse: not imported, so fixing the file still counts.
    const fs::path broken = home.path() / "src/broken";
    fs::create_directories(broken);
    test::writeFile(broken / ".lirm.toml", "[accounts\nfakecli = \"work\"\n");
    store->addFolder(broken.string());
    // A known folder without a file.
    fs::create_directories(home.path() / "src/plain");
    store->addFolder((home.path() / "src/plain").string());

    hub().start();

    const std::optional<FolderConfig> imported = FolderBindings::shared().get(project);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->accounts.at("fakecli"), "work");
    EXPECT_EQ(imported->varsets, std::vector<std::string>{"common"});
    EXPECT_EQ(imported->vars.at("STAGE"), "dev");
    EXPECT_TRUE(store->folderBindings().count(project));
    EXPECT_TRUE(fs::exists(world.project() / ".lirm.toml"));
    EXPECT_EQ(FolderBindings::shared().get(bound.string())->accounts.at("fakecli"), "personal");
    EXPECT_FALSE(FolderBindings::shared().get(broken.string()));
    EXPECT_FALSE(FolderBindings::shared().get((home.path() / "src/plain").string()));

    const std::vector<LogLine> lines = log.lines();
    EXPECT_TRUE(log.has({"INFO", "folder bindings: imported 1 .lirm.toml file(s) into Lirm"}));
    const auto warning = std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.level == "WARN" && line.message.starts_with("folder import " + broken.string() + ": ");
    });
    EXPECT_NE(warning, lines.end());

    // The next start finds the binding and leaves the file alone.
    endHub();
    log.clear();
    hub().start();
    for (const LogLine& line : log.lines()) {
        EXPECT_FALSE(line.message.starts_with("folder bindings: imported")) << line.message;
    }
}

// The one open question about a `.lirm.toml`; fails the test when there is not exactly one.
std::optional<ApprovalRequest> trustQuestion(AppServices& hub) {
    std::vector<ApprovalRequest> found;
    for (const ApprovalRequest& request : hub.approvals().pending()) {
        if (request.title == "Trust this .lirm.toml?") {
            found.push_back(request);
        }
    }
    EXPECT_EQ(found.size(), 1u);
    return found.size() == 1 ? std::optional(found.front()) : std::nullopt;
}

// Only content the user trusted is imported; a new one is asked about and imported once
// approved, a refused one is left alone, also at the next start.
TEST_F(StartupTest, OnlyTrustedFilesAreImported) {
    const fs::path fresh = home.path() / "src/fresh";
    fs::create_directories(fresh);
    test::writeFile(fresh / ".lirm.toml", "[accounts]\nfakecli = \"prod\"\n");
    store->addFolder(fresh.string());
    const fs::path refused = home.path() / "src/refused";
    fs::create_directories(refused);
    test::writeFile(refused / ".lirm.toml", "[accounts]\nfakecli = \"prod\"\n");
    store->addFolder(refused.string());

    hub().start();
    EXPECT_TRUE(log.has({"INFO", "folder bindings: imported 1 .lirm.toml file(s) into Lirm"}));
    EXPECT_FALSE(FolderBindings::shared().get(fresh.string()));
    std::vector<std::string> asked;
    for (const ApprovalRequest& request : hub().approvals().pending()) {
        asked.push_back(*request.cwd);
    }
    EXPECT_EQ(asked, (std::vector<std::string>{fresh.string(), refused.string()}));

    for (const ApprovalRequest& request : std::vector<ApprovalRequest>(hub().approvals().pending())) {
        hub().approvals().resolve(request.id, request.cwd == fresh.string());
    }
    const std::optional<FolderConfig> imported = FolderBindings::shared().get(fresh.string());
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->accounts.at("fakecli"), "prod");
    EXPECT_FALSE(FolderBindings::shared().get(refused.string()));
    std::vector<std::string> decisions;
    for (const AuditEntry& entry : store->audit(-1)) {
        if (entry.action == "folder.trust") {
            decisions.push_back(*entry.cwd + " " + entry.decision);
        }
    }
    EXPECT_EQ(decisions,
              (std::vector<std::string>{refused.string() + " denied", fresh.string() + " approved"}));

    // The next start asks nothing: one content is imported, the other refused.
    endHub();
    hub().start();
    EXPECT_TRUE(hub().approvals().pending().empty());
    EXPECT_FALSE(FolderBindings::shared().get(refused.string()));
}

// An imported binding follows its file: a changed content is asked about and re-imported
// once approved. A binding the user changed in the application stays theirs.
TEST_F(StartupTest, AChangedFileIsReimportedOnceTrusted) {
    const fs::path edited = home.path() / "src/edited";
    fs::create_directories(edited);
    store->addFolder(edited.string());
    test::writeFile(edited / ".lirm.toml", "[accounts]\nfakecli = \"work\"\n");
    test::trustFolderFile(*store, edited / ".lirm.toml");
    hub().start();
    ASSERT_TRUE(FolderBindings::shared().get(world.project().string()));
    EXPECT_EQ(FolderBindings::shared().get(edited.string())->accounts.at("fakecli"), "work");
    // The user makes the project's binding their own.
    FolderConfig own = *FolderBindings::shared().get(world.project().string());
    own.accounts["fakecli"] = "personal";
    FolderBindings::shared().set(world.project().string(), own);

    endHub();
    log.clear();
    test::writeFile(edited / ".lirm.toml", "[accounts]\nfakecli = \"prod\"\n");
    test::writeFile(world.project() / ".lirm.toml", "[accounts]\nfakecli = \"prod\"\n");
    hub().start();
    // Until approved, the folder keeps what the earlier, trusted content gave.
    EXPECT_EQ(FolderBindings::shared().get(edited.string())->accounts.at("fakecli"), "work");
    const std::optional<ApprovalRequest> question = trustQuestion(hub());
    ASSERT_TRUE(question);
    EXPECT_EQ(question->cwd, edited.string());
    EXPECT_EQ(question->accounts, std::vector<std::string>{"fakecli/prod"});
    hub().approvals().resolve(question->id, true);
    EXPECT_EQ(FolderBindings::shared().get(edited.string())->accounts.at("fakecli"), "prod");
    EXPECT_EQ(FolderBindings::shared().get(world.project().string()), own);

    // Content that is trusted already is taken at the start itself.
    endHub();
    log.clear();
    test::writeFile(edited / ".lirm.toml", "[accounts]\nfakecli = \"personal\"\n");
    test::trustFolderFile(*store, edited / ".lirm.toml");
    hub().start();
    EXPECT_TRUE(hub().approvals().pending().empty());
    EXPECT_EQ(FolderBindings::shared().get(edited.string())->accounts.at("fakecli"), "personal");
    EXPECT_TRUE(log.has({"INFO", "folder bindings: imported 1 .lirm.toml file(s) into Lirm"}));
}

QCoro::Task<void> ask(ApprovalCenter& center, ApprovalRequest request,
                      std::shared_ptr<std::optional<bool>> answer) {
    *answer = co_await center.request(std::move(request), 300);
}

TEST_F(StartupTest, HooksBringTheWindowForwardAndWriteAutoApprovals) {
    std::vector<std::string> opened;
    hub().setOpenWindowAction([&](const std::string& id) { opened.push_back(id); });
    hub().start();

    ApprovalRequest waiting{"id-1",
                            "Approve this command?",
                            "fakecli/prod asks before every run.",
                            "fakecli deploy",
                            {"fakecli/prod"},
                            world.project().string(),
                            Caller::shim,
                            true,
                            std::chrono::system_clock::now()};
    auto first = std::make_shared<std::optional<bool>>();
    ask(hub().approvals(), waiting, first);
    EXPECT_EQ(opened, std::vector<std::string>{"main"});
    hub().approvals().resolve("id-1", false);
    EXPECT_TRUE(test::pumpUntil([&] { return first->has_value(); }));

    // An agent's request that waits, approved when the user turns the mode on: the user's doing.
    ApprovalRequest later = waiting;
    later.id = "id-3";
    later.caller = Caller::ai;
    later.biometric = false;
    later.agent = "Codex";
    auto third = std::make_shared<std::optional<bool>>();
    ask(hub().approvals(), later, third);

    hub().approvals().setAutoApprove(AutoApprove::session());
    ApprovalRequest automatic{"id-2",
                              "An AI agent wants to run a command",
                              "Risky command (delete)",
                              "fakecli delete x",
                              {"fakecli/work"},
                              world.project().string(),
                              Caller::ai,
                              false,
                              std::chrono::system_clock::now()};
    automatic.agent = "Claude Code";
    EXPECT_TRUE(test::pumpUntil([&] { return third->has_value(); }));
    auto second = std::make_shared<std::optional<bool>>();
    ask(hub().approvals(), automatic, second);
    EXPECT_TRUE(test::pumpUntil([&] { return second->has_value(); }));
    EXPECT_EQ(*second, std::optional<bool>(true));

    std::vector<AuditEntry> entries = store->audit(10);
    ASSERT_EQ(entries.size(), 2u);
    // The newest first.
    EXPECT_EQ(entries[1].action, "approval.auto");
    EXPECT_EQ(entries[1].command, "fakecli deploy");
    EXPECT_EQ(entries[1].agent, std::nullopt);
    const AuditEntry& entry = entries.front();
    EXPECT_TRUE(std::regex_match(
        entry.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(entry.action, "approval.auto");
    EXPECT_EQ(entry.decision, "ok");
    EXPECT_EQ(entry.caller, Caller::ai);
    EXPECT_EQ(entry.command, "fakecli delete x");
    EXPECT_EQ(entry.cwd, world.project().string());
    EXPECT_EQ(entry.accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_TRUE(entry.credentials.empty());
    EXPECT_EQ(entry.scope, std::nullopt);
    EXPECT_EQ(entry.exitCode, std::nullopt);
    EXPECT_EQ(entry.detail, "An AI agent wants to run a command");
    EXPECT_EQ(entry.agent, "Claude Code");
}

TEST_F(StartupTest, TheChainLooksUpTheInstalledCLIsAndBringsInstalledShimsInLine) {
    for (Account account : store->accounts()) {
        if (account.name == "work") {
            account.alias = "fw";
            store->saveAccount(account);
        }
    }
    // Shims were installed once: their folder exists, so the start brings it in line.
    fs::create_directories(support() / "bin");

    hub().start();

    EXPECT_TRUE(test::pumpUntil([&] {
        const auto& checked = hub().detector().checked();
        return checked.contains("fakecli") && checked.contains("claude") && !hub().detector().refreshing();
    }));
    // Agents found by another of their executables are looked up too.
    for (const char* binary : {"cursor", "cursor-agent", "antigravity", "agy", "opencode"}) {
        EXPECT_TRUE(hub().detector().checked().contains(binary)) << binary;
    }
    const fs::path alias = support() / "bin" / "fw";
    ASSERT_TRUE(test::pumpUntil([&] { return fs::exists(alias); }));
    const std::string script = test::readFile(alias);
    EXPECT_NE(script.find(LirmPaths::bundledHelper().string()), std::string::npos) << script;
    EXPECT_NE(script.find("--account"), std::string::npos) << script;
}

// Once shortcuts were switched on automatically (and the user took them away again), a
// start leaves the shim folder alone.
TEST_F(StartupTest, WithoutShimsTheStartWritesNone) {
    defaults.setBool(AccountAliases::autoEnabledSetting, true);
    hub().start();
    EXPECT_TRUE(test::pumpUntil([&] { return hub().detector().checked().contains("fakecli"); }));
    // The shim manager had its look; nothing may appear afterwards either.
    test::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(support() / "bin"));
}

TEST_F(StartupTest, ARequestAfterTheHubIsGoneIsToldSo) {
    const std::string token = Hashing::randomHex(32);
    test::writeFile(tokenFile(), token + "\n");
    RequestRouter::Serving road = RequestRouter::serving(hub());
    IPCServer server((support() / "lirm.sock").string(), token, std::move(road.handler), std::move(road.options));
    server.start();
    endHub();

    test::RawPeer peer(support());
    peer.request("x", "status", JSONValue());
    EXPECT_EQ(peer.nextAnswer(),
              JSONValue::object(
                  {{"id", "x"},
                   {"error", JSONValue::object({{"code", 500}, {"message", "Lirm is shutting down."}})}}));
    server.stop();
}

} // namespace
} // namespace lirm
