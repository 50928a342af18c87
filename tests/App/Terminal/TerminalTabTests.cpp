/*
 * Runs real shell scripts in terminal tabs and checks what reaches the opener, the screen, the tab
 * list, the log and the process table. The fixture tests open a tab through the manager, let
 * events through with runUntil or runFor, then compare the collected exit codes with the state of
 * the tab. The later tests leave the manager out and drive a tab, its delegate or an engine
 * directly, feeding bytes or starting a program. Reports from a process are waited for in the
 * event loop, so a check on its end has to come after such a wait. A tab pointer must not be used
 * once its tab has been closed and events have run, because the tab is deleted.
 */
#include "App/Terminal/TerminalManager.hpp"

#include "App/Log/AppLog.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Terminal/TerminalEngine.hpp"
#include "App/Terminal/TerminalTab.hpp"

#include "App/Terminal/TerminalTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QPointer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::runFor;
using test::runUntil;

using Code = std::optional<std::int32_t>;

// Alive and not a zombie waiting for a parent that may never reap it.
bool alive(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the pid can be signalled, so any failure
    // counts as not alive.
    if (::kill(pid, 0) != 0) {
        return false;
    }
    std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself contain spaces or a ')', so the search
    // runs from the end. The state letter comes two places later: in "123 (sh) Z 1" the ')' is at
    // 7 and the 'Z' at 9.
    std::size_t close = stat.rfind(')');
    // Text without a ')' or cut off right after it counts as alive. Callers that poll ask again,
    // and the kill above fails once the process is gone.
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

bool screenHas(const TerminalTab* tab, const std::string& text) {
    return tab->view()->screenText().find(text) != std::string::npos;
}

// The order of the members matters: defaults and environment take their paths from home, and
// manager holds a pointer to defaults, so it is built after defaults and destroyed before it.
class TerminalTabs : public ::testing::Test {
protected:
    test::IsolatedHome home;
    UserDefaults defaults{home.path() / "defaults.json"};
    TerminalManager manager{&defaults};
    // A member rather than a constant, so that a test can add entries before it calls open.
    std::map<std::string, std::string> environment{{"PATH", "/usr/bin:/bin"}, {"HOME", home.path().string()}};

    // Opens a tab whose exit codes are collected in `codes`.
    TerminalTab* open(const std::string& script, std::vector<Code>& codes,
                      const std::string& title = "test") {
        // The callback refers to the caller's vector and does not copy it. Tabs opened with the
        // same vector add their codes to it in the order the reports arrive.
        return manager.open(title, script, environment, [&codes](Code code) { codes.push_back(code); });
    }
};

TEST_F(TerminalTabs, TheEndOfTheProcessReachesTheOpenerOnce) {
    struct Case {
        std::string script;
        Code tabCode;  // what the tab and its opener see
        int shellCode; // what the terminal reports, shell style
    };
    // The two views differ only for a signal that hits the tab's own shell. In the second case the
    // inner sh dies of SIGTERM (15) and the outer shell exits normally with 128 + 15 = 143, so
    // both views show 143. In the third the outer shell dies of SIGKILL (9): the tab has no code,
    // while the shell-style number is 128 + 9 = 137.
    const std::vector<Case> cases = {
        {"exit 3", 3, 3},
        // A child killed inside the script: the shell itself exits with 128 + the signal.
        {"sh -c 'kill -TERM $$'; exit $?", 143, 143},
        // The shell itself killed: no exit code of its own.
        {"kill -KILL $$", std::nullopt, 137},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<Code> codes;
        std::vector<TerminalExit> reported;
        TerminalTab* tab = open(c.script, codes);
        // Connecting after the start relies on the end being reported only once events run, so
        // nothing between open and this line may wait.
        QObject::connect(tab->view(), &TerminalEngine::processExited,
                         [&reported](const TerminalExit& exit) { reported.push_back(exit); });
        EXPECT_TRUE(tab->running());
        EXPECT_GT(tab->view()->processId(), 0);
        ASSERT_TRUE(runUntil([&] { return !tab->running(); }));
        runFor(300ms); // a second report would arrive meanwhile
        EXPECT_EQ(codes, std::vector<Code>{c.tabCode});
        EXPECT_EQ(tab->exitCode(), c.tabCode);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_EQ(reported[0].shellCode(), c.shellCode);
        // Tabs of the earlier cases are still open in the same manager, which is why the newest
        // one is looked for at the back.
        EXPECT_EQ(manager.tabs().back(), tab) << "a failed or signalled tab stays open";
    }
}

TEST_F(TerminalTabs, TheChildGetsExactlyTheGivenEnvironmentAndItsOutputIsOnTheScreen) {
    // Set in the test's own process and left out of the map, so the script prints P=unset only if
    // nothing is inherited.
    home.env().set("LIRM_TERMINAL_PROBE", "from the application");
    // This value is expected to lose: the child sees xterm-256color, and also a COLORTERM that the
    // map does not contain.
    environment["TERM"] = "dumb";
    environment["GIVEN"] = "yes";
    std::vector<Code> codes;
    // The form ${NAME-unset} gives "unset" only for a variable that does not exist; one passed on
    // empty would print "P=".
    TerminalTab* tab = open("print -r -- \"T=$TERM C=$COLORTERM P=${LIRM_TERMINAL_PROBE-unset} G=$GIVEN\"; "
                            "printf '\\e[31mred\\e[0m plain\\n'; exit 0",
                            codes);
    ASSERT_TRUE(runUntil([&] { return !tab->running(); }));
    EXPECT_TRUE(screenHas(tab, "T=xterm-256color C=truecolor P=unset G=yes")) << tab->view()->screenText();

    int row = 0;
    // The row is searched for instead of assumed, and the whole line must match, which also shows
    // that the escape sequences left no characters behind.
    while (row < tab->view()->rows() && tab->view()->lineText(row) != "red plain") {
        ++row;
    }
    ASSERT_LT(row, tab->view()->rows()) << tab->view()->screenText();
    TerminalEngine::Cell red = tab->view()->cell(row, 0);
    EXPECT_EQ(red.text, U"r");
    EXPECT_FALSE(red.foreground.isDefault);
    EXPECT_GT(red.foreground.red, red.foreground.green);
    // Column 4 is the 'p' of "plain", after "red" and a blank, so the reset has already taken
    // effect there.
    EXPECT_TRUE(tab->view()->cell(row, 4).foreground.isDefault);
}

TEST_F(TerminalTabs, ClosingARunningShellEndsItsWholeSessionAndReportsNoCode) {
    std::vector<Code> codes;
    // A background job is a process group of its own, and this one ignores the hang-up and
    // SIGTERM: only the SIGKILL to the whole session, after the grace, ends it.
    TerminalTab* tab =
        open("sh -c 'trap \"\" HUP TERM; exec sleep 100' & print -r -- \"bg=$!\"; wait", codes);
    // Ignored signals stay ignored across exec, and exec keeps the pid, so the number after "bg="
    // belongs to a sleep that ignores both signals. The wait keeps the shell itself running until
    // the close.
    ASSERT_TRUE(runUntil([&] { return screenHas(tab, "bg="); }));
    std::smatch match;
    std::string screen = tab->view()->screenText();
    ASSERT_TRUE(std::regex_search(screen, match, std::regex("bg=([0-9]+)"))) << screen;
    const pid_t background = static_cast<pid_t>(std::stol(match[1]));
    // Both pids are taken before the close, since the tab cannot be asked for them afterwards.
    const pid_t shell = tab->view()->processId();
    ASSERT_TRUE(alive(shell));
    ASSERT_TRUE(alive(background));

    // A QPointer turns null when its object is deleted, so the deletion can be observed without
    // touching the raw pointer.
    QPointer<TerminalTab> weak(tab);
    manager.close(tab);
    EXPECT_EQ(codes, std::vector<Code>{std::nullopt}) << "onExit is called at once, without a code";
    EXPECT_TRUE(manager.tabs().empty());
    EXPECT_FALSE(manager.selectedID().has_value());

    EXPECT_TRUE(runUntil([&] { return !alive(shell) && !alive(background); }))
        << "shell " << alive(shell) << ", background job " << alive(background);
    EXPECT_TRUE(runUntil([&] { return weak.isNull(); })) << "a closed tab is deleted";
    runFor(300ms);
    EXPECT_EQ(codes.size(), 1u) << "the process's own end, reported later, is ignored";
}

TEST_F(TerminalTabs, NoDescriptorOfTheApplicationReachesTheChild) {
    test::TempDir dir;
    fs::path marker = dir / "inheritable-descriptor";
    test::writeFile(marker, "x");
    int inheritable = ::open(marker.c_str(), O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(inheritable, 0);

    std::vector<Code> codes;
    TerminalTab* tab = open("print ready; sleep 30", codes);
    // The output proves that the shell is already running its script, so the listing below shows
    // the descriptors left after exec, not those of a fork still on its way there.
    ASSERT_TRUE(runUntil([&] { return screenHas(tab, "ready"); }));
    const pid_t child = tab->view()->processId();

    fs::path fds = "/proc/" + std::to_string(child) + "/fd";
    std::vector<std::string> targets;
    for (const auto& entry : fs::directory_iterator(fds)) {
        std::error_code error;
        // With an error_code the call does not throw if a descriptor vanishes between the listing
        // and the reading of its link; that entry is skipped.
        fs::path target = fs::read_symlink(entry.path(), error);
        if (!error) {
            targets.push_back(entry.path().filename().string() + " -> " + target.string());
        }
    }
    ::close(inheritable);
    for (const std::string& target : targets) {
        EXPECT_EQ(target.find(marker.string()), std::string::npos) << target;
        // /dev/ptmx is the master side of the terminal. A child holding it would keep the terminal
        // from hanging up when the application closes its own end.
        EXPECT_EQ(target.find("/dev/ptmx"), std::string::npos) << target;
        EXPECT_EQ(target.find("pidfd"), std::string::npos) << target;
    }
    for (const char* standard : {"0 -> /dev/pts/", "1 -> /dev/pts/", "2 -> /dev/pts/"}) {
        // Calling rfind with position 0 tests for a prefix, so descriptor 10 cannot pass for
        // descriptor 0.
        EXPECT_TRUE(std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
            return t.rfind(standard, 0) == 0;
        })) << standard;
    }
    manager.close(tab);
    EXPECT_TRUE(runUntil([&] { return !alive(child); }));
}

TEST_F(TerminalTabs, AProcessThatCannotStartLeavesTheTabRunningUntilClosed) {
    // An entry is passed as NAME=value, so a name that contains '=' cannot be expressed and the
    // start fails. No process means no end to report: the pid stays 0 and only the close calls the
    // opener, without a code.
    environment["BAD=NAME"] = "1";
    std::vector<Code> codes;
    TerminalTab* tab = open("exit 0", codes);
    runFor(300ms);
    EXPECT_TRUE(tab->running());
    EXPECT_EQ(tab->view()->processId(), 0);
    manager.close(tab);
    EXPECT_EQ(codes, std::vector<Code>{std::nullopt});
}

TEST_F(TerminalTabs, SelectionFollowsTheNewestTabAndTheLastOneLeft) {
    EXPECT_EQ(manager.selected(), nullptr);
    std::vector<Code> codes;
    // The scripts end with a failure code, so the automatic close cannot take a tab away while the
    // selection is being checked.
    TerminalTab* first = open("exit 5", codes, "first");
    EXPECT_EQ(manager.selected(), first);
    TerminalTab* second = open("exit 5", codes, "second");
    TerminalTab* third = open("exit 5", codes, "third");
    EXPECT_EQ(manager.selectedID(), third->id());
    EXPECT_EQ(manager.selected(), third);

    manager.setSelectedID(QUuid::createUuid());
    EXPECT_EQ(manager.selected(), third) << "an id naming no tab falls back to the last tab";

    manager.setSelectedID(first->id());
    manager.close(second);
    EXPECT_EQ(manager.selectedID(), first->id()) << "closing another tab keeps the selection";
    // Only the third tab is left at this point, so the selection has to move there.
    manager.close(first);
    EXPECT_EQ(manager.selectedID(), third->id()) << "closing the selected tab selects the last one left";
    manager.close(third);
    EXPECT_FALSE(manager.selectedID().has_value());
    EXPECT_EQ(manager.selected(), nullptr);
    EXPECT_TRUE(manager.tabs().empty());
}

TEST_F(TerminalTabs, AZeroExitClosesTheTabThreeSecondsLaterAndReportsAllClosed) {
    int allClosed = 0;
    manager.onAllClosed = [&] { ++allClosed; };
    std::vector<Code> codes;
    TerminalTab* tab = open("exit 0", codes);
    ASSERT_TRUE(runUntil([&] { return !tab->running(); }));
    EXPECT_EQ(manager.tabs().size(), 1u) << "the tab stays for a moment after the end";
    // The limit of 8 seconds leaves room beyond the three-second wait for a slow machine.
    EXPECT_TRUE(runUntil([&] { return manager.tabs().empty(); }, 8s));
    EXPECT_EQ(allClosed, 1);
    // The automatic close adds no second report to the one made when the process ended.
    EXPECT_EQ(codes, std::vector<Code>{0});
}

TEST_F(TerminalTabs, TabsStayWhenAutoCloseIsOffOrTheProcessFailed) {
    int allClosed = 0;
    manager.onAllClosed = [&] { ++allClosed; };
    std::vector<Code> codes;
    TerminalTab* failed = open("exit 4", codes);
    TerminalTab* signalled = open("kill -KILL $$", codes);

    // A separate settings file keeps the switch away from the fixture's manager, which must stay
    // on auto-close for the two failed tabs to prove anything. It is declared before quiet, which
    // holds a pointer to it.
    UserDefaults off(home.path() / "off.json");
    off.setBool("terminals.autoClose", false);
    TerminalManager quiet(&off);
    quiet.onAllClosed = [&] { ++allClosed; };
    TerminalTab* clean = quiet.open("clean", "exit 0", environment, {});

    ASSERT_TRUE(runUntil([&] { return !failed->running() && !signalled->running() && !clean->running(); }));
    EXPECT_EQ(clean->exitCode(), 0);
    // Longer than the three-second wait, so a wrongly scheduled close would have happened by now.
    runFor(3500ms);
    EXPECT_EQ(manager.tabs().size(), 2u);
    EXPECT_EQ(quiet.tabs().size(), 1u);
    EXPECT_EQ(allClosed, 0);
}

TEST_F(TerminalTabs, ClosingByHandDuringTheWaitLeavesNothingForTheAutomaticClose) {
    int allClosed = 0;
    manager.onAllClosed = [&] { ++allClosed; };
    std::vector<Code> codes;
    TerminalTab* tab = open("exit 0", codes);
    ASSERT_TRUE(runUntil([&] { return !tab->running(); }));
    manager.close(tab);
    runFor(3500ms);
    EXPECT_TRUE(manager.tabs().empty());
    EXPECT_EQ(allClosed, 0) << "closing the last tab by hand does not report all closed";
    // The end was already reported with 0, so the close adds nothing; closing a tab that is still
    // running reports an empty code instead.
    EXPECT_EQ(codes, std::vector<Code>{0});
}

TEST_F(TerminalTabs, AutoCloseIsOnUnlessTheSettingHoldsFalse) {
    EXPECT_TRUE(manager.autoClose());
    defaults.setString("terminals.autoClose", "no");
    EXPECT_TRUE(manager.autoClose()) << "a value that is not a Boolean counts as missing";
    defaults.setBool("terminals.autoClose", false);
    EXPECT_FALSE(manager.autoClose());
}

TEST_F(TerminalTabs, OpenAndEndAreLogged) {
    std::vector<Code> codes;
    TerminalTab* tab = open("exit 6", codes, "log probe");
    // Read before any events run, while the process has not yet been seen to end.
    const pid_t pid = tab->view()->processId();
    ASSERT_TRUE(runUntil([&] { return !tab->running(); }));
    TerminalTab* killed = open("kill -KILL $$", codes, "log probe 2");
    ASSERT_TRUE(runUntil([&] { return !killed->running(); }));
    AppLog::flush();
    std::string log = test::readFile(AppLog::file());
    // The closing quote after the title keeps lines about "log probe 2" from matching.
    EXPECT_NE(log.find("terminal \"log probe\" started"), std::string::npos) << log;
    EXPECT_NE(log.find("terminal \"log probe\" pid " + std::to_string(pid)), std::string::npos) << log;
    EXPECT_NE(log.find("terminal \"log probe\" exited 6"), std::string::npos) << log;
    EXPECT_NE(log.find("terminal \"log probe 2\" exited by signal"), std::string::npos) << log;
}

TEST(TerminalBanner, LinesAreWrittenByteExact) {
    const std::string tag = "\r\n\x1b[1;36m[lirm]\x1b[0m ";
    // Each "\n" becomes "\r\n" whatever stands before it, and one more "\r\n" ends the banner. So
    // "done\n" is followed by an empty line, and a "\r\n" in the text comes out as "\r\r\n".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\nb", tag + "a\r\nb\r\n"},
        {"", tag + "\r\n"},
        {"done\n", tag + "done\r\n\r\n"},
        {"already\r\n", tag + "already\r\r\n\r\n"},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(TerminalTab::bannerLine(text), bytes) << text;
    }

    TerminalTab tab("banner");
    tab.view()->feed("prompt$ ");
    tab.writeBanner("a\nb");
    EXPECT_EQ(tab.view()->lineText(0), "prompt$") << "a banner starts on a fresh line";
    EXPECT_EQ(tab.view()->lineText(1), "[lirm] a");
    EXPECT_EQ(tab.view()->lineText(2), "b");
    // The prompt is on row 0, the line break that opens the banner leads to row 1, the "\n" in the
    // text to row 2 and the final line break to row 3.
    EXPECT_EQ(tab.view()->cursor().row, 3);
    EXPECT_EQ(tab.view()->cursor().column, 0);
    TerminalEngine::Cell tagCell = tab.view()->cell(1, 1);
    EXPECT_TRUE(tagCell.bold);
    EXPECT_FALSE(tagCell.foreground.isDefault);
    EXPECT_EQ(tagCell.foreground.red, 0) << "cyan";
    // "[lirm]" takes columns 0 to 5 and the blank column 6, so column 7 is the first cell of the
    // text, after the tag's colours were reset.
    TerminalEngine::Cell textCell = tab.view()->cell(1, 7);
    EXPECT_EQ(textCell.text, U"a");
    EXPECT_FALSE(textCell.bold);
    EXPECT_TRUE(textCell.foreground.isDefault);
}

TEST(TerminalBell, OnlyStylesWithSoundBeep) {
    using Style = TerminalEngine::BellStyle;
    const std::vector<std::pair<Style, int>> cases = {
        {Style::none, 0}, {Style::sound, 1}, {Style::visual, 0}, {Style::soundAndVisual, 1}};
    for (const auto& [style, beeps] : cases) {
        TerminalTab tab("bell");
        int heard = 0;
        tab.delegate()->beep = [&heard] { ++heard; };
        tab.view()->setBellStyle(style);
        tab.view()->feed("\a");
        EXPECT_EQ(heard, beeps) << static_cast<int>(style);
    }
}

TEST(TerminalDelegate, AReportForATabThatIsGoneIsDropped) {
    LirmTerminalDelegate delegate;
    delegate.processTerminated(0); // no tab: nothing to do, nothing to crash
    std::vector<Code> codes;
    {
        TerminalTab tab("short-lived");
        tab.onExit = [&codes](Code code) { codes.push_back(code); };
        delegate.tab = &tab;
        delegate.processTerminated(2);
        // Only the first report counts; this 3 must not reach onExit.
        delegate.processTerminated(3);
    }
    // Nothing here clears delegate.tab, so the delegate has to notice by itself that the tab has
    // been destroyed.
    delegate.processTerminated(4);
    EXPECT_EQ(codes, std::vector<Code>{2});
}

TEST(TerminalEngineTest, TypedInputReachesTheProcessAndItsEndIsReported) {
    TerminalEngine engine;
    std::vector<TerminalExit> exits;
    QObject::connect(&engine, &TerminalEngine::processExited,
                     [&exits](const TerminalExit& exit) { exits.push_back(exit); });
    engine.startProcess("/bin/sh", {"-c", "read line; stty size; echo \"got $line\""},
                        {{"PATH", "/usr/bin:/bin"}});
    // The script is blocked in read until Enter arrives, so the new size is in place before stty
    // runs. It prints rows first, hence "30 100".
    engine.resize(30, 100);
    engine.send("héllo");
    engine.sendKey(TerminalEngine::Key::enter);
    ASSERT_TRUE(runUntil([&] { return !exits.empty(); }));
    EXPECT_EQ(exits[0], (TerminalExit{0, std::nullopt}));
    std::string screen = engine.screenText();
    EXPECT_NE(screen.find("30 100"), std::string::npos) << screen;
    EXPECT_NE(screen.find("got héllo"), std::string::npos) << screen;
    EXPECT_FALSE(engine.processRunning());
}

TEST(TerminalEngineTest, AProgramThatCannotBeExecutedSaysWhyAndEndsWith127) {
    TerminalEngine engine;
    std::vector<TerminalExit> exits;
    QObject::connect(&engine, &TerminalEngine::processExited,
                     [&exits](const TerminalExit& exit) { exits.push_back(exit); });
    engine.startProcess("/nonexistent/program", {}, {});
    ASSERT_TRUE(runUntil([&] { return !exits.empty(); }));
    // 127 is the code shells use for a command they cannot find. Unlike a start refused for a bad
    // environment name, this failure arrives as an ordinary exit, with the reason on the screen.
    EXPECT_EQ(exits[0].code, 127);
    EXPECT_NE(engine.screenText().find("Cannot start /nonexistent/program: No such file or directory"),
              std::string::npos)
        << engine.screenText();
}

TEST(TerminalEngineTest, LinesScrolledOffTheTopAreKeptAndComeBackWhenTheScreenGrows) {
    TerminalEngine engine(24, 80);
    std::string text;
    for (int i = 1; i <= 30; ++i) {
        text += "line " + std::to_string(i) + "\r\n";
    }
    engine.feed(text);
    // Thirty lines, each ending in a line break, leave the cursor on a 31st row, and 31 - 24 = 7
    // rows have scrolled off.
    ASSERT_EQ(engine.scrollbackSize(), 7u);
    EXPECT_EQ(engine.scrollbackText(0), "line 1");
    EXPECT_EQ(engine.scrollbackText(6), "line 7");
    EXPECT_EQ(engine.lineText(0), "line 8");

    engine.resize(28, 80);
    EXPECT_EQ(engine.scrollbackSize(), 3u);
    EXPECT_EQ(engine.lineText(0), "line 4");
    EXPECT_EQ(engine.lineText(26), "line 30");
}

TEST(TerminalEngineTest, WideCharactersTakeTwoColumns) {
    TerminalEngine engine;
    engine.feed("a日b");
    EXPECT_EQ(engine.lineText(0), "a日b");
    // The wide character starts in column 1 and also covers column 2, which puts 'b' in column 3
    // and the cursor in column 4.
    EXPECT_EQ(engine.cell(0, 1).width, 2);
    EXPECT_EQ(engine.cell(0, 3).text, U"b");
    EXPECT_EQ(engine.cursor().column, 4);
}

} // namespace
} // namespace lirm
