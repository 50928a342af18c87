#include "App/Terminal/LaunchOperations.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTestSupport.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace lirm {
namespace {

namespace fs = std::filesystem;

const fs::path argvAgent = fs::path(LIRM_TEST_FIXTURES) / "fakeagents/argv/agent";

// A word is added only when its closing NUL is reached, so empty arguments survive and text after
// the last NUL is dropped. For example, "a", NUL, NUL, "b" gives {"a", ""}.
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

// The fixture puts awkward characters where the scripts must quote: the helper's folder contains a
// space and the account's label an apostrophe. A script that leaves either unquoted fails to start
// the helper or passes it different words.
class LaunchScripts : public ::testing::Test {
protected:
    LaunchScripts() {
        fs::create_directories(helper.parent_path());
        // The link's own name, lirm, is what the tests expect as the first recorded word, so the
        // helper has to be started through this path and not through the agent it points to.
        fs::create_symlink(argvAgent, helper);
    }

    struct Run {
        ShellResult result;
        // The last start of the helper: its name, working folder, LIRM_AI, arguments.
        std::vector<std::string> helperArgv;
    };

    Run run(const std::string& script) {
        const fs::path out = home.path() / "argv";
        // Without this removal, the record of an earlier run in the same test would pass for the
        // current one. The missing-folder check depends on it, because there an absent record
        // means that the helper was not started.
        fs::remove(out);
        // LIRM_AI is not among the variables given here, and the tests expect the helper to report
        // it as "unset".
        ShellResult result = Shell::run("/bin/sh", {"-c", script},
                                        Shell::Environment{{"PATH", "/usr/bin:/bin"},
                                                           {"HOME", home.path().string()},
                                                           {"FAKE_ARGV_OUT", out.string()}},
                                        "/", 30);
        return {result, fs::exists(out) ? splitNUL(test::readFile(out)) : std::vector<std::string>{}};
    }

    test::IsolatedHome home;
    // The initialiser reads home, so home has to stay declared above it; members are built in
    // declaration order.
    fs::path helper = home.path() / "Lirm App/libexec/lirm";
    Account work = test::makeAccount("acc-work", "fakecli", "it's work", test::at("2025-03-01T00:00:00Z"));
};

TEST_F(LaunchScripts, TheCLIRunsThroughTheHelperAsTheAccount) {
    // The manifest lists two binaries, and the expected command line names the first. Its space
    // must survive as part of a single argument.
    const PlatformManifest manifest("fakecli", std::nullopt, std::vector<std::string>{"fake cli", "fc"});
    const Run started = run(LaunchOperations::cliScript(helper.string(), manifest, work));
    EXPECT_EQ(started.helperArgv,
              (std::vector<std::string>{"lirm", home.path().string(), "unset", "exec", "fake cli",
                                        "--account", "fakecli/it's work", "--"}));
}

TEST_F(LaunchScripts, AnAccountShellChoosesTheAccountAndGreets) {
    const Run started = run(LaunchOperations::accountShellScript(helper.string(), work, "lirm-0123abcd"));
    EXPECT_EQ(started.result.output, "\033[1;36m[lirm]\033[0m This terminal uses fakecli/it's work\n");
    EXPECT_EQ(started.helperArgv,
              (std::vector<std::string>{"lirm", home.path().string(), "unset", "run", "--account",
                                        "fakecli/it's work", "--", "/bin/zsh", "-l"}));
    // The first ID is checked for its shape, eight lowercase hex digits after the prefix, and a
    // second call must give a different one.
    const std::string first = LaunchOperations::newSessionID();
    EXPECT_TRUE(std::regex_match(first, std::regex("lirm-[0-9a-f]{8}"))) << first;
    EXPECT_NE(LaunchOperations::newSessionID(), first);
}

TEST_F(LaunchScripts, AFolderShellStartsThereAndShowsItWithTilde) {
    // The name mixes both quote characters and a space, so simple wrapping in either kind of quote
    // would break the script. The folder lies under the HOME passed by run(), which is why the
    // greeting can shorten its start to a tilde.
    const fs::path folder = home.path() / "src/it's \"here\"";
    fs::create_directories(folder);
    const Run started = run(LaunchOperations::folderShellScript(helper.string(), folder.string()));
    EXPECT_EQ(started.result.output, "\033[1;36m[lirm]\033[0m Bindings for ~/src/it's \"here\" are active\n");
    // Asserted before the next line indexes the vector, since a helper that did not start leaves
    // it empty.
    ASSERT_GE(started.helperArgv.size(), 2u);
    EXPECT_EQ(started.helperArgv[1], folder.string());

    // With the folder gone, the script must end with code 1 before it reaches the helper, and not
    // start a shell somewhere else.
    const Run missing =
        run(LaunchOperations::folderShellScript(helper.string(), (home.path() / "gone").string()));
    EXPECT_EQ(missing.result.exitCode, 1);
    EXPECT_TRUE(missing.helperArgv.empty());
}

TEST(PlatformSetupPrompt, CurrentValuesOnlyWithAManifest) {
    const std::string plain = LaunchOperations::platformSetupPrompt("Acme", std::nullopt);
    EXPECT_TRUE(
        plain.starts_with("Set up the Acme CLI in lirm so I can use it with several accounts. Check its"));
    EXPECT_TRUE(plain.ends_with("Install it if needed. Keep it short and tell me when it is ready."));

    // With just a name given, the prompt falls back to that name as the binary and writes "none"
    // for the absent install, login and check commands.
    PlatformManifest bare("acme");
    bare.isolation.method = IsolationMethod::none;
    // The searched text includes the sentences on both sides, so it also fixes where the current
    // values are inserted.
    EXPECT_NE(
        LaunchOperations::platformSetupPrompt("Acme", bare)
            .find(
                "Install it if needed. Current values: binaries=acme, install=none, login=none, check=none, "
                "isolation=none. Keep it short"),
        std::string::npos);
    // Isolation is left untouched here, so the "isolation=home" expected below is the manifest's
    // default. The binaries are joined with a comma and no space.
    const PlatformManifest full("acme", std::nullopt, std::vector<std::string>{"acme", "ac"}, "npm i -g acme",
                                "acme login", "acme whoami");
    EXPECT_NE(LaunchOperations::platformSetupPrompt("Acme", full)
                  .find("binaries=acme,ac, install=npm i -g acme, login=acme login, check=acme whoami, "
                        "isolation=home. "),
              std::string::npos);
}

class LaunchOperationsTest : public test::RequestHubTest {
protected:
    // The tabs run the real helper, which would start the application when none answers.
    LaunchOperationsTest() { home.env().set("LIRM_APP", "/bin/false"); }

    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const TerminalTab* tab : hub().terminals().tabs()) {
            out.push_back(tab->title());
        }
        return out;
    }
    std::vector<AuditEntry> entries(std::string_view action) {
        std::vector<AuditEntry> out;
        for (const AuditEntry& entry : hub().model().audit()) {
            if (entry.action == action) {
                out.push_back(entry);
            }
        }
        return out;
    }
    // Only these agents are found on the login shell's PATH (which always ends with the
    // home folder's ~/.local/bin).
    void installOnly(const std::vector<std::string>& agents, const fs::path& program = argvAgent) {
        const fs::path folder = home.path() / ".local/bin";
        fs::create_directories(folder);
        for (const std::string& agent : agents) {
            // The link carries the agent's name, so one program can stand in for several agents.
            fs::create_symlink(program, folder / agent);
        }
        // The detector has to finish looking again before the loop below asks it, or it would
        // answer from the state before the links existed.
        test::finish(hub().detector().refresh({"claude", "codex", "gemini", "opencode"}, true));
        for (const char* other : {"claude", "codex", "gemini", "opencode"}) {
            if (std::find(agents.begin(), agents.end(), other) == agents.end() &&
                hub().detector().isInstalled(other) == true) {
                // The skip returns from this helper but not from the test that called it, so each
                // caller checks IsSkipped() before going on. Another agent found on the machine
                // could be chosen in place of the one linked here.
                GTEST_SKIP() << other << " is installed on this computer";
            }
        }
    }
};

TEST_F(LaunchOperationsTest, TabsAreTitledAndOnlyTheAccountShellWritesAnEntry) {
    const Account work = *hub().model().account("acc-work");
    LaunchOperations::startCLI(hub(), work);
    // The copy differs only in its platform, which the hub does not know. Starting its CLI must
    // add no tab, so the five calls in this test leave four titles.
    Account stranger = work;
    stranger.platform = "nowhere";
    LaunchOperations::startCLI(hub(), stranger);
    LaunchOperations::openShell(hub(), work);
    // The word "global" stands for the lirm home folder, whose last path component becomes the
    // title; a real folder is titled the same way.
    LaunchOperations::openShellInFolder(hub(), "global");
    LaunchOperations::openShellInFolder(hub(), project().string());
    EXPECT_EQ(titles(), (std::vector<std::string>{"fakecli \u00b7 work", "fakecli/work",
                                                  LirmPaths::home().filename().string(), "project"}));
    EXPECT_TRUE(hub().model().showTerminals());

    const std::vector<AuditEntry> opened = entries("terminal.open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].accounts, std::vector<std::string>{"fakecli/work"});
    EXPECT_EQ(opened[0].caller, Caller::user);
    EXPECT_EQ(opened[0].decision, "ok");
}

TEST_F(LaunchOperationsTest, AskAgentTakesTheFirstInstalledAgent) {
    // Nothing has been linked yet, so this covers the refusal: a banner and no tab.
    EXPECT_FALSE(LaunchOperations::askAgent(hub(), "hello"));
    EXPECT_EQ(hub().model().banner(), std::string(LaunchOperations::noAgentBanner));
    EXPECT_TRUE(titles().empty());

    installOnly({"opencode"});
    if (IsSkipped()) {
        return;
    }
    const fs::path out = home.path() / "argv";
    home.env().set("FAKE_ARGV_OUT", out.string());
    // Quotes, a command substitution and a line break must all reach the agent as one literal
    // argument. If a shell on the way expanded the text, the recorded prompt would differ.
    EXPECT_TRUE(LaunchOperations::askAgent(hub(), "it's \"quoted\" $(id)\nline two"));
    EXPECT_EQ(titles(), std::vector<std::string>{"opencode"});
    // The file can exist before anything is written to it, hence the size check. The wait after it
    // gives the agent time to end, or its tab to close, before the record is compared as a whole.
    ASSERT_TRUE(
        test::runUntil([&] { return fs::exists(out) && fs::file_size(out) > 0; }, std::chrono::seconds(20)));
    test::runUntil(
        [&] { return hub().terminals().tabs().empty() || !hub().terminals().tabs()[0]->running(); });
    // The third word is LIRM_AI, which is 1 for an agent tab, while the scripts tested above leave
    // it unset.
    EXPECT_EQ(splitNUL(test::readFile(out)),
              (std::vector<std::string>{"opencode", LirmPaths::agentWorkspace().string(), "1", "--prompt",
                                        "it's \"quoted\" $(id)\nline two"}));
    const std::vector<AuditEntry> opened = entries("agent.open");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].detail, "opencode");
    EXPECT_TRUE(fs::exists(LirmPaths::agentWorkspace() / "opencode.json"));
}

TEST_F(LaunchOperationsTest, AnAgentTabRunsTheAgentUnderTheReaperAndShowsItsEnd) {
    // Notes what it runs under, where and with which LIRM_AI, then ends with a code of its own.
    const fs::path claude = home.path() / "claude";
    test::writeFile(claude, "#!/bin/sh\n"
                            "{ readlink /proc/$PPID/exe; pwd; echo \"$LIRM_AI\"; } > \"$FAKE_OUT\"\n"
                            "exit 3\n");
    fs::permissions(claude, fs::perms::owner_all);
    // The script lies outside .local/bin, so the detector finds it only through the link that this
    // call makes there.
    installOnly({"claude"}, claude);
    if (IsSkipped()) {
        return;
    }
    const fs::path out = home.path() / "out";
    home.env().set("FAKE_OUT", out.string());
    ASSERT_TRUE(LaunchOperations::askAgent(hub(), "hello"));
    ASSERT_EQ(titles(), std::vector<std::string>{"Claude Code"});
    TerminalTab* tab = hub().terminals().tabs()[0];
    ASSERT_TRUE(test::runUntil([&] { return !tab->running(); }, std::chrono::seconds(20)));
    // The code 3 comes from the script itself, so the process in between has to pass its child's
    // exit code on unchanged.
    EXPECT_EQ(tab->exitCode(), 3);
    // The link under /proc names the resolved executable, so the expected path is made canonical
    // before the comparison.
    const fs::path reaper = LirmPaths::bundledHelper().parent_path() / "lirm-reaper";
    EXPECT_EQ(test::readFile(out),
              fs::canonical(reaper).string() + "\n" + LirmPaths::agentWorkspace().string() + "\n1\n");
}

TEST_F(LaunchOperationsTest, AskAgentSaysNoWhenTheWorkspaceCannotBePrepared) {
    installOnly({"codex"});
    if (IsSkipped()) {
        return;
    }
    // A plain file placed where the agent root folder belongs makes the preparation fail. The
    // refusal has to come before a tab is opened or an audit entry written, and the banner must
    // tell the user.
    test::writeFile(LirmPaths::agentRoot(), "not a folder");
    EXPECT_FALSE(LaunchOperations::askAgent(hub(), "hello"));
    EXPECT_TRUE(titles().empty());
    EXPECT_TRUE(entries("agent.open").empty());
    ASSERT_TRUE(hub().model().banner());
    EXPECT_NE(hub().model().banner()->find("agent"), std::string::npos);
}

} // namespace
} // namespace lirm
