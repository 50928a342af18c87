// The whole road: the real application started headless in a home of its own, on a store
// and keyring seeded before it starts, and the built helper run in project folders the
// way a user, a shim or an agent would.
#include "App/EndToEnd/RunningAppTest.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmIPC/IPCError.hpp"

#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using test::ProcessResult;

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// lirm() gives back the whole result, for runs that may fail; output() is for runs that must
// succeed and gives back their standard output alone.
class AppEndToEndTest : public test::RunningAppTest {
protected:
    ProcessResult lirm(const std::vector<std::string>& args, const fs::path& cwd,
                       const std::vector<std::string>& extraEnvironment = {}) {
        // The helper's own path goes first, as argv[0], and the test's arguments follow it.
        std::vector<std::string> words{test::helperExecutable().string()};
        words.insert(words.end(), args.begin(), args.end());
        return test::Child(words, world_.helperEnvironment(extraEnvironment), cwd, dir_.path()).finish();
    }

    // Standard output of a command that must succeed.
    std::string output(const std::vector<std::string>& args, const fs::path& cwd,
                       const std::vector<std::string>& extraEnvironment = {}) {
        const ProcessResult result = lirm(args, cwd, extraEnvironment);
        // ASSERT cannot be used in a function that returns a value. After a failure here the
        // output is still returned, and the caller's own comparison goes on with it.
        EXPECT_EQ(result.exitCode, 0) << testing::PrintToString(args) << ": " << result.err;
        return result.out;
    }

    // For "work" this ends in accounts/fakecli/acc-work, the folder that the command should find
    // in FAKECLI_CONFIG.
    std::string accountFolder(const std::string& name) const {
        return (support() / "accounts/fakecli" / ("acc-" + name)).string();
    }

};

TEST_F(AppEndToEndTest, CommandsGetTheLoginAndVariablesOfTheirFolder) {
    // projectVariables stands apart from the account because variables follow the folder: the last
    // case picks the personal account inside the project and still expects the project's
    // variables.
    struct Case {
        std::string name;
        std::vector<std::string> args;
        fs::path cwd;
        std::string token;
        std::string account;
        bool projectVariables;
    };
    // The same two arguments go through run and exec, inside and outside the project. Inside it
    // the folder's binding gives work, elsewhere the default gives personal, and --account
    // overrules the folder.
    const std::vector<Case> cases = {
        {"run in the project",
         {"run", "--", "fakecli", "a", "b c"},
         world_.project(),
         world_.workToken,
         "work",
         true},
        {"exec in the project",
         {"exec", "fakecli", "--", "a", "b c"},
         world_.project(),
         world_.workToken,
         "work",
         true},
        {"exec elsewhere",
         {"exec", "fakecli", "--", "a", "b c"},
         world_.other(),
         world_.personalToken,
         "personal",
         false},
        {"exec with a choice",
         {"exec", "fakecli", "--account", "personal", "--", "a", "b c"},
         world_.project(),
         world_.personalToken,
         "personal",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = lirm(c.args, c.cwd);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The fake prints its arguments joined by spaces, so "a" and "b c" read as a b c. They
        // must be the first line of its output.
        EXPECT_TRUE(result.out.starts_with("args: a b c\n")) << result.out;
        // The line breaks on both sides make this match a whole line, so neither a longer variable
        // name nor a longer value can pass.
        EXPECT_TRUE(contains(result.out, "\nFAKE_TOKEN=" + c.token + "\n")) << result.out;
        EXPECT_TRUE(contains(result.out, "\nFAKECLI_CONFIG=" + accountFolder(c.account) + "\n"))
            << result.out;
        // Comparing with the flag checks both ways: the variable must be there in the project and
        // must be missing elsewhere.
        EXPECT_EQ(contains(result.out, "\nSTAGE=dev\n"), c.projectVariables) << result.out;
        EXPECT_EQ(contains(result.out, "\nREGION=eu-west\n"), c.projectVariables) << result.out;
    }

    // An agent's command gets the login, but its output never shows it.
    const ProcessResult agent = lirm({"exec", "fakecli", "--", "show"}, world_.project(), {"LIRM_AI=1"});
    EXPECT_EQ(agent.exitCode, 0) << agent.err;
    EXPECT_TRUE(contains(agent.out, "\nFAKE_TOKEN=***\n")) << agent.out;
    // The two streams are joined so that one search covers both.
    EXPECT_FALSE(contains(agent.out + agent.err, world_.workToken));

    // The command's exit code is the helper's, and lands in the activity entry.
    EXPECT_EQ(lirm({"exec", "fakecli", "--", "exit", "5"}, world_.project()).exitCode, 5);
    // The exit code reaches the entry after the command has ended, so the store is read again
    // until it shows up. An entry with the right command and code but a wrong action, decision or
    // account gives false, and the wait then runs out.
    const bool recorded = test::pumpUntil([&] {
        for (const AuditEntry& entry : store_->audit(50)) {
            if (entry.command == "fakecli exit 5" && entry.exitCode == 5) {
                return entry.action == "exec" && entry.decision == "allowed" &&
                       entry.accounts == std::vector<std::string>{"fakecli/work"};
            }
        }
        return false;
    });
    EXPECT_TRUE(recorded);
    for (const AuditEntry& entry : store_->audit(50)) {
        // The command is optional in an entry; one without it is searched as empty text.
        EXPECT_FALSE(contains(entry.command.value_or(""), world_.workToken));
        // The run with LIRM_AI=1 may leave entries as an AI caller under exec alone.
        if (entry.caller == Caller::ai) {
            EXPECT_EQ(entry.action, "exec");
        }
    }

    const std::string log = test::readFile(appLog());
    // The project's binding began as a .lirm.toml file, and this line shows that the application
    // took it in.
    EXPECT_TRUE(contains(log, "[INFO] folder bindings: imported 1 .lirm.toml file(s) into Lirm\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] call exec.prepare\n")) << log;
    EXPECT_TRUE(contains(log, "[INFO] call exec.finished\n")) << log;
    // The production token is looked for too, although no command here uses that account: loading
    // it must not log it either.
    for (const std::string& token : {world_.workToken, world_.personalToken, world_.prodToken}) {
        EXPECT_FALSE(contains(log, token));
    }

    // Quitting takes the socket away with the application.
    stopApp();
    EXPECT_FALSE(fs::exists(support() / "lirm.sock"));
}

TEST_F(AppEndToEndTest, AnswersReadAsTheUserSeesThem) {
    const fs::path project = world_.project();
    struct Case {
        std::vector<std::string> args;
        fs::path cwd;
        std::string out;
    };
    // The arrow marks the choice that applies, and the choices it beats follow below it. "why"
    // takes a tool's id, its display name or a variable's name. "prompt" prints nothing in the
    // other folder, where just the default account applies, and nothing when --tools names a
    // different tool.
    const std::vector<Case> cases = {
        {{"why", "fakecli"},
         project,
         "Fake CLI account in ~/src/project:\n"
         "\u2192 fakecli/work   [folder] ~/src/project\n"
         "  fakecli/personal   [default] default account\n"},
        {{"why", "Fake CLI"},
         world_.other(),
         "Fake CLI account in ~/src/other:\n"
         "\u2192 fakecli/personal   [default] default account\n"},
        {{"why", "REGION"},
         project,
         "REGION in ~/src/project:\n\u2192 eu-west   [folder] ~/src/project via var set common\n"},
        {{"why", "FAKE_TOKEN"},
         project,
         "FAKE_TOKEN from Fake CLI account in ~/src/project:\n"
         "\u2192 fakecli/work (token)   [folder] ~/src/project\n"
         "  fakecli/personal (token)   [default] default account\n"},
        {{"why", "NOPE"}, project, "NOPE: not set in ~/src/project.\n"},
        {{"where", "fakecli/work"},
         project,
         "fakecli/work (alias fw):\n"
         "  folder ~/src/project\n"
         "  credential fakecli/work:full (token)\n"},
        {{"where", "prod"},
         project,
         "fakecli/prod (alias fap):\n  not bound anywhere\n  credential fakecli/prod:full (token)\n"},
        {{"where", "common"}, project, "var set common:\n  folder ~/src/project\n"},
        {{"status"},
         project,
         "Fake CLI (fakecli), not installed\n"
         "  fakecli/work <work@example.com>  [on, alias fw, verified]\n"
         "  fakecli/personal  [on, default, alias fp, verified]\n"
         "  fakecli/prod  [on, alias fap, verified]\n"
         "Var sets: common\n"
         "Shims: installed (0 tools, 3 aliases)\n"},
        {{"prompt"}, project, "fakecli:work\n"},
        {{"prompt", "--tools", "other"}, project, ""},
        {{"prompt"}, world_.other(), ""},
    };
    // output() also demands exit code 0, so an empty answer counts as a success and not as an
    // error.
    for (const Case& c : cases) {
        EXPECT_EQ(output(c.args, c.cwd), c.out) << testing::PrintToString(c.args);
    }

    // An unknown name ends with code 1, and the message goes to standard error with the program's
    // name in front.
    const ProcessResult unknown = lirm({"where", "nosuch"}, project);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "lirm: Not found: nosuch\n");
}

// The steps share one running application and build on each other: what one command saves, the
// next ones see, so their order matters. The first half changes the choice of a terminal, the
// second the bindings of a folder.
TEST_F(AppEndToEndTest, UseAndBindChangeWhatApplies) {
    const fs::path project = world_.project();
    const fs::path other = world_.other();
    // LIRM_SESSION names the terminal. The calls that carry it share one set of overrides, listed
    // below under term-1.
    const std::vector<std::string> terminal = {"LIRM_SESSION=term-1"};

    EXPECT_EQ(output({"use"}, project, terminal), "No terminal overrides. Use: lirm use <account>\n");
    // The account is named without its tool, and the answer shows that it was found as
    // fakecli/personal.
    EXPECT_EQ(output({"use", "personal", "--varset", "common"}, project, terminal),
              "This terminal now uses: fakecli/personal, var set common\n");
    EXPECT_EQ(output({"use"}, project, terminal),
              "Terminal term-1:\n  fakecli = personal\n  var sets: common\n");
    // The terminal's choice comes above the folder's.
    EXPECT_TRUE(contains(output({"exec", "fakecli"}, project, terminal),
                         "\nFAKE_TOKEN=" + world_.personalToken + "\n"));
    // The folder still binds work, so personal here shows that the prompt follows the terminal as
    // well.
    EXPECT_EQ(output({"prompt"}, project, terminal), "fakecli:personal\n");
    EXPECT_EQ(output({"use", "--clear"}, project, terminal),
              "This terminal now follows folder and global bindings again.\n");
    // The same answer as at the start: clearing leaves neither the account nor the var set behind.
    EXPECT_EQ(output({"use"}, project, terminal), "No terminal overrides. Use: lirm use <account>\n");

    const ProcessResult unknown = lirm({"use", "nobody"}, project, terminal);
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.err, "lirm: Not found: account nobody\n");

    // Without arguments, bind changes nothing and lists what applies in the folder and where it
    // comes from.
    EXPECT_EQ(output({"bind"}, other), "  fakecli    fakecli/personal  (default)\n");
    EXPECT_EQ(output({"bind", "fakecli", "work"}, other),
              "Saved for other.\n  fakecli    fakecli/work  (folder)\n");
    EXPECT_TRUE(contains(output({"exec", "fakecli"}, other), "\nFAKE_TOKEN=" + world_.workToken + "\n"));
    // The folder's own binding to work is still in place at this point, so the global one does not
    // show yet.
    EXPECT_EQ(output({"bind", "--global", "prod"}, other), "Saved for every folder.\n  fakecli/prod\n");
    // With the folder's binding gone, the global prod takes over and not the default personal:
    // folder comes before global, and global before default.
    EXPECT_EQ(output({"bind", "--remove", "fakecli"}, other),
              "Saved for other.\n  fakecli    fakecli/prod  (global)\n");

    // With the tool named, the error can list that tool's accounts, which helps with a mistyped
    // name.
    const ProcessResult typo = lirm({"bind", "fakecli", "wrok"}, other);
    EXPECT_EQ(typo.exitCode, 1);
    EXPECT_EQ(typo.err, "lirm: Not found: fakecli account wrok. Accounts: work, personal, prod\n");
}

} // namespace
} // namespace lirm
