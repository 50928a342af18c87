/*
 * Drives PolkitOwnerAuth with small shell scripts in place of pkcheck and checks how the way a
 * script ends becomes a result and a message. The fixture writes a script, asks once through it,
 * and can read back the arguments it was given. Further tests cover programs that cannot be
 * started and one that does not answer in time. The last test leaves the scripts aside and parses
 * the policy file, since the action id in it has to match the one the class asks about.
 */
#include "App/Desktop/PolkitOwnerAuth.hpp"

#include "BuildInfo.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QXmlStreamReader>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace lirm {
namespace {

// The scripts have a file each but share one arguments file, so arguments() holds the words of the
// latest run.
class PolkitOwnerAuthTest : public ::testing::Test {
protected:
    // A stand-in pkcheck: records its arguments, says something on standard
    // error and ends the way `body` says.
    std::string fakePkcheck(const std::string& body) {
        const auto path = dir.path() / ("pkcheck-" + std::to_string(++made));
        // printf repeats its format for each argument, which gives one argument per line. The body
        // comes last so that it decides how the script ends.
        test::writeFile(path,
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + arguments().string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path.string();
    }
    std::filesystem::path arguments() const { return dir.path() / "arguments"; }

    // waitFor runs an event loop until the answer is there, so timers of the test keep firing
    // while the question is open.
    OwnerAuthResult ask(const std::string& program, std::chrono::milliseconds limit = 10s) {
        PolkitOwnerAuth auth(program, limit);
        return QCoro::waitFor(auth.authenticate("approve: Remove gh/prod?"));
    }

    test::IsolatedHome home;
    test::TempDir dir;
    int made = 0;
};

TEST_F(PolkitOwnerAuthTest, FailsClosedWhenPkcheckIsMissingOrNotAProgram) {
    const auto plainFile = dir.path() / "not-executable";
    // Run as a script this would exit 0 and authenticate; the missing execute permission is what
    // has to stop it.
    test::writeFile(plainFile, "#!/bin/sh\nexit 0\n");
    for (const std::string& program :
         {(dir.path() / "no-such-pkcheck").string(), plainFile.string(), dir.path().string()}) {
        SCOPED_TRACE(program);
        auto result = ask(program);
        EXPECT_FALSE(result.authenticated);
        EXPECT_EQ(result.message, "Lirm cannot ask for your password: pkcheck (polkit) is not installed.");
    }
}

TEST_F(PolkitOwnerAuthTest, OnlyExitCodeZeroAuthenticates) {
    struct Case {
        const char* body;
        bool authenticated;
        std::string message;
    };
    // Codes 1, 2 and 3 have fixed messages that leave out what the script wrote. For other codes
    // the message names the code and adds the first line of standard error: 127 writes two lines
    // and "more" is dropped, 126 writes none and gets no brackets. In the last case $$ is the
    // script's own shell, so it dies by a signal and there is no exit code to report.
    const std::vector<Case> cases{
        {"exit 0", true, ""},
        {"echo 'Not authorized.' >&2; exit 1", false, "Your password was not confirmed."},
        {"echo 'no agent' >&2; exit 2", false,
         "Lirm cannot ask for your password: no polkit authentication agent is running in this session."},
        {"exit 3", false, "The password dialog was dismissed."},
        {"echo 'Action dev.lirm.Lirm.auth-self is not registered' >&2; echo more >&2; exit 127", false,
         "Lirm cannot ask for your password: pkcheck failed with exit code 127 "
         "(Action dev.lirm.Lirm.auth-self is not registered)."},
        {"exit 126", false, "Lirm cannot ask for your password: pkcheck failed with exit code 126."},
        {"kill -SEGV $$", false, "Lirm cannot ask for your password: pkcheck ended unexpectedly."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto result = ask(fakePkcheck(c.body));
        EXPECT_EQ(result.authenticated, c.authenticated);
        EXPECT_EQ(result.message, c.message);
    }
}

TEST_F(PolkitOwnerAuthTest, AsksPolkitAboutThisVeryProcess) {
    ASSERT_TRUE(ask(fakePkcheck("exit 0")).authenticated);
    const std::string words = test::readFile(arguments());
    // <pid>,<start time>,<uid>: the start time pins the pid to this process.
    const std::string pid = std::to_string(::getpid()) + ",";
    const std::string uid = "," + std::to_string(::getuid());
    // With pid 1234, start time 56789 and uid 1000, the line after --process is 1234,56789,1000.
    // The head ends after the first comma and the tail begins at the second, which leaves 56789.
    const std::string head = "--action-id\ndev.lirm.Lirm.auth-self\n--process\n" + pid;
    const std::string tail = uid + "\n--allow-user-interaction\n";
    // The size check is strict so that head and tail cannot overlap and at least one character
    // lies between them; without it the subtraction below could wrap around.
    ASSERT_TRUE(words.starts_with(head) && words.ends_with(tail) && words.size() > head.size() + tail.size())
        << words;
    const std::string start = words.substr(head.size(), words.size() - head.size() - tail.size());
    // npos means that no character other than a digit was found.
    EXPECT_EQ(start.find_first_not_of("0123456789"), std::string::npos) << words;
}

TEST_F(PolkitOwnerAuthTest, AnAgentThatNeverAnswersFailsClosedWithoutBlockingTheLoop) {
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    // exec turns the shell into the sleep, so ending the process started here leaves no sleeping
    // child behind.
    auto result = ask(fakePkcheck("exec sleep 30"), 300ms);
    EXPECT_FALSE(result.authenticated);
    EXPECT_EQ(result.message, "Lirm stopped waiting for your password: no answer came in time.");
    // A 10 ms timer can fire about 30 times in 300 ms. Asking for more than 5 leaves room for a
    // slow machine, while a blocked loop would give none.
    EXPECT_GT(ticks, 5);
    // The killed pkcheck is reaped through the loop.
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
}

TEST(PolkitActionFile, DeclaresTheCheckedActionAsOwnPasswordEveryTime) {
    QFile file(
        QString::fromStdString(std::string(BuildInfo::sourceResources) + "/polkit/dev.lirm.Lirm.policy"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    std::vector<std::string> actions;
    std::map<std::string, std::string> defaults;
    bool inDefaults = false;
    // Between the start and end of defaults, each child element is stored under its name with its
    // text. The flag keeps elements outside that block out of the map.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"action") {
            actions.push_back(xml.attributes().value("id").toString().toStdString());
        } else if (xml.isStartElement() && xml.name() == u"defaults") {
            inDefaults = true;
        } else if (xml.isEndElement() && xml.name() == u"defaults") {
            inDefaults = false;
        } else if (xml.isStartElement() && inDefaults) {
            const auto name = xml.name().toString().toStdString();
            defaults[name] = xml.readElementText().toStdString();
        }
    }
    // atEnd() is also true after a parse error, so a broken file would end the loop early and has
    // to be told apart here.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // One action and no other, under the id the class passes to pkcheck. With a second action, its
    // defaults would overwrite the first one's in the map.
    EXPECT_EQ(actions, std::vector<std::string>{PolkitOwnerAuth::actionId});
    // auth_self asks for the user's own password; the variant auth_self_keep would let an earlier
    // answer stand for a while.
    EXPECT_EQ(defaults, (std::map<std::string, std::string>{{"allow_any", "auth_self"},
                                                            {"allow_inactive", "auth_self"},
                                                            {"allow_active", "auth_self"}}));
}

} // namespace
} // namespace lirm
