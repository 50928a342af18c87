#include "App/Agents/AgentLauncher.hpp"

#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;

const fs::path argvAgents = fs::path(LIRM_TEST_FIXTURES) / "fakeagents/argv";

// The struct starts zeroed, so a path that cannot be read gives mode 0, which fails a comparison
// with 0600 or 0700. The mask drops the file type bits and keeps the permission, set-id and sticky
// bits.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// NUL ends a word here instead of separating two, so "a\0\0b\0" gives "a", "" and "b": empty
// arguments are kept. Text after the last NUL is dropped. Newlines stay inside a word, which the
// multi-line prompts need.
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

// A support folder whose path holds a space.
class Launcher : public ::testing::Test {
protected:
    Launcher() { home.env().set("LIRM_HOME", support().string()); }

    fs::path support() const { return home.path() / "Lirm Support"; }
    fs::path root() const { return support() / "agent"; }
    fs::path workspace() const { return root() / "workspace"; }

    // Runs the command line under sh with the argv-printing agents first on the PATH; the
    // program name, working folder, LIRM_AI and the arguments as the agent got them.
    std::vector<std::string> launched(const std::string& script) {
        // The same path is passed to the agent and read back here. A later run in the same test
        // reads it again, so each run has to replace what the one before wrote.
        const fs::path out = home.path() / "argv";
        const ShellResult result =
            Shell::run("/bin/sh", {"-c", script},
                       Shell::Environment{{"PATH", argvAgents.string() + ":/usr/bin:/bin"},
                                          {"FAKE_ARGV_OUT", out.string()}},
                       home.path().string(), 30);
        EXPECT_TRUE(result.ok()) << result.output;
        return splitNUL(test::readFile(out));
    }

    // A helper's folder that holds the built reaper, for command lines that run.
    std::string runnableHelper(const std::string& folder) {
        // Only the reaper is linked into this folder; the returned path of lirm itself names no
        // file. The script finds the reaper beside the helper, so the link's name and place
        // matter. The folder name must be new within a test, because creating a link that exists
        // throws.
        const fs::path libexec = home.path() / folder;
        fs::create_directories(libexec);
        fs::create_symlink(LIRM_REAPER_EXECUTABLE, libexec / "lirm-reaper");
        return (libexec / "lirm").string();
    }

    test::IsolatedHome home;
    std::string helper = "/opt/Lirm/libexec/lirm/lirm";
};

TEST_F(Launcher, TheWorkspaceHoldsTheInstructionsAndTheServerDocuments) {
    AgentLauncher::prepareWorkspace(helper);
    for (const fs::path& file : {root() / "instructions.md", workspace() / "AGENTS.md",
                                 workspace() / "CLAUDE.md", workspace() / "GEMINI.md"}) {
        EXPECT_EQ(test::readFile(file), AgentLauncher::instructions()) << file;
        EXPECT_EQ(modeOf(file), 0600u) << file;
    }
    EXPECT_TRUE(AgentLauncher::instructions().starts_with("# You are inside Lirm\n\n"));
    // The text ends without a newline. The script passes it through $(cat ...), which strips
    // trailing newlines, so the argument can equal instructions() exactly.
    EXPECT_TRUE(AgentLauncher::instructions().ends_with("- `audit_list` shows what ran."));

    const std::string servers = test::readFile(root() / "mcp.json");
    EXPECT_EQ(test::readFile(workspace() / ".gemini/settings.json"), servers);
    // The parsed comparison below cannot see layout, so this one pins the written form: a space
    // after the colon and slashes without escapes.
    EXPECT_NE(servers.find("\"command\": \"/opt/Lirm/libexec/lirm/lirm\""), std::string::npos);
    EXPECT_EQ(
        JSONCoding::parse(servers),
        Json::parse(R"({"mcpServers":{"lirm":{"args":["mcp"],"command":"/opt/Lirm/libexec/lirm/lirm"}}})"));
    EXPECT_EQ(JSONCoding::parse(test::readFile(workspace() / "opencode.json")),
              Json::parse(R"({"$schema":"https://opencode.ai/config.json","mcp":{"lirm":{"command":
                  ["/opt/Lirm/libexec/lirm/lirm","mcp"],"enabled":true,"type":"local"}}})"));

    // Again, after the folders' modes were widened: same content, modes back to 0700.
    fs::permissions(workspace(), fs::perms(0755));
    AgentLauncher::prepareWorkspace(helper);
    EXPECT_EQ(test::readFile(root() / "mcp.json"), servers);
    for (const fs::path& folder : {root(), workspace(), workspace() / ".gemini"}) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
}

TEST_F(Launcher, ClaudeWithoutAPromptGetsTheServerAndTheInstructions) {
    // The paths under the support folder hold a space and are single-quoted, while the plain
    // helper path stays bare. The double quotes around $(cat ...) keep the whole instruction text
    // one argument.
    EXPECT_EQ(
        AgentLauncher::script({"claude", "Claude Code"}, helper, std::nullopt),
        "cd '" + workspace().string() +
            "'; export LIRM_AI=1; exec /opt/Lirm/libexec/lirm/lirm-reaper claude -- claude --mcp-config '" +
            (root() / "mcp.json").string() + "' --append-system-prompt \"$(cat '" +
            (root() / "instructions.md").string() + "')\"");
    EXPECT_EQ(AgentLauncher::script({"claude", "Claude Code"}, helper, ""),
              AgentLauncher::script({"claude", "Claude Code"}, helper, std::nullopt));
}

TEST_F(Launcher, APromptArrivesAsOneArgumentUnderSh) {
    const std::string helper = runnableHelper("libexec/lirm");
    AgentLauncher::prepareWorkspace(helper);
    // Each part would change if sh read it: the quotes, the substitution, the backquotes and the
    // variable. The final newline must arrive too.
    const std::string prompt = "Set up \"acme\" and don't run $(rm -rf ~) or `id`\nsecond line $HOME\n";
    struct Case {
        std::string binary;
        std::vector<std::string> before;
    };
    const std::vector<Case> cases{
        {"claude",
         {"--mcp-config", (root() / "mcp.json").string(), "--append-system-prompt",
          AgentLauncher::instructions()}},
        {"codex",
         {"-c", "mcp_servers.lirm.command=\"" + helper + "\"", "-c", "mcp_servers.lirm.args=[\"mcp\"]"}},
        {"gemini", {"-i"}},
        {"opencode", {"--prompt"}},
    };
    for (const Case& c : cases) {
        // The recording starts with the agent's name, its working folder and LIRM_AI; the agent's
        // own options and then the prompt follow.
        std::vector<std::string> expected{c.binary, workspace().string(), "1"};
        expected.insert(expected.end(), c.before.begin(), c.before.end());
        expected.push_back(prompt);
        EXPECT_EQ(launched(AgentLauncher::script({c.binary, c.binary}, helper, prompt)), expected)
            << c.binary;
    }
    // Without a prompt only the agent's own words.
    EXPECT_EQ(launched(AgentLauncher::script({"gemini", "Gemini CLI"}, helper, std::nullopt)),
              (std::vector<std::string>{"gemini", workspace().string(), "1"}));
}

TEST_F(Launcher, CodexGetsTheHelperAsATOMLString) {
    const std::string odd = runnableHelper("Lirm \"dev\"");
    AgentLauncher::prepareWorkspace(odd);
    const std::vector<std::string> argv =
        launched(AgentLauncher::script({"codex", "Codex"}, odd, std::nullopt));
    // Three leading values and two pairs of -c with a setting make 7, so index 4 is the first
    // setting.
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[4], "mcp_servers.lirm.command=\"" + home.path().string() + "/Lirm \\\"dev\\\"/lirm\"");
}

TEST_F(Launcher, TheAgentRunsUnderTheReaperAndEndsAsItDoes) {
    const std::string helper = runnableHelper("Lirm App/libexec/lirm");
    AgentLauncher::prepareWorkspace(helper);
    // Notes the program it runs under and that one's words, and ends with a code of its own.
    const fs::path bin = home.path() / "bin";
    // The agent is found through PATH and writes its notes under HOME, so both are set for the run
    // below.
    fs::create_directories(bin);
    test::writeFile(bin / "claude", "#!/bin/sh\n"
                                    "readlink /proc/$PPID/exe > \"$HOME/parent\"\n"
                                    "tr '\\0' ' ' < /proc/$PPID/cmdline > \"$HOME/words\"\n"
                                    "exit 3\n");
    fs::permissions(bin / "claude", fs::perms::owner_all);
    const ShellResult result = Shell::run(
        "/bin/sh", {"-c", AgentLauncher::script({"claude", "Claude Code"}, helper, "hello")},
        Shell::Environment{{"PATH", bin.string() + ":/usr/bin:/bin"}, {"HOME", home.path().string()}},
        home.path().string(), 30);
    EXPECT_EQ(result.exitCode, 3) << result.output;
    // /proc gives the file behind the link, hence the canonical path; readlink adds the newline.
    EXPECT_EQ(test::readFile(home.path() / "parent"), fs::canonical(LIRM_REAPER_EXECUTABLE).string() + "\n");
    // Only the beginning is compared, since the agent's options and the prompt come after it.
    EXPECT_TRUE(test::readFile(home.path() / "words")
                    .starts_with(fs::path(helper).parent_path().string() + "/lirm-reaper claude -- claude "))
        << test::readFile(home.path() / "words");
}

} // namespace
} // namespace lirm
