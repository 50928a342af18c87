/*
 * Turns a check command and an account's isolation into one line of shell, then runs such lines
 * and judges the result. Small builders make manifests that differ only in how they isolate. A
 * table compares the generated text without a shell, a second group feeds that text to /bin/zsh
 * with folder names that contain shell syntax, and the fixture at the end runs real commands
 * through AccountVerifier::check. There the output, exit code and timeout become an outcome, an
 * identity and a trimmed, masked output.
 */
#include "LirmCore/Manifests/AccountVerifier.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <filesystem>
#include <gtest/gtest.h>

using namespace lirm;

namespace {

// Leaving out the command gives a manifest without a check, which is enough for the script() tests
// because they pass their command separately.
PlatformManifest withIsolation(Isolation isolation, std::optional<std::string> check = std::nullopt) {
    PlatformManifest m("demo");
    m.isolation = std::move(isolation);
    m.check = std::move(check);
    return m;
}

// Only the method and its matching field are set, and the other isolation fields keep their
// defaults; flagIsolation() below works the same way.
Isolation envIsolation(std::string variable) {
    Isolation isolation;
    isolation.method = IsolationMethod::env;
    isolation.env = std::move(variable);
    return isolation;
}

Isolation flagIsolation(std::string flag) {
    Isolation isolation;
    isolation.method = IsolationMethod::flag;
    isolation.flag = std::move(flag);
    return isolation;
}

Isolation noIsolation() {
    Isolation isolation;
    isolation.method = IsolationMethod::none;
    return isolation;
}

// An empty configDir means the account has no folder, and an empty cwd means the script does not
// change directory.
struct ScriptCase {
    const char* name;
    Isolation isolation;
    std::optional<std::string> configDir;
    std::optional<std::string> cwd;
    std::string expected;
};

class Script : public ::testing::TestWithParam<ScriptCase> {};

// The script starts with the cd or the export, each closed by a semicolon, then comes the command;
// a flag and its folder go after the command as further arguments.
TEST_P(Script, JoinsExportsFolderAndCommand) {
    const ScriptCase& c = GetParam();
    EXPECT_EQ(AccountVerifier::script("demo whoami", withIsolation(c.isolation), c.configDir, c.cwd),
              c.expected)
        << c.name;
}

// Paths are quoted only where they need it: /acc/a stays bare, while '/acc/my folder' gets single
// quotes. A quote inside a path closes the string, adds an escaped quote and opens it again, so
// /src/it's becomes '/src/it'\''s'. Without isolation the account folder is ignored, and without a
// folder the isolation adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, Script,
    ::testing::Values(
        ScriptCase{"env variable, folder with a space", envIsolation("DEMO_CONFIG"), "/acc/my folder",
                   std::nullopt, "export DEMO_CONFIG='/acc/my folder'; demo whoami"},
        ScriptCase{"home", Isolation::home(), "/acc/a", std::nullopt, "export HOME=/acc/a; demo whoami"},
        ScriptCase{"flag after the working folder", flagIsolation("--config-dir"), "/acc/a b", "/src/p",
                   "cd /src/p; demo whoami --config-dir '/acc/a b'"},
        ScriptCase{"no isolation", noIsolation(), "/acc/a", std::nullopt, "demo whoami"},
        ScriptCase{"no folder leaves the command bare", Isolation::home(), std::nullopt, std::nullopt,
                   "demo whoami"},
        ScriptCase{"working folder only", Isolation::home(), std::nullopt, "/src/it's",
                   "cd '/src/it'\\''s'; demo whoami"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A relative folder and a variable name with a space are refused with IsolationError before any
// text is returned. In a shell, export BAD NAME=... would be read as two separate names.
TEST(Script, RefusesAnIsolationItCannotRunSafely) {
    EXPECT_THROW(
        AccountVerifier::script("demo", withIsolation(Isolation::home()), "relative/dir", std::nullopt),
        IsolationError);
    EXPECT_THROW(
        AccountVerifier::script("demo", withIsolation(envIsolation("BAD NAME")), "/acc", std::nullopt),
        IsolationError);
}

// Folder names that would run code if they reached the shell unquoted.
const std::vector<std::string> hostileNames = {
    "it's",        "$(touch pwned)", "`touch pwned`", "two\nlines; touch pwned", "semi; touch pwned",
    "\"dq\" $HOME"};

TEST(Script, HostileFolderNamesStayInertInTheShell) {
    test::IsolatedHome home;
    for (const std::string& name : hostileNames) {
        const std::filesystem::path folder = home.path() / name;
        // The folder has to exist because the first script changes into it.
        std::filesystem::create_directories(folder);
        // printf reuses its format for each argument, so the variable and the working folder are
        // printed on separate lines, each in angle brackets that would expose a split or shortened
        // value.
        const std::string command = "printf '<%s>\\n' \"$DEMO_CONFIG\" \"$PWD\"";
        const std::string home_ = AccountVerifier::script(command, withIsolation(envIsolation("DEMO_CONFIG")),
                                                          folder.string(), folder.string());
        // The -f option keeps zsh from reading the user's own startup files, whose output or
        // settings could change the result.
        const ShellResult exported =
            Shell::run("/bin/zsh", {"-fc", home_}, std::nullopt, home.path().string(), 30);
        EXPECT_EQ(exported.output, "<" + folder.string() + ">\n<" + folder.string() + ">\n") << name;

        // Here the format string is the whole command, and the appended flag and folder become its
        // arguments. Exactly two bracketed values must come out; an unquoted "semi; touch pwned"
        // would end the printf at "semi" and start a second command.
        const std::string flagged = AccountVerifier::script(
            "printf '[%s]\\n'", withIsolation(flagIsolation("--dir")), folder.string(), std::nullopt);
        const ShellResult arguments =
            Shell::run("/bin/zsh", {"-fc", flagged}, std::nullopt, home.path().string(), 30);
        EXPECT_EQ(arguments.output, "[--dir]\n[" + folder.string() + "]\n") << name;
    }
    std::error_code ignored;
    // The name in touch pwned is relative, so the file would appear in the working directory of
    // whichever process ran it. Both the temporary home and the test's own directory are checked,
    // and the error_code overload keeps exists() from throwing.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "pwned", ignored));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned", ignored));
}

class Check : public ::testing::Test {
protected:
    // The manifest is taken by value, so setting its check leaves the caller's copy alone. No
    // account folder is passed on; tests that need one call AccountVerifier::check directly.
    VerifyResult run(const std::string& command, const std::map<std::string, std::string>& secrets = {},
                     double timeout = 30, PlatformManifest manifest = withIsolation(noIsolation())) {
        manifest.check = command;
        return AccountVerifier::check(manifest, std::nullopt, secrets, timeout);
    }

    test::IsolatedHome home;
};

// A missing command and one made only of blanks give the same fixed result: logged in, exit code 0
// and an empty identity.
TEST_F(Check, BlankCommandIsLoggedInWithoutRunning) {
    for (const std::optional<std::string>& command :
         {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
        const VerifyResult result =
            AccountVerifier::check(withIsolation(noIsolation(), command), std::nullopt, {}, 30);
        EXPECT_EQ(result,
                  (VerifyResult{CheckOutcome::loggedIn, 0, "No check command set.", IdentityResult{}}));
    }
}

TEST_F(Check, SecretsAreMaskedEverywhereAndCannotReplaceLirmVariables) {
    PlatformManifest manifest = withIsolation(noIsolation());
    manifest.identityPatterns = {"token=(\\S+)"};
    manifest.fieldPatterns = {{"echo", "again: (\\S+)"}};
    // The command reads the secrets as environment variables and prints them, so the value reaches
    // the output, the identity capture and the "echo" field; each must show *** instead. The two
    // LIRM_ names print 1, not the values supplied under the same names.
    const VerifyResult result =
        run("echo \"token=$DEMO_TOKEN again: $DEMO_TOKEN\"; echo \"active=$LIRM_ACTIVE bypass=$LIRM_BYPASS\"",
            {{"DEMO_TOKEN", "s3cr3t-value-991"},
             {"LIRM_ACTIVE", "other-value-123"},
             {"LIRM_BYPASS", "nope-4567"}},
            30, manifest);
    EXPECT_EQ(result.outcome, CheckOutcome::loggedIn);
    EXPECT_EQ(result.output, "token=*** again: ***\nactive=1 bypass=1\n");
    EXPECT_EQ(result.identity.identity, "***");
    EXPECT_EQ(result.identity.fields.at("echo"), "***");
}

TEST_F(Check, RunsInsideTheAccountsIsolation) {
    PlatformManifest manifest = withIsolation(envIsolation("DEMO_CONFIG"), "echo \"user: $DEMO_CONFIG\"");
    const std::string folder = (home.path() / "acc one").string();
    const VerifyResult result = AccountVerifier::check(manifest, folder, {}, 30);
    EXPECT_EQ(result.output, "user: " + folder + "\n");

    // A folder the isolation refuses runs nothing and decides nothing.
    const VerifyResult refused = AccountVerifier::check(manifest, std::string("relative"), {}, 30);
    // The refusal comes back as a result instead of an exception. It carries 127, the status a
    // shell uses for a command it cannot find.
    EXPECT_EQ(refused.outcome, CheckOutcome::inconclusive);
    EXPECT_EQ(refused.exitCode, 127);
}

TEST_F(Check, OutcomesOfRealCommands) {
    // The bold codes are gone from the output, and the address is found although the manifest has
    // no patterns.
    const VerifyResult colour = run("printf '\\033[1mada@example.com\\033[0m\\n'");
    EXPECT_EQ(colour.outcome, CheckOutcome::loggedIn);
    EXPECT_EQ(colour.output, "ada@example.com\n");
    EXPECT_EQ(colour.identity.identity, "ada@example.com");

    EXPECT_EQ(run("echo 'You are NOT logged in'").outcome, CheckOutcome::loggedOut);
    EXPECT_EQ(run("echo 'getaddrinfo ENOTFOUND api'; exit 1").outcome, CheckOutcome::inconclusive);
    EXPECT_EQ(run("echo 'token expired'; exit 1").outcome, CheckOutcome::loggedOut);

    // The text claims a logged-out state, but the exit code 127 is judged first, so the phrase
    // does not count.
    const VerifyResult missing = run("no-such-command-for-lirm; echo you are not logged in; exit 127");
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_EQ(missing.outcome, CheckOutcome::inconclusive);
}

TEST_F(Check, TimedOutCheckIsInconclusiveWhateverItPrinted) {
    // The sleep far outlasts the half-second limit. What was printed before the stop is still
    // parsed, which is why alice is found while the outcome stays open.
    const VerifyResult result = run("echo 'Logged in as alice'; sleep 30", {}, 0.5);
    EXPECT_EQ(result.outcome, CheckOutcome::inconclusive);
    EXPECT_EQ(result.identity.identity, "alice");
}

TEST_F(Check, KeepsTheOutputTailButParsesAllOfIt) {
    // 10,000 two-byte characters after the lines that matter.
    const VerifyResult result =
        run("echo 'user: alice'; echo 'you are not logged in'; for i in {1..10000}; do printf 'é'; done");
    EXPECT_EQ(result.identity.identity, "alice");
    EXPECT_EQ(result.outcome, CheckOutcome::loggedOut);
    std::string expected;
    // The limit counts characters, not bytes: the last 4,000 of 10,000 remain, which is 8,000
    // bytes. Both text lines are cut from the output, yet the identity and outcome above came from
    // them.
    for (int i = 0; i < 4000; ++i) {
        expected += "é";
    }
    EXPECT_EQ(result.output, expected);
}

} // namespace
