/*
 * Checks, against an isolated home, the coroutines that ask the user's zsh about npm, brew and the
 * PATH and turn a typed install command into one that can work there. Each test lays out its
 * tools, start file and environment first, because the probes answer from that scenery, and then
 * has test::finish run the coroutine to its result or its exception.
 */
#include "App/Platforms/InstallCommands.hpp"

#include "App/Model/ServiceError.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "LirmCore/Tools/InstallProbeScenery.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace lirm {
namespace {

class InstallCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/bin/zsh")) {
            GTEST_SKIP() << "no zsh";
        }
    }

    // The scenery is built from home, so home has to be declared before it.
    test::IsolatedHome home;
    test::InstallProbeScenery scenery{home};
};

TEST_F(InstallCommandsTest, TheProbesRunWhileTheMainLoopGoesOn) {
    scenery.provide("npm");
    home.env().set("FAKE_NPM_PREFIX", (home.path() / "system-prefix").string());
    home.env().set("FAKE_NPM_DELAY", "1");

    bool ticked = false;
    QTimer::singleShot(20, [&] { ticked = true; });
    bool tickedBeforeTheAnswer = false;
    auto adjust = [&]() -> QCoro::Task<std::string> {
        std::string command = co_await InstallCommands::reliableInstallCommand("npm install -g foo");
        // The flag is copied as soon as the answer arrives. Read after finish, it could have been
        // set by a tick that came later.
        tickedBeforeTheAnswer = ticked;
        co_return command;
    };
    EXPECT_EQ(test::finish(adjust()), "npm install -g foo --prefix \"$HOME/.npm-global\"");
    EXPECT_TRUE(tickedBeforeTheAnswer) << "the main loop waited for the shells";
}

TEST_F(InstallCommandsTest, ANeedThisMachineCannotMeetIsAnInvalidRequest) {
    try {
        test::finish(InstallCommands::reliableInstallCommand("npx create-thing"));
        ADD_FAILURE() << "no error";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
        EXPECT_STREQ(error.what(), "This tool installs with npm, which needs Node.js. Install Node.js from "
                                   "https://nodejs.org (or Homebrew from https://brew.sh), then try again.");
    }
    // With a brew the shell knows, Node.js comes first.
    scenery.provide("brew");
    // The && lets npx run only once Node.js has been installed without an error.
    EXPECT_EQ(test::finish(InstallCommands::reliableInstallCommand("npx create-thing")),
              "brew install node && npx create-thing");
    EXPECT_EQ(test::finish(InstallCommands::reliableInstallCommand("brew install thing")),
              "brew install thing");
}

TEST_F(InstallCommandsTest, TheProbesAnswerThroughTheMainLoop) {
    scenery.provide("npm");
    scenery.startFile("", "/opt/x/bin");
    EXPECT_TRUE(test::finish(InstallCommands::shellHas("npm")));
    EXPECT_FALSE(test::finish(InstallCommands::shellHas("brew")));
    EXPECT_TRUE(test::finish(InstallCommands::npmGlobalWritable()));
    EXPECT_TRUE(test::finish(InstallCommands::shellPATHContains("/opt/x/bin")));
    // Entries are compared as text, so a trailing slash makes a different folder.
    EXPECT_FALSE(test::finish(InstallCommands::shellPATHContains("/opt/x/bin/")));
}

} // namespace
} // namespace lirm
