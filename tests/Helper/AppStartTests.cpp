// The application down: the helper starts it in the background and waits for its
// socket, or fails with the protocol's own text and exit code 69; the prompt never
// starts anything.
#include "HelperTestSupport.hpp"

#include "LirmIPC/IPCError.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lirm {
namespace {

using test::CannedApp;
using test::runHelper;

const std::string notRunningText = std::string("lirm: ") + IPCError::notRunning().what() + "\n";

class AppStartTest : public ::testing::Test {
protected:
    // A stand-in application that notes its arguments and environment, then runs
    // the given lines (nothing: it ends with 0, as a start that found another
    // application on the folder does).
    test::Environment withFakeApp(const std::string& then = "") {
        test::writeScript(app.home() / "fake-app",
                          "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env; } > '" + noted().string() +
                              ".tmp'\n"
                              "mv '" +
                              noted().string() + ".tmp' '" + noted().string() + "'\n" + then);
        test::Environment environment = app.environment();
        environment["LIRM_APP"] = (app.home() / "fake-app").string();
        return environment;
    }
    std::filesystem::path noted() const { return app.home() / "app-started"; }

    CannedApp app;
};

TEST_F(AppStartTest, WithNothingToStartTheHelperFailsAtOnceWith69) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, std::vector<std::string>{"run", "--", "true"},
          std::vector<std::string>{"exec", "true", "--"}}) {
        test::HelperResult result = runHelper(args, app.environment(), app.work());
        EXPECT_EQ(result.exitCode, 69) << args[0];
        EXPECT_EQ(result.err, notRunningText);
    }
}

TEST_F(AppStartTest, AnAppThatNeverListensIsStartedInTheBackgroundThenGivenUp) {
    // What the application says on standard error when its server could not start.
    test::Environment environment =
        withFakeApp("echo 'QStandardPaths: a warning of Qt' >&2\n"
                    "echo 'lirm-app: Server failed: socket: Permission denied' >&2\n");
    environment["LIRM_AI"] = "1";
    environment["CLAUDECODE"] = "1";
    environment["LIRM_SESSION"] = "lirm-0a1b2c3d";

    test::HelperResult result = runHelper({"status"}, environment, app.work());

    EXPECT_EQ(result.exitCode, 69);
    EXPECT_EQ(result.err,
              "lirm: The Lirm app started but does not answer: Server failed: socket: Permission denied\n" +
                  notRunningText);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(noted()); }));
    const std::string noted = test::readFile(this->noted());
    EXPECT_EQ(noted.substr(0, noted.find('\n')), "--background");
    // The application is not the agent's or the terminal's: it must not take
    // their variables over for everything it starts later.
    EXPECT_EQ(noted.find("LIRM_AI="), std::string::npos);
    EXPECT_EQ(noted.find("CLAUDECODE="), std::string::npos);
    EXPECT_EQ(noted.find("LIRM_SESSION="), std::string::npos);
    EXPECT_NE(noted.find("LIRM_HOME=" + app.support().string() + "\n"), std::string::npos);
}

TEST_F(AppStartTest, AnAppThatFailsToStartIsReportedInItsOwnWords) {
    struct Case {
        const char* name;
        std::string then;
        std::string told;
    };
    const std::vector<Case> cases = {
        {"its own line after a warning of Qt",
         "echo 'QStandardPaths: a warning of Qt' >&2\n"
         "echo 'lirm-app: Cannot use the support folder ~/x: Permission denied' >&2\nexit 1\n",
         "Cannot use the support folder ~/x: Permission denied"},
        {"only a line of another kind", "echo 'something broke' >&2\nexit 3\n", "something broke"},
        {"killed without a word", "kill -SEGV $$\n", "it ended with status 139"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(noted());
        test::HelperResult result = runHelper({"status"}, withFakeApp(c.then), app.work());
        EXPECT_EQ(result.exitCode, 69);
        EXPECT_EQ(result.err, "lirm: The Lirm app could not start: " + c.told + "\n" + notRunningText);
    }
}

TEST_F(AppStartTest, AStartedAppIsUsedOnceItListens) {
    test::Environment environment = withFakeApp();
    std::thread starter([&] {
        if (test::eventually([&] { return std::filesystem::exists(noted()); })) {
            app.start();
        }
    });

    test::HelperResult result = runHelper({"status"}, environment, app.work());
    starter.join();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "answer of status\n");
}

TEST_F(AppStartTest, ThePromptPrintsNothingAndStartsNothingWhenTheAppIsDown) {
    test::HelperResult result = runHelper({"prompt", "--tools", "gh"}, withFakeApp(), app.work());

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(noted()));
}

} // namespace
} // namespace lirm
