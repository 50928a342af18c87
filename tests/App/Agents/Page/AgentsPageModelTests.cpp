#include "App/Agents/Page/AgentsPageModel.hpp"
#include "App/Agents/Page/ConnectAgentsModel.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm::test {
namespace {

namespace fs = std::filesystem;
using Agent = AgentConnector::Agent;
using State = AgentConnector::State;
using Row = ConnectAgentsModel::Row;

TEST(ConnectAgentsPanel, ShowsTheInstalledAgentsInOrderWithTheBatchButton) {
    struct Case {
        const char* name;
        std::map<Agent, State> states;
        std::map<Agent, std::string> errors;
        bool busy;
        std::vector<Row> rows;
        const char* batch;
    };
    // Missing agents get no row. The batch label is "Connect all" when no listed agent is
    // connected and "Connect the rest" when some are; it is empty when all are connected, when
    // there are no rows, or while busy. In "all waiting" opencode is written first but expected
    // second, so the order given here has no effect.
    const std::vector<Case> cases = {
        {"never read", {}, {}, false, {}, ""},
        {"none installed",
         {{Agent::claude, State::missing}, {Agent::codex, State::missing}},
         {},
         false,
         {},
         ""},
        {"all waiting",
         {{Agent::opencode, State::off}, {Agent::claude, State::off}, {Agent::cursor, State::missing}},
         {},
         false,
         {{Agent::claude, false, std::nullopt}, {Agent::opencode, false, std::nullopt}},
         "Connect all"},
        {"some connected",
         {{Agent::gemini, State::off}, {Agent::codex, State::on}},
         {{Agent::gemini, "cannot write settings.json"}},
         false,
         {{Agent::codex, true, std::nullopt}, {Agent::gemini, false, "cannot write settings.json"}},
         "Connect the rest"},
        {"all connected",
         {{Agent::claude, State::on}, {Agent::antigravity, State::on}},
         {},
         false,
         {{Agent::claude, true, std::nullopt}, {Agent::antigravity, true, std::nullopt}},
         ""},
        {"busy", {{Agent::claude, State::off}}, {}, true, {{Agent::claude, false, std::nullopt}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectAgentsModel::Panel panel = ConnectAgentsModel::panel(c.states, c.errors, c.busy);
        EXPECT_EQ(panel.rows, c.rows);
        EXPECT_EQ(panel.batchLabel, c.batch);
        EXPECT_EQ(panel.intro,
                  c.rows.empty() ? ConnectAgentsModel::noneIntro : ConnectAgentsModel::foundIntro);
    }
    // Before the first look nothing is claimed missing.
    EXPECT_EQ(ConnectAgentsModel::panel({}, {}, false, false).intro, ConnectAgentsModel::lookingIntro);
}

TEST(AgentsPageRows, FollowTheDetector) {
    const AgentKind codex{"codex", "Codex"};
    // Built from the home folder in force, so the shortened "~/.local/bin/codex" is expected on
    // whichever machine the test runs.
    const std::string inHome = (LirmPaths::home() / ".local/bin/codex").string();
    struct Case {
        const char* name;
        std::optional<bool> installed;
        std::map<std::string, std::string> paths;
        AgentsPageModel::State state;
        std::string status;
    };
    // An empty optional and false are different answers: the first shows as checking, the second
    // as missing.
    const std::vector<Case> cases = {
        {"never looked up", std::nullopt, {}, AgentsPageModel::State::checking, "Checking…"},
        {"not found", false, {}, AgentsPageModel::State::missing, "Not installed"},
        {"under the home folder",
         true,
         {{"codex", inHome}},
         AgentsPageModel::State::installed,
         "~/.local/bin/codex"},
        {"elsewhere",
         true,
         {{"codex", "/usr/bin/codex"}},
         AgentsPageModel::State::installed,
         "/usr/bin/codex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgentsPageModel::Row row = AgentsPageModel::row(codex, c.installed, c.paths);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.status, c.status);
    }
}

// A word is complete only at its NUL, so a half-written last word is left out.
std::vector<std::string> splitNUL(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

class AgentsPageModelTest : public RequestHubTest {
protected:
    AgentsPageModelTest() { page.setServices(&hub()); }

    // Reads the audit afresh at each call and keeps only the entries for opened agents, so other
    // actions the hub notes do not disturb the counts.
    std::vector<AuditEntry> opened() {
        std::vector<AuditEntry> out;
        for (const AuditEntry& entry : hub().model().audit()) {
            if (entry.action == "agent.open") {
                out.push_back(entry);
            }
        }
        return out;
    }

    AgentsPageModel page;
};

TEST_F(AgentsPageModelTest, OpenStartsTheAgentInTheWorkspaceAndNotesIt) {
    const fs::path folder = home.path() / ".local/bin";
    fs::create_directories(folder);
    // The link's name makes the fixture script count as codex, and that name is what it later
    // reports first.
    fs::create_symlink(fs::path(LIRM_TEST_FIXTURES) / "fakeagents/argv/agent", folder / "codex");
    finish(hub().detector().refresh({"claude", "codex", "gemini", "opencode"}, true));
    // The result is an optional, so comparing with true keeps "not looked up" apart from "found".
    // A real claude outside the test's home would make the first row differ from the one expected
    // below.
    if (hub().detector().isInstalled("claude") == true) {
        GTEST_SKIP() << "claude is installed on this computer";
    }
    const QVariantList rows = page.rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0].toMap()["status"].toString().toStdString(), "Not installed");
    EXPECT_EQ(rows[1].toMap()["state"].toString().toStdString(), "installed");
    EXPECT_EQ(rows[1].toMap()["status"].toString().toStdString(), "~/.local/bin/codex");

    const fs::path out = home.path() / "argv";
    // Has to be set before open, because the agent inherits its environment when it starts.
    home.env().set("FAKE_ARGV_OUT", out.string());
    ASSERT_TRUE(page.open("codex"));
    ASSERT_EQ(hub().terminals().tabs().size(), 1u);
    EXPECT_EQ(hub().terminals().tabs()[0]->title(), "Codex");
    EXPECT_TRUE(hub().model().showTerminals());
    // The file can exist before anything is in it, so the wait also asks for a size above zero.
    ASSERT_TRUE(
        runUntil([&] { return fs::exists(out) && fs::file_size(out) > 0; }, std::chrono::seconds(20)));
    const std::vector<std::string> argv = splitNUL(readFile(out));
    // Only the first three words are checked here, so further arguments are allowed.
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[0], "codex");
    EXPECT_EQ(argv[1], LirmPaths::agentWorkspace().string());
    EXPECT_EQ(argv[2], "1");
    const std::vector<AuditEntry> entries = opened();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].detail, "codex");
    EXPECT_EQ(entries[0].caller, Caller::user);
    EXPECT_TRUE(entries[0].accounts.empty());
    // Lets the agent end before the fixture is torn down. Either the tab has gone or it has
    // stopped running; the result is not checked, as this is only tidying up.
    runUntil([&] { return hub().terminals().tabs().empty() || !hub().terminals().tabs()[0]->running(); });
}

TEST_F(AgentsPageModelTest, AWorkspaceThatCannotBeWrittenOpensNothing) {
    // A plain file where the agent folder belongs makes creating the workspace below it fail. The
    // page must then return false and raise a banner, before any tab or audit entry is made.
    writeFile(LirmPaths::agentRoot(), "not a folder");
    EXPECT_FALSE(page.open("codex"));
    EXPECT_TRUE(hub().terminals().tabs().empty());
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(hub().model().banner());
}

} // namespace
} // namespace lirm::test
