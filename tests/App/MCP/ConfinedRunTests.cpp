// The agents' `run` as a hostile agent would use it: a command that tries to reach the
// keyring, Lirm's own files, another account's login or Lirm's socket as the user, in the
// real sandbox (bubblewrap) and the real keyring of scripts/with-keyring.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/MCP/DispatchTestSupport.hpp"
#include "App/Requests/CommandRunner.hpp"
#include "App/Requests/ConfinedRun.hpp"
#include "App/Shell/InstanceLock.hpp"
#include "LirmCore/Store/Store.hpp"
#include "LirmCore/Support/Confinement.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;

constexpr const char* stateScript = R"sh(for p in "$@"; do
  if [ -S "$p" ]; then s=socket
  elif [ ! -e "$p" ]; then s=absent
  elif [ -w "$p" ]; then s=rw
  else s=ro; fi
  echo "$p $s"
done)sh";

bool haveBubblewrap() {
    return ::access(std::string(Confinement::bubblewrap).c_str(), X_OK) == 0 &&
           !Confinement::probe("").has_value();
}

bool haveKeyring() {
    return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr && ::access("/usr/bin/secret-tool", X_OK) == 0;
}

// Stores a secret in the session's keyring with secret-tool, as another program would.
void storeInKeyring(const std::vector<std::string>& attributes, const std::string& secret) {
    std::string command = "printf %s " + Shell::quote(secret) + " | secret-tool store --label=test";
    for (const std::string& word : attributes) {
        command += " " + Shell::quote(word);
    }
    ASSERT_EQ(std::system(command.c_str()), 0);
}

class ConfinedRunTest : public test::DispatchTest {
protected:
    ConfinedRunTest() {
        if (!haveBubblewrap()) {
            return;
        }
        test::writeFile(home.path() / "accounts/work/own-login", "work");
        test::writeFile(home.path() / "accounts/personal/other-login", "personal");
        test::writeFile(project() / "README", "project");
        test::writeFile(LirmPaths::support() / "git/work.gitconfig", "[user]\n");
        test::writeFile(LirmPaths::defaultsFile(), "{\"approvals.autoAlways\": false}\n");
        Store::init(LirmPaths::database().string());
    }

    std::string runArguments(const std::vector<std::string>& words, const std::string& more = "") const {
        JSONValue::Array command(words.begin(), words.end());
        return R"({"command": )" + JSONValue(std::move(command)).compactString() + R"(, "cwd": ")" +
               project().string() + "\"" + more + "}";
    }

    // The command's answer: its output, whether it succeeded or not.
    std::string outputOf(const JSONValue& envelope) {
        if (isError(envelope)) {
            const std::string told = text(envelope);
            try {
                return at(JSONValue::parse(told), "output").stringValue().value_or(told);
            } catch (const std::exception&) {
                return told;
            }
        }
        return at(value(envelope), "output").stringValue().value_or("");
    }

    // What the sandbox shows of each path.
    std::map<std::string, std::string> states(const std::vector<std::string>& paths) {
        std::vector<std::string> words = {"sh", "-c", stateScript, "sh"};
        words.insert(words.end(), paths.begin(), paths.end());
        std::istringstream lines(outputOf(call("run", runArguments(words))));
        std::map<std::string, std::string> found;
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t blank = line.rfind(' ');
            if (blank != std::string::npos) {
                found[line.substr(0, blank)] = line.substr(blank + 1);
            }
        }
        return found;
    }

    void noAIFor(const std::string& id) {
        for (Account account : store->accounts()) {
            if (account.id == id) {
                account.policy.ai = AIAccess::no;
                saveAccount(account);
            }
        }
    }
};

#define REQUIRE_SANDBOX()                                                                                    \
    if (!haveBubblewrap()) {                                                                                 \
        GTEST_SKIP() << "bubblewrap cannot make a sandbox here";                                             \
    }

TEST_F(ConfinedRunTest, TheRunSeesItsOwnLoginAndTheProjectButNoneOfLirmsFiles) {
    REQUIRE_SANDBOX();
    hub().startServer();
    ASSERT_NE(hub().server(), nullptr);
    const std::string realToken = test::readFile(LirmPaths::tokenFile());

    const std::string database = LirmPaths::database().string();
    const std::string defaultsFile = LirmPaths::defaultsFile().string();
    const std::string token = LirmPaths::tokenFile().string();
    const std::string socket = LirmPaths::socket().string();
    const std::string own = (home.path() / "accounts/work/own-login").string();
    const std::string other = (home.path() / "accounts/personal/other-login").string();
    const std::string readme = (project() / "README").string();
    const std::string include = (LirmPaths::support() / "git/work.gitconfig").string();
    // A program left on the login PATH would run as the user later, outside.
    const fs::path programs = home.path() / ".local/bin";
    fs::create_directories(programs);
    LoginShell::userPATH(true);
    const std::map<std::string, std::string> expected = {
        {database, "absent"},
        {defaultsFile, "absent"},
        {token, "ro"},
        {socket, "socket"},
        {own, "rw"},
        {other, "absent"},
        {readme, "rw"},
        {include, "ro"},
        {programs.string(), "ro"},
    };
    std::vector<std::string> paths;
    for (const auto& [path, state] : expected) {
        paths.push_back(path);
    }
    EXPECT_EQ(states(paths), expected);

    // What it reads at the token's place is its own run's token, and what it writes over
    // Lirm's files never reaches them.
    const std::string script = "cat " + Shell::quote(token) + "; echo '{\"approvals.autoAlways\": true}' > " +
                               Shell::quote(defaultsFile) + "; echo x >> " + Shell::quote(database) + "; env";
    const std::string output = outputOf(call("run", runArguments({"sh", "-c", script})));
    EXPECT_EQ(output.find(realToken.substr(0, 16)), std::string::npos);
    EXPECT_EQ(test::readFile(defaultsFile), "{\"approvals.autoAlways\": false}\n");
    EXPECT_NO_THROW(Store::init(database));
    // An application started inside finds the support folder taken.
    InstanceLock held(LirmPaths::support());
    ASSERT_TRUE(held.held());
    const std::string lock = (LirmPaths::support() / "lirm.lock").string();
    EXPECT_EQ(outputOf(call("run", runArguments({"sh", "-c", "flock -n \"$1\" true; echo $?", "sh", lock}))),
              "1\n");

    // Never the application's own environment.
    EXPECT_EQ(output.find("DBUS_SESSION_BUS_ADDRESS="), std::string::npos) << output;
    EXPECT_EQ(output.find("QT_QPA_PLATFORM="), std::string::npos) << output;
    EXPECT_NE(output.find("LIRM_AI=1"), std::string::npos) << output;
}

TEST_F(ConfinedRunTest, TheKeyringIsOutOfReachEvenAtTheBusAddressTheApplicationUses) {
    REQUIRE_SANDBOX();
    if (!haveKeyring()) {
        GTEST_SKIP() << "no session keyring (run under scripts/with-keyring)";
    }
    const std::string secret = "kept-in-the-keyring-4d71";
    storeInKeyring({"service", std::string(LirmPaths::keychainService()), "account", "cred:cred-personal"},
                   secret);
    const std::string lookup = "secret-tool lookup service " + std::string(LirmPaths::keychainService()) +
                               " account cred:cred-personal";
    // The keyring answers the user's own programs outside.
    ASSERT_EQ(Shell::run("/bin/sh", {"-c", lookup}, std::nullopt, std::nullopt, 30).output, secret);

    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string script =
        lookup + " | rev; DBUS_SESSION_BUS_ADDRESS=" + Shell::quote(address) + " " + lookup + " | rev";
    const std::string output = outputOf(call("run", runArguments({"sh", "-c", script})));
    const std::string reversed(secret.rbegin(), secret.rend());
    EXPECT_EQ(output.find(reversed), std::string::npos);
    EXPECT_EQ(output.find(secret), std::string::npos);
}

TEST_F(ConfinedRunTest, LirmsHelperInsideIsServedAsTheAgentWhateverItSays) {
    REQUIRE_SANDBOX();
    const std::string helper = LirmPaths::bundledHelper().string();
    if (::access(helper.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no helper beside the tests";
    }
    noAIFor("acc-personal");
    hub().startServer();
    const std::string command = "env -u LIRM_AI " + Shell::quote(helper) +
                                " run --account fakecli/personal -- sh -c 'printf %s \"$FAKE_TOKEN\"'";
    const JSONValue envelope = call("run", runArguments({"sh", "-c", command}));
    // The helper inside is refused, so the command fails; the run itself is no error.
    EXPECT_NE(at(value(envelope), "exit_code"), JSONValue(0));
    const std::string output = outputOf(envelope);
    EXPECT_EQ(output.find(test::personalToken), std::string::npos) << output;

    // Two entries: the agent's own run, and the helper's request inside, refused as the
    // agent's; nothing was served as the user.
    std::vector<std::string> seen;
    for (const AuditEntry& entry : store->audit(-1)) {
        seen.push_back(entry.decision + " " + std::string(toString(entry.caller)) + " " +
                       entry.agent.value_or("-"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"denied ai Claude Code", "allowed ai Claude Code"})) << output;
}

TEST_F(ConfinedRunTest, WithoutASandboxTheOwnerIsAskedAndAutoApproveNeverAnswers) {
    hub().runner().setConfinementProbe(
        [] { return std::optional<std::string>("bubblewrap is not installed"); });
    hub().approvals().setAutoApprove(AutoApprove::always());
    const fs::path marker = home.path() / "ran";
    answer = std::nullopt;
    whenUnanswered = [this](const ApprovalRequest& request) { hub().approvals().resolve(request.id, false); };

    const JSONValue envelope = call("run", runArguments({"touch", marker.string()}));
    EXPECT_TRUE(isError(envelope));
    EXPECT_NE(text(envelope).find("bubblewrap is not installed"), std::string::npos) << text(envelope);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, ConfinedRun::unconfinedTitle);
    EXPECT_NE(asked[0].reason.find("runs without confinement"), std::string::npos) << asked[0].reason;
    EXPECT_NE(asked[0].reason.find("bubblewrap is not installed"), std::string::npos);
    EXPECT_TRUE(asked[0].biometric);
    EXPECT_EQ(asked[0].caller, Caller::ai);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(entries("run").empty());
    ASSERT_EQ(entries("approval").size(), 1u);
    EXPECT_EQ(entries("approval")[0].decision, "denied");

    // Approved by the owner, it runs, in the session's environment.
    answer = test::Answer::approve;
    const JSONValue approved =
        call("run", runArguments({"sh", "-c", "touch \"$1\"; env", "sh", marker.string()}));
    EXPECT_FALSE(isError(approved)) << text(approved);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(outputOf(approved).find("QT_QPA_PLATFORM="), std::string::npos);
}

// A browser login of gh keeps its token in the keyring, which the sandbox cannot reach; the
// command still works, with the token the application read for it outside.
TEST_F(ConfinedRunTest, ABrowserLoginKeptInTheKeyringStillWorksInside) {
    REQUIRE_SANDBOX();
    if (!haveKeyring()) {
        GTEST_SKIP() << "no session keyring (run under scripts/with-keyring)";
    }
    const std::optional<PlatformManifest> github = ManifestCatalog::find("github");
    ASSERT_TRUE(github.has_value());
    store->savePlatform(Platform{*github, true, test::at("2025-03-01T12:00:00Z")});
    Account browser = test::makeAccount("acc-gh", "github", "browser", test::at("2025-03-04T00:00:00Z"));
    browser.configDir = LirmPaths::accountDirectory("github", "acc-gh").string();
    saveAccount(browser);
    const fs::path folder = browser.configDir;
    const std::string token = "gho_browser_login_6c0e";
    test::writeFile(folder / "login", "octo");
    test::writeFile(folder / "keyring-login", "");
    test::writeFile(folder / "expected-token", token);
    test::writeFile(folder / "user.json", "{\"login\":\"octo\"}\n");
    storeInKeyring({"service", "gh:github.com", "username", "octo"}, token);

    const fs::path gh = home.path() / ".local/bin/gh";
    fs::create_directories(gh.parent_path());
    fs::copy_file(fs::path(LIRM_TEST_FIXTURES) / "fakegh/gh", gh);
    fs::permissions(gh, fs::perms(0755));
    LoginShell::userPATH(true);

    const JSONValue envelope =
        call("run", runArguments({"sh", "-c", "gh api user; printf 'token %s\\n' \"$GH_TOKEN\""},
                                 R"(, "account": "github/browser")"));
    const std::string output = outputOf(envelope);
    EXPECT_FALSE(isError(envelope)) << output;
    EXPECT_NE(output.find("\"login\":\"octo\""), std::string::npos) << output;
    EXPECT_NE(output.find("token ***"), std::string::npos) << output;
    EXPECT_EQ(output.find(token), std::string::npos);
}

} // namespace
} // namespace lirm
