// The hub's start: the server with a fresh token, and the one-time start-up chain.
#include "App/EndToEnd/EndToEndSupport.hpp"
#include "App/Services/ApprovalCenter.hpp"
#include "App/Services/RequestRouter.hpp"
#include "App/Services/Startup.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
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
    EXPECT_EQ(countLines(lines, {"INFO", "policy: moved accounts to the no-ask default"}), 1u);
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

TEST_F(StartupTest, MovesAccountsToTheNoAskDefaultOnce) {
    updateAccount("work", [](Policy& p) {
        p = Policy{ApproveMode::risky, AIAccess::readOnly, false, {}, {}};
    });
    updateAccount("prod", [](Policy& p) {
        p = Policy{ApproveMode::risky, AIAccess::readOnly, true, {}, {}};
    });
    updateAccount("personal", [](Policy& p) {
        p = Policy{ApproveMode::risky, AIAccess::yes, false, {}, {}};
    });
    hub().start();

    EXPECT_EQ(policyOf("work").approve, ApproveMode::never);
    EXPECT_EQ(policyOf("work").ai, AIAccess::yes);
    EXPECT_EQ(policyOf("prod").approve, ApproveMode::risky);
    EXPECT_EQ(policyOf("prod").ai, AIAccess::readOnly);
    EXPECT_EQ(policyOf("personal").approve, ApproveMode::risky);
    EXPECT_TRUE(defaults.getBool(Startup::migratedNoAskKey, false));
    // The model shows the moved policy.
    for (const Account& account : hub().model().accounts()) {
        if (account.name == "work") {
            EXPECT_EQ(account.policy.approve, ApproveMode::never);
        }
    }

    // The next start changes nothing, even an account that matches again.
    endHub();
    log.clear();
    updateAccount("work", [](Policy& p) {
        p = Policy{ApproveMode::risky, AIAccess::readOnly, false, {}, {}};
    });
    hub().start();
    EXPECT_EQ(policyOf("work").approve, ApproveMode::risky);
    EXPECT_EQ(policyOf("work").ai, AIAccess::readOnly);
    EXPECT_FALSE(log.has({"INFO", "policy: moved accounts to the no-ask default"}));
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
    auto second = std::make_shared<std::optional<bool>>();
    ask(hub().approvals(), automatic, second);
    EXPECT_TRUE(test::pumpUntil([&] { return second->has_value(); }));
    EXPECT_EQ(*second, std::optional<bool>(true));

    const std::vector<AuditEntry> entries = store->audit(10);
    ASSERT_EQ(entries.size(), 1u);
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
    EXPECT_EQ(entry.agent, std::nullopt);
}

TEST_F(StartupTest, ARequestAfterTheHubIsGoneIsToldSo) {
    const std::string token = Hashing::randomHex(32);
    test::writeFile(tokenFile(), token + "\n");
    IPCServer server((support() / "lirm.sock").string(), token, RequestRouter::serverHandler(hub()));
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
