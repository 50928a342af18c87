#include "LirmCore/Support/AgentProcess.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lirm::AgentProcess {

void PrintTo(const Finding& finding, std::ostream* os) {
    *os << "agent " << finding.agent.value_or("(unnamed)");
}

} // namespace lirm::AgentProcess

using namespace lirm;

namespace {

namespace fs = std::filesystem;

AgentProcess::VariableLookup lookupIn(const std::map<std::string, std::string>& variables) {
    return [&variables](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

// A process tree started from exactly these words and environment (the program is the
// first word unless given), in a process group of its own that is killed at the end.
class Tree {
public:
    Tree(std::vector<std::string> words, std::vector<std::string> environment, std::string program = {}) {
        if (program.empty()) {
            program = words.front();
        }
        std::vector<char*> argv, envp;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Tree() {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

private:
    pid_t pid_ = -1;
};

// The number a process of the tree wrote into the file, once it is there.
int pidIn(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        if (fs::exists(file, error)) {
            const std::string text = test::readFile(file);
            if (!text.empty() && text.back() == '\n') {
                return std::stoi(text);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << file << " was never written";
    return -1;
}

class AgentProcessTree : public ::testing::Test {
protected:
    AgentProcessTree() {
        // Runs what it is given and waits for it, so it stays the ancestor.
        test::writeFile(dir_ / "claude", "#!/bin/sh\n\"$@\"\nexit $?\n");
        fs::permissions(dir_ / "claude", fs::perms::owner_all);
        fs::create_symlink("/bin/sh", dir_ / "codex");
        fs::create_symlink("/bin/sh", dir_ / "cursor");
        fs::copy_file("/bin/sh", dir_ / "opencode");
        fs::permissions(dir_ / "opencode", fs::perms::owner_all);
    }

    // The grandchild: writes its process id, then waits (not by exec, which would
    // leave a moment in which its environment cannot be read).
    std::vector<std::string> grandchild(const std::string& pidFile = "pid") const {
        return {"/bin/sh", "-c", "echo $$ > \"$0\"; sleep 30; exit", (dir_ / pidFile).string()};
    }

    static std::vector<std::string> plus(std::vector<std::string> first,
                                         const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path file(const std::string& name) const { return dir_ / name; }

    test::TempDir dir_;
    const std::vector<std::string> wait_ = {"-c", "\"$@\"; exit $?"};
};

TEST_F(AgentProcessTree, AnAgentAmongTheAncestorsMakesThePeerAnAgents) {
    using Finding = AgentProcess::Finding;
    const std::vector<std::string> plain = {"PATH=/usr/bin:/bin"};
    struct Case {
        std::string name;
        std::vector<std::string> words;
        std::vector<std::string> environment;
        std::optional<Finding> expected;
        std::string program = {};
    };
    const std::vector<Case> cases = {
        {"a plain tree", plus(plus({"/bin/sh"}, wait_), plus({"sh"}, grandchild())), plain, std::nullopt},
        // The interpreter has the script as its first argument, as node has an agent.
        {"a script named claude", plus({path("claude")}, grandchild()), plain, Finding{"claude"}},
        {"a link named codex to the shell", plus(plus({path("codex")}, wait_), plus({"codex"}, grandchild())),
         plain, Finding{"codex"}},
        {"an executable named opencode started under another name",
         plus(plus({"sh"}, wait_), plus({"sh"}, grandchild())), plain, Finding{"opencode"}, path("opencode")},
        // The editors' own programs are the user's terminals.
        {"the editor cursor", plus(plus({path("cursor")}, wait_), plus({"cursor"}, grandchild())), plain,
         std::nullopt},
        {"an ancestor whose environment marks gemini, the peer's not",
         plus(plus({"/bin/sh"}, wait_), plus({"sh", "/usr/bin/env", "-u", "GEMINI_CLI"}, grandchild())),
         {"PATH=/usr/bin:/bin", "GEMINI_CLI=1"},
         Finding{"gemini"}},
        {"the peer's own CURSOR_AGENT", plus({"/usr/bin/env", "CURSOR_AGENT=1"}, grandchild()), plain,
         Finding{"cursor"}},
        {"LIRM_AI alone names no agent", grandchild(), {"PATH=/usr/bin:/bin", "LIRM_AI=1"}, Finding{}},
        {"LIRM_AI 0 and an empty marker",
         grandchild(),
         {"PATH=/usr/bin:/bin", "LIRM_AI=0", "CLAUDECODE="},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file("pid"));
        Tree tree(c.words, c.environment, c.program);
        const int peer = pidIn(file("pid"));
        ASSERT_GT(peer, 0);
        EXPECT_EQ(AgentProcess::inspect(peer, static_cast<int>(::getpid())), c.expected);
    }
}

TEST_F(AgentProcessTree, TheWalkEndsAtTheApplicationsOwnProcess) {
    // claude → the stand-in for the application (writes its id) → the peer.
    const std::vector<std::string> application = {"/bin/sh", "-c", "echo $$ > \"$0\"; \"$@\"; exit $?",
                                                  path("app")};
    Tree tree(plus(plus({path("claude")}, application), grandchild()),
              {"PATH=/usr/bin:/bin", "CLAUDECODE=1"});
    const int peer = pidIn(file("pid"));
    const int app = pidIn(file("app"));
    ASSERT_GT(peer, 0);
    ASSERT_GT(app, 0);
    // The peer inherited the marker: that still counts. Without it, nothing past the
    // application's process does.
    EXPECT_EQ(AgentProcess::inspect(peer, app), AgentProcess::Finding{"claude"});

    fs::remove(file("pid"));
    fs::remove(file("app"));
    Tree clean(
        plus(plus({path("claude")}, application), plus({"/usr/bin/env", "-u", "CLAUDECODE"}, grandchild())),
        {"PATH=/usr/bin:/bin", "CLAUDECODE=1"});
    const int cleanPeer = pidIn(file("pid"));
    const int cleanApp = pidIn(file("app"));
    EXPECT_EQ(AgentProcess::inspect(cleanPeer, cleanApp), std::nullopt);
    EXPECT_EQ(AgentProcess::inspect(cleanPeer, static_cast<int>(::getpid())),
              AgentProcess::Finding{"claude"});
}

TEST(AgentProcess, MarkersProgramsAndWhatIsNotThere) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::string> agent; // "" for LIRM_AI without a name
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{{"LIRM_AI", "1"}}, ""},
        {{{"LIRM_AI", "yes"}}, ""},
        {{{"LIRM_AI", "0"}}, std::nullopt},
        {{{"LIRM_AI", ""}}, std::nullopt},
        {{{"CLAUDECODE", "1"}}, "claude"},
        {{{"CODEX_SANDBOX", "seatbelt"}}, "codex"},
        {{{"CODEX_SANDBOX_NETWORK_DISABLED", "1"}}, "codex"},
        {{{"CODEX_THREAD_ID", "0199a1b2"}}, "codex"},
        {{{"GEMINI_CLI", "1"}}, "gemini"},
        {{{"OPENCODE", "1"}}, "opencode"},
        {{{"CURSOR_AGENT", "1"}}, "cursor"},
        {{{"ANTIGRAVITY_AGENT", "1"}}, "antigravity"},
        {{{"GEMINI_CLI", "0"}, {"LIRM_AI", "1"}}, ""},
        // The agent's name wins over the bare LIRM_AI.
        {{{"LIRM_AI", "1"}, {"OPENCODE", "1"}}, "opencode"},
        // Cursor's editor terminals carry this one for the user's own commands too.
        {{{"CURSOR_TRACE_ID", "abc"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<AgentProcess::Finding> found =
            AgentProcess::fromEnvironment(lookupIn(c.variables));
        EXPECT_EQ(AgentProcess::environmentMarksAgent(lookupIn(c.variables)), c.agent.has_value());
        if (!c.agent) {
            EXPECT_FALSE(found) << found->agent.value_or("");
        } else {
            ASSERT_TRUE(found);
            EXPECT_EQ(found->agent.value_or(""), *c.agent);
        }
    }

    // The helper asks about its own environment this way.
    test::ScopedEnv env;
    env.set("LIRM_AI", "yes");
    EXPECT_TRUE(AgentProcess::environmentMarksAgent([](const char* name) { return std::getenv(name); }));

    EXPECT_EQ(AgentProcess::agentOfProgram("cursor-agent"), "cursor");
    EXPECT_EQ(AgentProcess::agentOfProgram("agy"), "antigravity");
    for (const char* other : {"cursor", "antigravity", "node", "claude.sh", "Claude", ""}) {
        EXPECT_EQ(AgentProcess::agentOfProgram(other), std::nullopt) << other;
    }
    // A process that is not there.
    EXPECT_EQ(AgentProcess::inspect(1 << 30, static_cast<int>(::getpid())), std::nullopt);
}

} // namespace
