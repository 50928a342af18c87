// A first run as a new user lives it: an empty support folder, a GitHub CLI and an AI
// agent CLI on the user's own PATH (~/.local/bin), the onboarding, an agent connected,
// and a first account logged in in a terminal tab.
#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Accounts/Sheets/AddAccountSheetModel.hpp"
#include "App/Agents/AgentHub.hpp"
#include "App/Agents/Page/ConnectAgentsModel.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Onboarding/OnboardingModel.hpp"
#include "App/Shell/Window/ContentViewState.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/Page/ToolSetupModel.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Agent = AgentConnector::Agent;
using State = AgentConnector::State;

class NewUserTest : public test::LoginHubTest {
protected:
    NewUserTest() {
        const fs::path fixtures(LIRM_TEST_FIXTURES);
        fs::create_directories(bin());
        fs::create_symlink(fixtures / "newuser/gh", bin() / "gh");
        fs::create_symlink(fixtures / "fakeagents/claude", bin() / "claude");
        home.env().unset("FAKE_AGENT_LOG");
        home.env().unset("FAKE_AGENT_FAIL");
        home.env().unset("GH_CONFIG_DIR");
        home.env().unset("GH_TOKEN");
    }

    fs::path bin() const { return home.path() / ".local/bin"; }
};

TEST_F(NewUserTest, OnboardingFindsGitHubAddsItConnectsAnAgentAndTheFirstLoginMakesAnAccount) {
    ASSERT_TRUE(hub().model().platforms().empty());
    ContentViewState window;
    window.setServices(&hub());
    ASSERT_FALSE(window.showsMain()) << "a new user sees the onboarding";

    // The find step: both CLIs are found; the agent is not wanted as a platform.
    OnboardingModel flow;
    flow.setServices(&hub());
    flow.scan();
    ASSERT_TRUE(test::runUntil([&] { return !flow.scanning(); }, 30s));
    ASSERT_EQ(flow.found()->count(), 2);
    EXPECT_EQ(flow.found()->get(0, "displayName").toString(), "Claude Code");
    EXPECT_EQ(flow.found()->get(1, "displayName").toString(), "GitHub");
    flow.toggle("claude");
    EXPECT_EQ(flow.mainLabel(), "Add 1 tool");
    flow.addPicked();
    EXPECT_EQ(flow.step(), 1);
    ASSERT_TRUE(hub().model().platform("github").has_value());
    EXPECT_FALSE(hub().model().platform("claude").has_value());
    EXPECT_FALSE(window.showsMain()) << "the finish step still shows";

    // The finish step's panel: the agent found on the PATH, connected.
    ConnectAgentsModel agents;
    agents.setServices(&hub());
    agents.refresh();
    ASSERT_TRUE(test::runUntil([&] { return hub().agentHub().states().contains(Agent::claude); }, 30s));
    EXPECT_EQ(hub().agentHub().states().at(Agent::claude), State::off);
    EXPECT_EQ(agents.batchLabel(), "Connect all");
    agents.connectAgent("claude");
    ASSERT_TRUE(test::runUntil(
        [&] { return !hub().agentHub().busy() && hub().agentHub().states().at(Agent::claude) == State::on; },
        30s));
    EXPECT_TRUE(hub().agentHub().errors().empty());
    EXPECT_TRUE(fs::exists(supportFolder / "home/.claude.json"));

    flow.finish();
    window.setOnboarded(true);
    EXPECT_TRUE(window.showsMain());
    EXPECT_EQ(hub().model().route(), Route::accounts());

    // The first account, through the add-account wizard's browser login in a terminal tab.
    AddAccountSheetModel wizard;
    wizard.setServices(&hub());
    wizard.setPlatformId("github");
    wizard.appear();
    ASSERT_TRUE(test::runUntil([&] { return wizard.canLogin(); }, 30s)) << wizard.error().toStdString();
    wizard.login();
    ASSERT_TRUE(test::runUntil([&] { return !hub().model().accounts("github").empty(); }, 60s))
        << wizard.error().toStdString();
    const Account account = hub().model().accounts("github").front();
    EXPECT_EQ(account.identity, "octo-cat");
    EXPECT_EQ(account.status, AccountStatus::verified);
    EXPECT_TRUE(fs::exists(fs::path(account.configDir) / "login")) << "the login went to its own folder";
    EXPECT_FALSE(fs::exists(home.path() / ".config/gh")) << "and never to the user's own";

    // The tools page's wizard for the same CLI now shows every step but the last done, and
    // binds a project folder to the new account.
    const fs::path project = home.path() / "src/api";
    fs::create_directories(project);
    ToolSetupModel setup;
    setup.setServices(&hub());
    setup.setToolId("gh");
    setup.start();
    ASSERT_TRUE(test::runUntil([&] { return setup.opened() && setup.installed(); }, 30s));
    EXPECT_EQ(setup.version(), "2.40.1");
    const auto steps = setup.steps();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_TRUE(steps[0].done);
    EXPECT_EQ(steps[1].title, "Accounts");
    EXPECT_TRUE(steps[1].done);
    EXPECT_TRUE(steps[2].enabled);
    EXPECT_EQ(setup.account().toStdString(), account.name);
    setup.setFolder(QString::fromStdString(project.string()));
    setup.bind();
    EXPECT_EQ(setup.boundNote().toStdString(), "Saved. In api, gh uses github/" + account.name + ".");
    EXPECT_EQ(FolderConfigLoader::own(project.string()).accounts.at("github"), account.name);
}

} // namespace
} // namespace lirm
