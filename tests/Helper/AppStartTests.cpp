// The application down: the helper starts it in the background and waits for its
// socket, or fails with the protocol's own text and exit code 69; the prompt never
// starts anything.
#include "HelperTestSupport.hpp"

#include "LirmIPC/IPCError.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace lirm {
namespace {

using test::CannedApp;
using test::runHelper;

const std::string notRunningText = std::string("lirm: ") + IPCError::notRunning().what() + "\n";

class AppStartTest : public ::testing::Test {
protected:
    // A stand-in application that notes its arguments and environment, then ends.
    test::Environment withFakeApp() {
        test::writeScript(app.home() / "fake-app",
                          "#!/bin/sh\n{ printf '%s\\n' \"$@\"; env; } > '" + noted().string() +
                              ".tmp'\n"
                              "mv '" +
                              noted().string() + ".tmp' '" + noted().string() + "'\n");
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
    test::Environment environment = withFakeApp();
    environment["LIRM_AI"] = "1";
    environment["LIRM_SESSION"] = "lirm-0a1b2c3d";

    test::HelperResult result = runHelper({"status"}, environment, app.work());

    EXPECT_EQ(result.exitCode, 69);
    EXPECT_EQ(result.err, notRunningText);
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(noted()); }));
    const std::string noted = test::readFile(this->noted());
    EXPECT_EQ(noted.substr(0, noted.find('\n')), "--background");
    // The application is not the agent's or the terminal's: it must not take
    // their variables over for everything it starts later.
    EXPECT_EQ(noted.find("LIRM_AI="), std::string::npos);
    EXPECT_EQ(noted.find("LIRM_SESSION="), std::string::npos);
    EXPECT_NE(noted.find("LIRM_HOME=" + app.support().string() + "\n"), std::string::npos);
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
