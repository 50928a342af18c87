/*
 * Runs the agent hub against fake command line programs and a temporary home, and checks what it
 * leaves behind: files, stored settings, audit entries and states. Connect, disconnect, sync and
 * refresh return before their work is done, so a test has to finish each result before reading
 * what it changed. The hub keeps the list of wanted agents apart from the states it finds, and
 * sync closes the gap by connecting wanted agents that are off. Changes asked during a batch wait
 * their turn, while reads asked during a read are merged into one.
 */
#include "App/Agents/AgentHub.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using Agent = AgentConnector::Agent;
using State = AgentConnector::State;

const fs::path fakeAgents = fs::path(LIRM_TEST_FIXTURES) / "fakeagents";

// Both variables are set before any test body runs: the log path, so that the fake programs write
// inside this test's own home, and no failure text, so that they succeed unless a test asks
// otherwise.
class AgentHubTest : public test::RequestHubTest {
protected:
    AgentHubTest() {
        home.env().set("FAKE_AGENT_LOG", log().string());
        home.env().unset("FAKE_AGENT_FAIL");
    }

    fs::path log() const { return home.path() / "agents.log"; }
    // The log does not exist until a fake program has run, and that reads as empty text.
    std::string logText() const { return fs::exists(log()) ? test::readFile(log()) : ""; }
    // LIRM_HOME moves the agents' home into the support folder.
    fs::path agentHome() const { return home.path() / "support/home"; }

    // The model lists the newest entry first. Turning the matches round puts them in the order
    // they were written, so index 0 is the agent handled first.
    std::vector<AuditEntry> entries(std::string_view action) {
        std::vector<AuditEntry> out;
        for (const AuditEntry& entry : hub().model().audit()) {
            if (entry.action == action) {
                out.push_back(entry);
            }
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

    // Only claude and codex have fake programs that log their calls. The rest point to a command
    // that succeeds and does nothing, so a file found for cursor or gemini must have been written
    // by Lirm itself.
    std::map<std::string, std::string> binaries{{"claude", (fakeAgents / "claude").string()},
                                                {"codex", (fakeAgents / "codex").string()},
                                                {"cursor", "/usr/bin/true"},
                                                {"agy", "/usr/bin/true"},
                                                {"gemini", "/usr/bin/true"},
                                                {"opencode", "/usr/bin/true"}};
    // The function reads the map each time the hub asks. The map is declared first, so it exists
    // before the hub and outlives it.
    AgentHub agents{[this](AppServices&) { return binaries; }};
};

TEST_F(AgentHubTest, ConnectingEveryAgentWritesBelowTheMovedHomeAndRemembersThem) {
    EXPECT_TRUE(agents.waiting().empty());
    test::finish(agents.connect({allAgents.begin(), allAgents.end()}, hub()));

    for (Agent agent : allAgents) {
        EXPECT_EQ(agents.states().at(agent), State::on) << toString(agent);
    }
    EXPECT_TRUE(agents.errors().empty());
    EXPECT_FALSE(agents.busy());
    // The stored names are in alphabetical order, whatever the order in which the agents were
    // connected.
    EXPECT_EQ(defaults.getStringList(AgentHub::wantedKey, {}),
              (std::vector<std::string>{"antigravity", "claude", "codex", "cursor", "gemini", "opencode"}));
    EXPECT_TRUE(fs::exists(agentHome() / ".cursor/mcp.json"));
    EXPECT_TRUE(fs::exists(agentHome() / ".claude.json"));
    // Nothing may land in the home itself; the files belong below support/home.
    EXPECT_FALSE(fs::exists(home.path() / ".cursor"));
    EXPECT_NE(test::readFile(agentHome() / ".gemini/settings.json").find(LirmPaths::bundledHelper().string()),
              std::string::npos);

    const std::vector<AuditEntry> connected = entries("agent.connect");
    ASSERT_EQ(connected.size(), 6u);
    for (std::size_t i = 0; i < connected.size(); ++i) {
        EXPECT_EQ(connected[i].caller, Caller::user);
        EXPECT_EQ(connected[i].decision, "ok");
        // Entries are written in the order the agents were passed in, so both lists can be walked
        // with one index. The detail is the display name, not the stored one.
        EXPECT_EQ(connected[i].detail, std::string(AgentConnector::name(allAgents[i])));
        EXPECT_TRUE(connected[i].accounts.empty());
    }

    test::finish(agents.disconnect(Agent::gemini, hub()));
    EXPECT_EQ(agents.states().at(Agent::gemini), State::off);
    EXPECT_EQ(agents.waiting(), std::vector<Agent>{Agent::gemini});
    // Disconnecting also takes the agent off the wanted list; otherwise the next sync would
    // connect it again.
    EXPECT_EQ(agents.wanted(hub()).count(Agent::gemini), 0u);
    ASSERT_EQ(entries("agent.disconnect").size(), 1u);
    EXPECT_EQ(entries("agent.disconnect")[0].detail, "Gemini CLI");

    // No longer wanted, so a sync leaves it off.
    test::finish(agents.sync(hub()));
    EXPECT_EQ(agents.states().at(Agent::gemini), State::off);
}

TEST_F(AgentHubTest, AFailureIsKeptPerAgentAndTheNextSyncTriesAgain) {
    // The fake program fails with this text, and the hub puts the agent's display name in front:
    // "Claude Code: not logged in".
    home.env().set("FAKE_AGENT_FAIL", "not logged in");
    test::finish(agents.connect({Agent::claude, Agent::cursor}, hub()));
    EXPECT_EQ(agents.errors(), (std::map<Agent, std::string>{{Agent::claude, "Claude Code: not logged in"}}));
    EXPECT_EQ(agents.states().at(Agent::cursor), State::on);
    // The failed agent stays wanted, which is what makes the next sync try it again. Cursor
    // connects although claude failed before it in the same batch.
    EXPECT_EQ(agents.wanted(hub()), (std::set<Agent>{Agent::claude, Agent::cursor}));
    std::vector<AuditEntry> connected = entries("agent.connect");
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_EQ(connected[0].decision, "error");
    EXPECT_EQ(connected[0].detail, "Claude Code: not logged in");
    EXPECT_EQ(connected[1].decision, "ok");

    home.env().unset("FAKE_AGENT_FAIL");
    test::finish(agents.sync(hub()));
    EXPECT_EQ(agents.states().at(Agent::claude), State::on);
    EXPECT_TRUE(agents.errors().empty());
    connected = entries("agent.connect");
    // Two entries from the first connect and one from the sync. Cursor was already on, so the sync
    // writes nothing for it.
    ASSERT_EQ(connected.size(), 3u);
    EXPECT_EQ(connected[2].detail, "Claude Code");
}

TEST_F(AgentHubTest, AgentCLIsInheritNoSecretAndNoneOfLirmsOwnVariables) {
    // fakecli's manifest names FAKE_TOKEN for its token.
    home.env().set("FAKE_TOKEN", "token-from-the-apps-shell");
    home.env().set("LIRM_SESSION", "lirm-feedf00d");
    // Set to 0 on purpose: the log must show 1, so the value has to be replaced for the child and
    // not just passed on.
    home.env().set("LIRM_BYPASS", "0");
    test::finish(agents.connect({Agent::claude, Agent::codex}, hub()));
    // Also proves that the programs ran. With an empty log the two checks for missing text below
    // would pass without showing anything.
    ASSERT_EQ(agents.states().at(Agent::codex), State::on) << logText();
    const std::string calls = logText();
    EXPECT_EQ(calls.find("token-from-the-apps-shell"), std::string::npos);
    EXPECT_EQ(calls.find("LIRM_SESSION"), std::string::npos);
    // The line break is part of the text looked for, so a longer value that merely starts with 1
    // does not count.
    EXPECT_NE(calls.find("  env LIRM_BYPASS=1\n"), std::string::npos);
    EXPECT_NE(calls.find("  env LIRM_HOME=" + (home.path() / "support").string() + "\n"), std::string::npos);
}

TEST_F(AgentHubTest, ChangesAskedDuringABatchRunAfterItInOrder) {
    auto first = agents.connect({Agent::cursor}, hub());
    // The hub is busy as soon as the call returns, so everything asked from here on has to queue
    // behind this batch.
    ASSERT_TRUE(agents.busy());
    auto second = agents.connect({Agent::gemini}, hub());
    auto third = agents.disconnect(Agent::cursor, hub());
    auto syncs = agents.sync(hub());
    auto moreSyncs = agents.sync(hub());
    test::finish(std::move(first));
    test::finish(std::move(second));
    test::finish(std::move(third));
    test::finish(std::move(syncs));
    test::finish(std::move(moreSyncs));

    EXPECT_FALSE(agents.busy());
    EXPECT_EQ(agents.states().at(Agent::gemini), State::on);
    EXPECT_EQ(agents.states().at(Agent::cursor), State::off);
    // One connect each for cursor and gemini. When the syncs run, gemini is on and cursor is no
    // longer wanted, so neither sync adds an entry.
    EXPECT_EQ(entries("agent.connect").size(), 2u);
    EXPECT_EQ(entries("agent.disconnect").size(), 1u);
    EXPECT_EQ(agents.wanted(hub()), std::set<Agent>{Agent::gemini});
}

TEST_F(AgentHubTest, AFileThatBlocksCostsNoThreadAndReadsAskedMeanwhileBecomeOne) {
    // A FIFO with no writer where gemini's settings and skill are: a read that opened it
    // the ordinary way would wait for good, one worker per state read.
    fs::create_directories(agentHome() / ".gemini/skills/lirm");
    ASSERT_EQ(::mkfifo((agentHome() / ".gemini/settings.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((agentHome() / ".gemini/skills/lirm/SKILL.md").c_str(), 0600), 0);
    int reads = 0;
    // This hub counts how often it asks for the programs, which happens once per state read. The
    // counter is declared before the hub because the function holds a reference to it.
    AgentHub counted([&](AppServices&) {
        ++reads;
        return binaries;
    });
    // Asked while a read runs, two more asks make one more read. A worker may finish the
    // first read before the next ask: then nothing overlapped, and the round is tried again.
    bool overlapped = false;
    for (int round = 0; round < 50 && !overlapped; ++round) {
        // Each round starts from zero, so the count checked at the end belongs to the last round
        // alone.
        reads = 0;
        auto first = counted.refresh(hub());
        overlapped = !first.isReady();
        auto second = counted.refresh(hub());
        auto third = counted.refresh(hub());
        test::finish(std::move(first));
        test::finish(std::move(second));
        test::finish(std::move(third));
    }
    ASSERT_TRUE(overlapped);
    // Three asks and two reads: the first one running, and one more that answers both later asks.
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(counted.states().at(Agent::gemini), State::off);

    // Connecting reports the file instead of waiting on it, and leaves it as it is.
    test::finish(counted.connect({Agent::gemini}, hub()));
    // Connect has to end with an error that names the file. If it opened the FIFO to read it, the
    // wait above would never return.
    ASSERT_TRUE(counted.errors().contains(Agent::gemini));
    EXPECT_NE(counted.errors().at(Agent::gemini).find("settings.json"), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(agentHome() / ".gemini/settings.json"));
}

TEST_F(AgentHubTest, StoredAgentsThatNameNoAgentAreDroppedAtTheNextChange) {
    // "zed" names no agent. It is ignored when the list is read, and it leaves the stored list
    // only when the next connect writes that list again.
    defaults.setStringList(AgentHub::wantedKey, {"zed", "opencode"});
    EXPECT_EQ(agents.wanted(hub()), std::set<Agent>{Agent::opencode});
    test::finish(agents.connect({Agent::cursor}, hub()));
    EXPECT_EQ(defaults.getStringList(AgentHub::wantedKey, {}),
              (std::vector<std::string>{"cursor", "opencode"}));

    // opencode is wanted and off: the sync connects it.
    test::finish(agents.sync(hub()));
    // Opencode was only in the stored list and never passed to connect, so it can be on only
    // because sync acted on that list.
    EXPECT_EQ(agents.states().at(Agent::opencode), State::on);
}

TEST_F(AgentHubTest, AccountsOfClaudeAddTheirFolders) {
    Account work = test::makeAccount("acc-claude", "claude", "work", test::at("2025-03-01T00:00:00Z"));
    work.configDir = (home.path() / "support/accounts/claude/acc-claude").string();
    saveAccount(work);
    const AgentConnector connector = agents.makeConnector(hub());
    // The agent's own folder in the moved home comes first, followed by the folder of the saved
    // account.
    EXPECT_EQ(connector.folders(Agent::claude),
              (std::vector<fs::path>{agentHome() / ".claude", fs::path(work.configDir)}));
    EXPECT_EQ(connector.backups, home.path() / "support/agent/backups");
}

} // namespace
} // namespace lirm
