/*
 * Checks running a prepared command plan: its environment, the files generated for it, the masking
 * and capping of its output, and how it is ended. Most tests build a small shell plan, run it in a
 * temporary home and compare exit code, output and time-out flag as one value. The files follow
 * one rule throughout: they are written before the command starts, they never replace something
 * not recognised as the program's own, and those not marked to be kept are gone afterwards. A last
 * test feeds in a plan made by the real preparation step.
 */
#include "App/Requests/CommandRunner.hpp"

#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/ExecPreparation.hpp"
#include "App/Requests/RequestTestSupport.hpp"
#include "LirmCore/Inject/GeneratedFile.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string marker(GeneratedFile::marker);

std::string shellFixture(const std::string& name) {
    return std::string(LIRM_TEST_FIXTURES) + "/shell/" + name;
}

// Dead means gone, or a zombie nobody has reaped yet (the container's init may never do it).
bool processGone(pid_t pid) {
    // Polls for up to two seconds (200 times 10 ms), since a killed process can take a moment to
    // disappear.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return true;
        }
        // The command name stands in parentheses and may itself contain spaces or ")", so the last
        // ")" is the reliable mark. The state letter comes two characters later: in "123 (sh) Z"
        // the ")" is at index 7 and Z at 9.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Gives 0 when the file is empty or holds no number, which callers must treat as not written yet.
pid_t readPid(const fs::path& file) {
    std::istringstream in(test::readFile(file));
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// Waits up to ten seconds in 10 ms steps. It sleeps without running the Qt event loop, so a
// condition must be able to come true without it.
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class CommandRunnerTest : public ::testing::Test {
protected:
    CommandRunnerTest() {
        // The login shell's PATH as the runner gets it: a folder of the test's own first.
        fs::create_directories(bin());
        const fs::path shell = home.path() / "login-shell";
        test::writeFile(shell,
                        "#!/bin/sh\nprintf '%s\\n' '__LIRM_PATH__=" + bin().string() + ":/usr/bin:/bin'\n");
        fs::permissions(shell, fs::perms(0755));
        LoginShell::userPATH(shell.string(), true);
    }

    fs::path bin() const { return home.path() / "bin"; }
    fs::path at(const std::string& name) const { return home.path() / name; }

    static ExecPlan sh(const std::string& script) {
        ExecPlan plan;
        plan.argv = {"/bin/sh", "-c", script};
        return plan;
    }

    // Runs the plan in the temporary home and waits for the result; the timeout is in seconds.
    CommandResult run(ExecPlan plan, double timeout = 60) {
        return test::finish(runner.run(std::move(plan), home.path().string(), timeout));
    }

    // Members are destroyed in reverse order, so the runner goes before the home folder that its
    // commands work in.
    test::IsolatedHome home;
    CommandRunner runner;
};

TEST_F(CommandRunnerTest, RunsThePlanWithItsEnvironmentAndFilesAndMasksTheOutput) {
    home.env().set("DROP_ME", "inherited");
    ExecPlan plan = sh("printf '\\033[1;31mred\\033[0m\\n'\n"
                       "echo \"greeting=$GREETING ai=$LIRM_AI active=$LIRM_ACTIVE color=$NO_COLOR "
                       "drop=${DROP_ME-unset}\"\n"
                       "pwd\n"
                       "cat gen.env; stat -c %a gen.env\n"
                       "echo \"token=$TOKEN\" >&2\n"
                       "exit 3");
    // LIRM_AI and NO_COLOR are set to 0 here and LIRM_ACTIVE is unset below, yet the command sees
    // 1 for all three: the runner's own values win over the plan.
    plan.env = {{"GREETING", "hello"}, {"LIRM_AI", "0"}, {"NO_COLOR", "0"}, {"TOKEN", "tok-5ecret-42"}};
    plan.unset = {"DROP_ME", "LIRM_ACTIVE"};
    // The last field says whether the file stays after the run; gen.env is deleted and kept.env is
    // not.
    plan.files = {{at("gen.env").string(), marker + "\nTOKEN=tok-5ecret-42\n", false},
                  {at("kept.env").string(), marker + "\n", true}};
    plan.mask = {"tok-5ecret-42"};
    plan.maskOutput = false; // the runner masks whatever the plan says

    const CommandResult result = run(plan);

    // One comparison covers several rules: the colour codes are stripped, error output lands in
    // the same text, the token is masked both there and in the printed file, and the file has mode
    // 600.
    EXPECT_EQ(result,
              (CommandResult{3,
                             "red\ngreeting=hello ai=1 active=1 color=1 drop=unset\n" + home.path().string() +
                                 "\n" + marker + "\nTOKEN=***\n600\ntoken=***\n",
                             false}));
    EXPECT_FALSE(fs::exists(at("gen.env")));
    EXPECT_EQ(test::readFile(at("kept.env")), marker + "\n");
}

TEST_F(CommandRunnerTest, CIIsSetUnlessTheEnvironmentHasOne) {
    struct Case {
        std::optional<std::string> application;
        std::optional<std::string> plan;
        std::string expected;
    };
    // The order of precedence: 1 is a default, used when neither the application nor the plan sets
    // CI. Even a plan value of "0" is passed on as it is.
    for (const Case& c : {Case{std::nullopt, std::nullopt, "1"}, Case{"false", std::nullopt, "false"},
                          Case{std::nullopt, "0", "0"}}) {
        test::ScopedEnv env;
        if (c.application) {
            env.set("CI", *c.application);
        } else {
            // The machine running the tests may have CI set itself, which would hide the default.
            env.unset("CI");
        }
        ExecPlan plan = sh("printf %s \"$CI\"");
        if (c.plan) {
            plan.env["CI"] = *c.plan;
        }
        EXPECT_EQ(run(plan).output, c.expected) << c.application.value_or("-") << " " << c.plan.value_or("-");
    }
}

TEST_F(CommandRunnerTest, AFileItMadeIsReplacedPrivatelyAndDeletedAfterTheRun) {
    // The text after the marker differs from what the runner writes, so starting with the marker
    // is enough for the file to be recognised. Its mode is 0644 here and must come out as 600.
    test::writeFile(at("gen.env"), marker + " earlier\nOLD=1\n");
    fs::permissions(at("gen.env"), fs::perms(0644));
    ExecPlan plan = sh("cat gen.env; stat -c %a gen.env");
    plan.files = {{at("gen.env").string(), marker + "\nNEW=1\n", false}};

    EXPECT_EQ(run(plan), (CommandResult{0, marker + "\nNEW=1\n600\n", false}));
    EXPECT_FALSE(fs::exists(at("gen.env")));
}

TEST_F(CommandRunnerTest, AFileItCannotShowToBeItsOwnIsRefusedAndNothingRuns) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> make;
        bool needsNonRoot = false;
    };
    // Each case puts something different at the same path. The last two regular-file traps are
    // subtle: a link is refused even though the file behind it carries the marker, and a file that
    // cannot be read is refused because its marker cannot be seen.
    const std::vector<Case> cases{
        {"text of the user", [](const fs::path& p) { test::writeFile(p, "TOKEN=mine\n"); }},
        {"shorter than the marker", [](const fs::path& p) { test::writeFile(p, "# generated"); }},
        {"marker not at the start", [](const fs::path& p) { test::writeFile(p, " " + marker + "\n"); }},
        {"marker in other bytes", [](const fs::path& p) { test::writeFile(p, "# Generated by lirm\n"); }},
        {"link to a file it made",
         [this](const fs::path& p) {
             test::writeFile(at("elsewhere.env"), marker + "\n");
             fs::create_symlink(at("elsewhere.env"), p);
         }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"unreadable file it made",
         [](const fs::path& p) {
             test::writeFile(p, marker + "\n");
             fs::permissions(p, fs::perms::none);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0) {
            continue; // root reads any file
        }
        const fs::path target = at("target.env");
        c.make(target);
        // symlink_status looks at the link itself, so a link that had been replaced by a regular
        // file would be noticed.
        const auto typeBefore = fs::symlink_status(target).type();
        const bool readable =
            fs::is_regular_file(fs::symlink_status(target)) && ::access(target.c_str(), R_OK) == 0;
        const std::string before = readable ? test::readFile(target) : "";

        ExecPlan plan = sh("touch ran");
        // The refused file is last on purpose: the two before it show that a failed run deletes
        // first.env again but leaves the file marked to be kept.
        plan.files = {{at("first.env").string(), marker + "\n", false},
                      {at("first-kept.env").string(), marker + "\n", true},
                      {target.string(), marker + "\nTOKEN=x\n", false}};
        EXPECT_EQ(run(plan), (CommandResult{1,
                                            "lirm: ~/target.env exists and was not made by lirm; "
                                            "not overwriting it.",
                                            false}));

        EXPECT_FALSE(fs::exists(at("ran")));
        EXPECT_FALSE(fs::exists(at("first.env")));
        EXPECT_TRUE(fs::exists(at("first-kept.env")));
        EXPECT_EQ(fs::symlink_status(target).type(), typeBefore);
        // An empty string stands for content that could not be compared, as with the folder, the
        // fifo, the link and the unreadable file.
        if (!before.empty()) {
            EXPECT_EQ(test::readFile(target), before);
        }
        if (fs::is_symlink(target)) {
            EXPECT_EQ(test::readFile(at("elsewhere.env")), marker + "\n");
        }
        if (fs::is_regular_file(fs::symlink_status(target))) {
            fs::permissions(target, fs::perms(0600));
        }
        // Clears the path for the next case; remove_all is needed as the target may be a folder.
        // Removing elsewhere.env below is harmless in the cases that never made it.
        fs::remove_all(target);
        fs::remove(at("first-kept.env"));
        fs::remove(at("elsewhere.env"));
    }
}

TEST_F(CommandRunnerTest, AFileThatCannotBeWrittenFailsTheRunInsteadOfRunningWithoutIt) {
    ExecPlan plan = sh("touch ran");
    // The parent folder does not exist and the runner does not create it. The first file has been
    // written by then and must be deleted again.
    plan.files = {{at("first.env").string(), marker + "\n", false},
                  {at("missing/gen.env").string(), marker + "\nTOKEN=x\n", false}};

    EXPECT_EQ(run(plan),
              (CommandResult{1, "lirm: Cannot write ~/missing/gen.env: No such file or directory", false}));
    EXPECT_FALSE(fs::exists(at("ran")));
    EXPECT_FALSE(fs::exists(at("first.env")));
}

TEST_F(CommandRunnerTest, TheFirstWordIsFoundOnTheLoginPATHElseTheLoginShellRunsTheWords) {
    test::writeFile(bin() / "greet", "#!/bin/sh\nprintf '[%s]' \"$@\"\n");
    fs::permissions(bin() / "greet", fs::perms(0755));
    // The script exists and is executable, but its interpreter does not. The system reports that
    // as "No such file or directory", and the runner turns it into exit code 127.
    test::writeFile(at("broken"), "#!/nonexistent/interpreter\n");
    fs::permissions(at("broken"), fs::perms(0755));

    struct Case {
        std::vector<std::string> argv;
        CommandResult expected;
    };
    for (const Case& c : {
             // Found: started directly, so its words are not split again.
             Case{{"greet", "a b", "$HOME"}, {0, "[a b][$HOME]", false}},
             // Not found: zsh -lc says so, with its own exit code.
             Case{{"no-such-program-here", "x"},
                  {127, "zsh:1: command not found: no-such-program-here\n", false}},
             Case{{at("broken").string()},
                  {127, "Cannot start " + at("broken").string() + ": No such file or directory", false}},
         }) {
        ExecPlan plan;
        plan.argv = c.argv;
        EXPECT_EQ(run(plan), c.expected) << c.argv.front();
    }
}

TEST_F(CommandRunnerTest, ATimeOutEndsTheWholeProcessGroupAndStillDeletesTheFiles) {
    ExecPlan plan;
    plan.argv = {"/bin/sh", shellFixture("stubborn.sh"), at("grandchild").string()};
    plan.files = {{at("gen.env").string(), marker + "\n", false}};

    // The child shrugs off SIGTERM: only SIGKILL to the group ends it and its grandchild.
    EXPECT_EQ(run(plan, 0.3), (CommandResult{128 + SIGKILL, "started\n", true}));
    const pid_t grandchild = readPid(at("grandchild"));
    // Without this check a missing number would pass unnoticed: there is no /proc/0, so
    // processGone(0) returns true.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(processGone(grandchild));
    EXPECT_FALSE(fs::exists(at("gen.env")));
}

TEST_F(CommandRunnerTest, StopAllEndsARunningCommandAndDeletesItsFiles) {
    ExecPlan plan;
    plan.argv = {"/bin/sh", shellFixture("stubborn.sh"), at("grandchild").string()};
    plan.files = {{at("gen.env").string(), marker + "\nTOKEN=x\n", false},
                  {at("kept.env").string(), marker + "\n", true}};
    // The limit of 600 seconds is far beyond the waiting time below, so the command ends through
    // stopAll and not through a time-out.
    QCoro::Task<CommandResult> running = runner.run(plan, home.path().string(), 600);
    // The file can exist before the number is in it, so both are awaited. A number also proves
    // that the grandchild has started.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(at("grandchild")) && readPid(at("grandchild")) > 0; }));
    ASSERT_TRUE(fs::exists(at("gen.env")));

    runner.stopAll();

    // Checked before the event loop runs again: stopAll itself has to end the processes and delete
    // the files, without leaving it to the waiting task.
    EXPECT_FALSE(fs::exists(at("gen.env")));
    EXPECT_TRUE(fs::exists(at("kept.env")));
    EXPECT_TRUE(processGone(readPid(at("grandchild"))));
    const CommandResult result = test::finish(std::move(running));
    // The exit code is 137 (128 + 9), the same as after a time-out, so timedOut is what tells the
    // two apart.
    EXPECT_EQ(result.exitCode, 128 + SIGKILL);
    EXPECT_FALSE(result.timedOut);

    // The runner goes on serving later runs.
    EXPECT_EQ(run(sh("echo again")).output, "again\n");
}

TEST_F(CommandRunnerTest, TheMainLoopGoesOnWhileTheCommandRuns) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    EXPECT_EQ(run(sh("sleep 1; echo done")).output, "done\n");
    // A 20 ms timer could fire about 50 times in one second. Asking for 5 leaves room for a slow
    // machine, while a blocked loop would give none.
    EXPECT_GE(ticks, 5);
}

TEST_F(CommandRunnerTest, OutputIsCappedWithoutShowingPartOfASecretTheCapCuts) {
    // The secret begins four bytes before the cap.
    const std::size_t before = CommandRunner::outputCap - 4;
    ExecPlan plan =
        sh("head -c " + std::to_string(before) +
           " /dev/zero | tr '\\0' x; printf SECRETVALUE1234; head -c 100000 /dev/zero | tr '\\0' y");
    plan.mask = {"SECRETVALUE1234"};

    const CommandResult result = run(plan);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.size(), CommandRunner::outputCap);
    EXPECT_EQ(result.output.find("SECR"), std::string::npos);
    // The 15-character secret becomes "***" and one y fills the fourth place, so masking has to
    // come before the final cut.
    EXPECT_EQ(result.output.substr(before), "***y");
}

// The road of the in-app command tool: the plan of an AI caller's request, run here.
class CommandRunnerPlanTest : public test::RequestHubTest {};

TEST_F(CommandRunnerPlanTest, ThePreparedPlanOfAnAICallerRunsWithItsTokenMasked) {
    test::writeFile(fakeCli(), "#!/bin/sh\necho \"token=$FAKE_TOKEN region=$REGION args=$*\"\n");
    ExecRequest request;
    request.argv = {fakeCli().string(), "status"};
    request.cwd = project().string();
    request.caller = Caller::ai;
    const ExecPlan plan = test::finish(ExecPreparation::prepareExec(hub(), request, RequestContext{}));
    // Makes sure the real token is in the environment; otherwise the masked output below would
    // prove nothing.
    ASSERT_EQ(plan.env.at("FAKE_TOKEN"), test::workToken);

    CommandRunner runner;
    const CommandResult result = test::finish(runner.run(plan, project().string(), 60));

    EXPECT_EQ(result, (CommandResult{0, "token=*** region=eu-west args=status\n", false}));
}

} // namespace
} // namespace lirm
