/*
 * Connects and disconnects coding agents in a home folder of the test's own and checks what is
 * left on disk: configuration entries, skill files, file modes and backups. The fixture builds a
 * new connector from its fields at each call, so a test changes a field and the next call works
 * with it, while anything remembered between calls must come from the files. Claude and Codex are
 * changed through fake command line programs, whose log shows the commands and the environment
 * they got; the other agents' files are edited by the connector itself. Failures are checked by
 * their message text.
 */
#include "LirmCore/Agents/AgentConnector.hpp"

#include "LirmCore/Support/Hashing.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace lirm;

namespace {

namespace fs = std::filesystem;
using Agent = AgentConnector::Agent;
using State = AgentConnector::State;

const fs::path fakeAgents = fs::path(LIRM_TEST_FIXTURES) / "fakeagents";

// The mask drops the file type and keeps the permission and special bits, so the result compares
// directly with a value such as 0600. stat follows links, so a link gives the mode of its target.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A home folder with every agent installed (Claude Code and Codex as recording fakes).
class Connector : public ::testing::Test {
protected:
    Connector() { env.env().set("HOME", home().string()); }

    fs::path home() const { return env.path() / "home"; }
    fs::path backups() const { return env.path() / "support/agent/backups"; }
    fs::path log() const { return env.path() / "agents.log"; }
    // No log exists until a fake has run, so an empty text means that no command was started.
    std::string logText() const { return fs::exists(log()) ? test::readFile(log()) : ""; }

    // LIRM_SESSION and LIRM_AI are put in so that a test can see them filtered out before a CLI
    // starts; LIRM_HOME must get through. An empty helperPath means the helper field.
    AgentConnector connector(std::string helperPath = "") const {
        std::map<std::string, std::string> variables{{"PATH", "/usr/bin:/bin"},
                                                     {"FAKE_AGENT_LOG", log().string()},
                                                     {"LIRM_SESSION", "lirm-0badc0de"},
                                                     {"LIRM_AI", "1"},
                                                     {"LIRM_HOME", "/kept/support"}};
        // insert keeps a name that is already there, so extraEnvironment can add variables but
        // cannot replace PATH or the others above.
        variables.insert(extraEnvironment.begin(), extraEnvironment.end());
        // The applications folder is one of the test's own, so an application installed on the
        // machine running the tests does not count.
        return AgentConnector(home(), helperPath.empty() ? helper : helperPath, backups(), binaries,
                              accountFolders, variables, std::vector<fs::path>{env.path() / "Applications"});
    }

    // Turns the outcome into text: the message of the exception, or an empty string when nothing
    // was thrown. With connecting false it disconnects instead.
    std::string failureOf(Agent agent, bool connecting = true) const {
        try {
            connecting ? connector().connect(agent) : connector().disconnect(agent);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    // Must stay declared above helper: members are initialised in the order of their declaration,
    // and the helper path is built from this one.
    test::IsolatedHome env;
    std::string helper = (env.path() / "Lirm/libexec/lirm/lirm").string();
    // /usr/bin/true ends with success and writes nothing. That is enough where the connector edits
    // the file itself, but Claude and Codex need fakes that really save an entry, since the
    // connector looks for it afterwards.
    std::map<std::string, std::string> binaries{{"claude", (fakeAgents / "claude").string()},
                                                {"codex", (fakeAgents / "codex").string()},
                                                {"cursor-agent", "/usr/bin/true"},
                                                {"agy", "/usr/bin/true"},
                                                {"gemini", "/usr/bin/true"},
                                                {"opencode", "/usr/bin/true"}};
    std::map<Agent, std::vector<fs::path>> accountFolders;
    std::map<std::string, std::string> extraEnvironment;
};

TEST(AgentConnectorAgent, FixedOrderAndIdentifiers) {
    // The usage report depends on this exact order and these words.
    const std::vector<std::string> ids = {"claude", "codex", "cursor", "antigravity", "gemini", "opencode"};
    // Stops here on a different count, as the loop indexes allAgents by the length of ids and
    // could otherwise read past its end.
    ASSERT_EQ(allAgents.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(toString(allAgents[i]), ids[i]);
        EXPECT_EQ(agentFromString(ids[i]), allAgents[i]);
    }
    EXPECT_EQ(allAgents[0], AgentConnector::Agent::claude);
    EXPECT_EQ(allAgents[5], AgentConnector::Agent::opencode);
    // Identifiers match exactly: a capital letter, a longer product name and an empty string are
    // all refused.
    for (const char* bad : {"Claude", "claude-code", "gemini cli", ""}) {
        EXPECT_FALSE(agentFromString(bad)) << bad;
    }
}

TEST(AgentConnectorAgent, SkillTextHasFrontMatterMarkAndFinalLineFeed) {
    const std::string& skill = AgentConnector::skill();
    // Front matter has to start at the first byte of the file, which is why the mark follows the
    // closing "---" and does not come before it.
    EXPECT_TRUE(skill.starts_with("---\nname: lirm\ndescription: Picks the right login"));
    EXPECT_NE(skill.find("\n---\n<!-- Lirm writes this file. Your changes are lost. -->\n\n# Lirm\n"),
              std::string::npos);
    EXPECT_TRUE(skill.ends_with("`lirm run -- <command>`. Lirm must be open.\n"));
    // Pins the length of the text, so adding or removing a line of the skill means changing this
    // number too.
    EXPECT_EQ(countOf(skill, "\n"), 30u);
}

TEST_F(Connector, ConnectingAllSixTurnsThemOnOnceAndDisconnectTakesItAllOut) {
    for (Agent agent : allAgents) {
        EXPECT_EQ(connector().state(agent), State::off) << toString(agent);
        ASSERT_NO_THROW(connector().connect(agent)) << toString(agent);
        EXPECT_EQ(connector().state(agent), State::on) << toString(agent);
    }
    // The members come out in alphabetical order, args before command, and the comparisons below
    // are byte for byte, so another order would fail them.
    const std::string entry = "{\"args\":[\"mcp\"],\"command\":\"" + helper + "\"}";
    EXPECT_EQ(test::readFile(home() / ".cursor/mcp.json"),
              "{\n  \"mcpServers\": { \"lirm\": " + entry + " }\n}\n");
    EXPECT_EQ(test::readFile(home() / ".gemini/config/mcp_config.json"),
              "{\n  \"mcpServers\": { \"lirm\": " + entry + " }\n}\n");
    EXPECT_EQ(test::readFile(home() / ".config/opencode/opencode.json"),
              "{\n  \"mcp\": { \"lirm\": {\"command\":[\"" + helper +
                  "\",\"mcp\"],\"enabled\":true,\"type\":\"local\"} }\n}\n");
    // A configuration file the connector creates is for its owner alone, while the skill file
    // further down can be read by others.
    EXPECT_EQ(modeOf(home() / ".gemini/settings.json"), 0600u);
    EXPECT_EQ(test::readFile(home() / ".codex/skills/lirm/SKILL.md"), AgentConnector::skill());
    EXPECT_EQ(modeOf(home() / ".claude/skills/lirm/SKILL.md"), 0644u);
    // Nothing existed, so there was nothing to back up.
    EXPECT_FALSE(fs::exists(backups()));

    // Kept as a whole, so that the second round of connecting can be shown to add nothing to the
    // log.
    const std::string calls = logText();
    // The "--" ends the options of the CLI itself; the helper and its "mcp" argument after it are
    // the command to be saved.
    EXPECT_NE(calls.find("claude mcp add --scope user lirm -- " + helper + " mcp\n"), std::string::npos);
    EXPECT_NE(calls.find("codex mcp add lirm -- " + helper + " mcp\n"), std::string::npos);
    // The CLIs run as the connector's home, bypassing Lirm, with none of Lirm's own
    // per-terminal variables but the support folder.
    EXPECT_NE(calls.find("  env HOME=" + home().string() + "\n"), std::string::npos);
    EXPECT_NE(calls.find("  env LIRM_BYPASS=1\n"), std::string::npos);
    EXPECT_NE(calls.find("  env LIRM_HOME=/kept/support\n"), std::string::npos);
    // The fixture passes both variables in, so their absence from the log shows that the connector
    // took them out.
    EXPECT_EQ(calls.find("LIRM_SESSION"), std::string::npos);
    EXPECT_EQ(calls.find("LIRM_AI"), std::string::npos);

    // Again: already on, so no CLI runs and no file changes.
    const std::string cursorBefore = test::readFile(home() / ".cursor/mcp.json");
    for (Agent agent : allAgents) {
        connector().connect(agent);
    }
    EXPECT_EQ(logText(), calls);
    EXPECT_EQ(test::readFile(home() / ".cursor/mcp.json"), cursorBefore);

    for (Agent agent : allAgents) {
        ASSERT_NO_THROW(connector().disconnect(agent)) << toString(agent);
        EXPECT_EQ(connector().state(agent), State::off) << toString(agent);
        // The parent is checked, not just the file: disconnecting also removes the lirm folder
        // that held SKILL.md.
        EXPECT_FALSE(fs::exists(AgentConnector::skillFile(connector().folders(agent)[0]).parent_path()));
    }
    // Just the entry goes. The file and its now empty mcpServers object stay, although connecting
    // had created both.
    EXPECT_EQ(test::readFile(home() / ".cursor/mcp.json"), "{\n  \"mcpServers\": { }\n}\n");
    EXPECT_NE(logText().find("claude mcp remove --scope user lirm\n"), std::string::npos);
    EXPECT_NE(logText().find("codex mcp remove lirm\n"), std::string::npos);
    EXPECT_EQ(test::readFile(home() / ".codex/config.toml"), "");
}

TEST_F(Connector, AnExistingFileKeepsItsModeCommentsAndMembersAndIsBackedUpOnce) {
    const fs::path file = home() / ".gemini/settings.json";
    // Holds what an edit could lose: a comment, a member of no concern to Lirm and another server.
    // The lirm entry names an old helper, so it has to be replaced in place.
    const std::string original =
        "{\n  // theme first\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n"
        "    \"other\": {\"command\": \"x\"},\n    \"lirm\": {\"command\": \"/old/lirm\"}\n  }\n}\n";
    test::writeFile(file, original);
    fs::permissions(file, fs::perms(0640));
    EXPECT_EQ(connector().state(Agent::gemini), State::off);

    connector().connect(Agent::gemini);
    const std::string edited = test::readFile(file);
    // The value of "lirm" is the one difference from the original. Parsing the file and writing it
    // out anew would lose the comment and the layout.
    EXPECT_EQ(edited,
              "{\n  // theme first\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n"
              "    \"other\": {\"command\": \"x\"},\n    \"lirm\": {\"args\":[\"mcp\"],\"command\":\"" +
                  helper + "\"}\n  }\n}\n");
    // An existing file keeps its 0640; the 0600 of a new file is not forced on it.
    EXPECT_EQ(modeOf(file), 0640u);
    // The name is made of the agent, a fingerprint of the full path and the file name, so files of
    // the same name in different folders get different backups.
    const fs::path backup = backups() / ("gemini-" + Hashing::fingerprint(file.string()) + "-settings.json");
    EXPECT_EQ(test::readFile(backup), original);
    // The backup is narrower than its source: 0600 for a file that was 0640, in a folder of 0700.
    EXPECT_EQ(modeOf(backup), 0600u);
    EXPECT_EQ(modeOf(backups()), 0700u);

    // A later change (another helper path) leaves the first backup as it was.
    connector("/elsewhere/lirm").connect(Agent::gemini);
    EXPECT_NE(test::readFile(file).find("/elsewhere/lirm"), std::string::npos);
    EXPECT_EQ(test::readFile(backup), original);
    // Still one file after two changes. A backup of the second state would already contain Lirm's
    // own entry and no longer be the user's original.
    EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1);
}

TEST_F(Connector, ALinkedConfigurationFileIsChangedAtItsTarget) {
    const fs::path target = env.path() / "dotfiles/cursor-mcp.json";
    test::writeFile(target, "{}\n");
    fs::create_directories(home() / ".cursor");
    fs::create_symlink(target, home() / ".cursor/mcp.json");
    connector().connect(Agent::cursor);
    // Renaming a new file onto this path would put a plain file in place of the link and leave the
    // target without the entry.
    EXPECT_TRUE(fs::is_symlink(home() / ".cursor/mcp.json"));
    EXPECT_NE(test::readFile(target).find("\"lirm\""), std::string::npos);
    EXPECT_EQ(connector().state(Agent::cursor), State::on);

    // A linked skill file of ours with an older text: the target is replaced, its mode kept.
    const fs::path skillTarget = env.path() / "dotfiles/SKILL.md";
    // The mark alone makes a skill file Lirm's own; the text after it may be from any older state.
    test::writeFile(skillTarget, std::string(AgentConnector::mark) + "\nold\n");
    fs::permissions(skillTarget, fs::perms(0600));
    fs::create_directories(home() / ".gemini/skills/lirm");
    fs::create_symlink(skillTarget, home() / ".gemini/skills/lirm/SKILL.md");
    connector().connect(Agent::gemini);
    EXPECT_TRUE(fs::is_symlink(home() / ".gemini/skills/lirm/SKILL.md"));
    EXPECT_EQ(test::readFile(skillTarget), AgentConnector::skill());
    // The target had 0600 and keeps it, although a new skill file gets 0644.
    EXPECT_EQ(modeOf(skillTarget), 0600u);
}

TEST_F(Connector, ARelativeLinkInALinkedFolderIsFollowedFromTheRealFolder) {
    // ~/.cursor -> dotfiles/cursor, and in it mcp.json -> ../shared/cursor-mcp.json: the
    // target is dotfiles/shared/cursor-mcp.json, never ~/shared/cursor-mcp.json.
    const fs::path shared = home() / "dotfiles/shared/cursor-mcp.json";
    test::writeFile(shared, "{}\n");
    fs::create_directories(home() / "dotfiles/cursor");
    fs::create_directory_symlink("dotfiles/cursor", home() / ".cursor");
    // The ".." counts from the folder that really holds the link, dotfiles/cursor, and so leads to
    // dotfiles/shared.
    fs::create_symlink("../shared/cursor-mcp.json", home() / "dotfiles/cursor/mcp.json");

    ASSERT_EQ(failureOf(Agent::cursor), "");
    EXPECT_NE(test::readFile(shared).find("\"lirm\""), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(home() / "dotfiles/cursor/mcp.json"));
    // Would exist if the ".." had been applied to the path as written, ~/.cursor/mcp.json.
    EXPECT_FALSE(fs::exists(home() / "shared"));
    EXPECT_EQ(connector().state(Agent::cursor), State::on);
    // Connected, the next sync finds nothing to do.
    ASSERT_EQ(failureOf(Agent::cursor), "");
    // Disconnecting has to follow the same two links, or the entry would stay in the shared file.
    EXPECT_EQ(failureOf(Agent::cursor, false), "");
    EXPECT_EQ(test::readFile(shared).find("\"lirm\""), std::string::npos);
}

TEST_F(Connector, FilesThatCannotBeReadAreErrorsAndStayAsTheyAre) {
    // The byte e9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three bytes, and
    // the quotation mark after it cannot continue one.
    const std::string latin1 = "{\"name\": \"caf\xe9\"}\n";
    test::writeFile(home() / ".gemini/settings.json", latin1);
    EXPECT_EQ(
        failureOf(Agent::gemini),
        "Gemini CLI: ~/.gemini/settings.json was not changed. ~/.gemini/settings.json is not UTF-8 text.");
    EXPECT_EQ(test::readFile(home() / ".gemini/settings.json"), latin1);

    // A folder where the settings file should be cannot be read (root reads any file).
    fs::create_directories(home() / ".cursor/mcp.json");
    EXPECT_NE(failureOf(Agent::cursor).find("~/.cursor/mcp.json cannot be read: Is a directory."),
              std::string::npos);
    EXPECT_NE(failureOf(Agent::cursor, false).find("~/.cursor/mcp.json cannot be read"), std::string::npos);

    // Claude's file is changed by its CLI: one that cannot be backed up stops the change.
    fs::create_directories(home() / ".claude.json");
    EXPECT_EQ(failureOf(Agent::claude), "~/.claude.json cannot be read: Is a directory.");
    // The empty log proves the order: the backup is tried before the CLI starts, so its failure
    // leaves Claude's settings untouched.
    EXPECT_EQ(logText(), "");

    // A skill file that cannot be read is neither replaced nor taken for someone else's.
    fs::create_directories(home() / ".config/opencode/skills/lirm/SKILL.md");
    EXPECT_EQ(failureOf(Agent::opencode),
              "~/.config/opencode/skills/lirm/SKILL.md cannot be read: Is a directory.");
    // Disconnecting reports the same error. Passing over the file in silence would look like a
    // finished removal.
    EXPECT_EQ(failureOf(Agent::opencode, false),
              "~/.config/opencode/skills/lirm/SKILL.md cannot be read: Is a directory.");
    EXPECT_TRUE(fs::is_directory(home() / ".config/opencode/skills/lirm/SKILL.md"));
}

TEST_F(Connector, ASkillFileWithoutTheMarkIsTheUsersAndStays) {
    const fs::path skill = home() / ".cursor/skills/lirm/SKILL.md";
    test::writeFile(skill, "# my own lirm notes\n");
    EXPECT_EQ(failureOf(Agent::cursor),
              "~/.cursor/skills/lirm/SKILL.md is not from Lirm. Rename that skill, then connect again.");
    // Unlike connecting, this must not throw: a skill of the user's is simply left alone, and an
    // exception here would fail the test.
    connector().disconnect(Agent::cursor);
    EXPECT_EQ(test::readFile(skill), "# my own lirm notes\n");

    // One of ours with an older text is replaced.
    test::writeFile(skill, std::string(AgentConnector::mark) + "\nold text\n");
    connector().connect(Agent::cursor);
    EXPECT_EQ(test::readFile(skill), AgentConnector::skill());
}

TEST_F(Connector, FailuresSayWhatWentWrong) {
    binaries.erase("claude");
    EXPECT_EQ(failureOf(Agent::claude), "Cannot find Claude Code.");

    extraEnvironment["FAKE_AGENT_FAIL"] = "no network";
    EXPECT_EQ(failureOf(Agent::codex), "Codex: no network");
    // Output of nothing but blanks counts as no output, so the general message takes its place.
    extraEnvironment["FAKE_AGENT_FAIL"] = " ";
    EXPECT_EQ(failureOf(Agent::codex), "Codex: the command failed.");
    // 403 characters go in and the last 300 come out: 297 times x and END. The end of the output
    // is kept, not its beginning.
    extraEnvironment["FAKE_AGENT_FAIL"] = std::string(400, 'x') + "END";
    EXPECT_EQ(failureOf(Agent::codex), "Codex: " + std::string(297, 'x') + "END");

    // A CLI that says yes but saves nothing.
    extraEnvironment.clear();
    // A successful exit code is not enough: the connector reads the configuration after the CLI
    // and reports the missing entry.
    binaries["codex"] = "/usr/bin/true";
    EXPECT_EQ(failureOf(Agent::codex), "Codex did not save the Lirm entry in ~/.codex/config.toml.");

    // macOS can run a downloaded application from a temporary, randomly named folder like this
    // one. An agent's entry pointing there would stop working once that folder is gone.
    helper = "/private/var/folders/x/AppTranslocation/ABC/d/Lirm.app/Contents/Helpers/lirm";
    EXPECT_EQ(failureOf(Agent::gemini), "Move Lirm to the Applications folder first.");
    // The helper path is checked before anything is written, so not even the agent's folder
    // appears.
    EXPECT_FALSE(fs::exists(home() / ".gemini"));
}

TEST_F(Connector, AnEntryForAnotherHelperIsReplaced) {
    test::writeFile(
        home() / ".claude.json",
        "{\"mcpServers\":{\"lirm\":{\"command\":\"/old/lirm\",\"args\":[\"mcp\"]}},\"numStartups\":3}\n");
    test::writeFile(home() / ".codex/config.toml",
                    "model = \"o3\"\n\n[mcp_servers.\"lirm\"]\ncommand = '/old/lirm'\n");
    // Here the command is already right, but the entry is switched off, and that too must count as
    // not connected.
    test::writeFile(home() / ".config/opencode/opencode.jsonc",
                    "{\n  \"mcp\": {\"lirm\": {\"type\": \"local\", \"command\": [\"" + helper +
                        "\", \"mcp\"], \"enabled\": false}}\n}\n");
    for (Agent agent : {Agent::claude, Agent::codex, Agent::opencode}) {
        // hasServer looks for a usable entry: two of these name another helper and the third is
        // disabled, so none is accepted.
        EXPECT_FALSE(connector().hasServer(agent, connector().folders(agent)[0])) << toString(agent);
        connector().connect(agent);
        EXPECT_EQ(connector().state(agent), State::on) << toString(agent);
    }
    // Claude's old entry is taken out through its own CLI, not by editing ~/.claude.json directly.
    EXPECT_NE(logText().find("claude mcp remove --scope user lirm\n"), std::string::npos);
    EXPECT_NE(test::readFile(home() / ".config/opencode/opencode.jsonc").find("\"enabled\":true"),
              std::string::npos);
    // The existing .jsonc file is the one changed; a second file beside it would leave two
    // configurations.
    EXPECT_FALSE(fs::exists(home() / ".config/opencode/opencode.json"));
    // Codex's table is found with the quoted key and a literal string too.
    test::writeFile(home() / ".codex/config.toml", "[mcp_servers.\"lirm\"]\ncommand = '" + helper + "'\n");
    EXPECT_TRUE(connector().hasServer(Agent::codex, home() / ".codex"));
    for (Agent agent : {Agent::claude, Agent::codex}) {
        // Follows the backup naming rule with the path from configFile. For Claude the file name
        // itself begins with a dot, so the name ends in "-.claude.json".
        const fs::path backup =
            backups() /
            (std::string(toString(agent)) + "-" +
             Hashing::fingerprint(connector().configFile(agent, connector().folders(agent)[0]).string()) +
             "-" + (agent == Agent::claude ? ".claude.json" : "config.toml"));
        EXPECT_TRUE(fs::exists(backup)) << backup;
    }
}

TEST_F(Connector, AnEntryTakenOutByTheCLIIsBackedUpFirst) {
    // The entry names another helper and has no args, yet disconnecting removes it: for that the
    // name lirm is enough.
    const std::string original = "{\"mcpServers\":{\"lirm\":{\"command\":\"/old/lirm\"}},\"projects\":{}}\n";
    test::writeFile(home() / ".claude.json", original);
    connector().disconnect(Agent::claude);
    EXPECT_NE(logText().find("claude mcp remove --scope user lirm\n"), std::string::npos);
    const fs::path backup =
        backups() / ("claude-" + Hashing::fingerprint((home() / ".claude.json").string()) + "-.claude.json");
    EXPECT_EQ(test::readFile(backup), original);
}

TEST_F(Connector, AccountFoldersAreCoveredOneByOne) {
    // In an account folder .claude.json lies inside the folder, while the default one lies
    // directly in the home folder. CLAUDE_CONFIG_DIR tells the CLI which folder is meant.
    const fs::path work = env.path() / "support/accounts/claude/work";
    accountFolders[Agent::claude] = {work};
    connector().connect(Agent::claude);
    EXPECT_EQ(connector().state(Agent::claude), State::on);
    EXPECT_NE(logText().find("  env CLAUDE_CONFIG_DIR=" + work.string() + "\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(work / ".claude.json"));
    EXPECT_EQ(test::readFile(work / "skills/lirm/SKILL.md"), AgentConnector::skill());

    // Only what is missing is added.
    fs::remove(work / "skills/lirm/SKILL.md");
    // The server entry is still there, but the state is on only with both the entry and the skill
    // file.
    EXPECT_EQ(connector().state(Agent::claude), State::off);
    const std::string before = logText();
    connector().connect(Agent::claude);
    // An unchanged log shows that the entry was found and the CLI left alone; the skill file is
    // restored without it.
    EXPECT_EQ(logText(), before);
    EXPECT_EQ(connector().state(Agent::claude), State::on);
}

TEST_F(Connector, InstalledMeansABinaryOrAnApplication) {
    // With no binaries known, and nothing yet in the test's applications folder, no agent counts
    // as installed.
    binaries.clear();
    for (Agent agent : allAgents) {
        EXPECT_EQ(connector().state(agent), State::missing) << toString(agent);
    }
    fs::create_directories(env.path() / "Applications/Cursor.app");
    // This folder is enough for Antigravity. It also creates ~/.gemini, which must not make Gemini
    // CLI look installed, as the check below shows.
    fs::create_directories(home() / ".gemini/antigravity-cli");
    EXPECT_TRUE(connector().isInstalled(Agent::cursor));
    EXPECT_TRUE(connector().isInstalled(Agent::antigravity));
    EXPECT_FALSE(connector().isInstalled(Agent::gemini));
    // Another key than the cursor-agent of the fixture. Whichever of them is known, Cursor has the
    // one folder ~/.cursor.
    binaries["cursor"] = "/usr/bin/cursor";
    EXPECT_EQ(connector().folders(Agent::cursor), std::vector<fs::path>{home() / ".cursor"});
}

} // namespace
