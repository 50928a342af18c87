// Finding the real program: the shim folder is never searched, with a plan or
// with LIRM_BYPASS, so a shim cannot call itself.
#include "HelperTestSupport.hpp"

#include "LirmIPC/IPCMessage.hpp"

#include <gtest/gtest.h>

namespace lirm {
namespace {

using test::CannedApp;
using test::runHelper;

// Two programs share one name and differ in what they leave: the shim prints "shim" and ends with
// 0, the real one prints "real" with its arguments and ends with 3. So exit code 3 and a "real"
// line prove that the shim was passed over.
class ShimFolderTest : public ::testing::Test {
protected:
    ShimFolderTest() {
        // The shim folder of an isolated support folder is <support>/bin.
        std::filesystem::create_directories(shims());
        std::filesystem::create_directories(real());
        test::writeScript(shims() / "lirmprobe", "#!/bin/sh\necho shim\n");
        test::writeScript(real() / "lirmprobe", "#!/bin/sh\necho \"real $*\"\nexit 3\n");
        std::filesystem::create_directory_symlink(shims(), app.home() / "shim-link");
    }

    std::filesystem::path shims() const { return app.support() / "bin"; }
    std::filesystem::path real() const { return app.home() / "real"; }

    // The shim entry stands first, so a plain search from left to right would meet the shim before
    // the real program.
    test::Environment environmentWithShimsFirst(const std::string& shimEntry) const {
        test::Environment environment = app.environment();
        environment["PATH"] = shimEntry + ":" + real().string() + ":/usr/bin:/bin";
        return environment;
    }

    CannedApp app;
};

TEST_F(ShimFolderTest, ThePlanRunsTheRealProgramWhateverPathNamesTheShimFolder) {
    app.start();
    // Three spellings of one folder: plain, with a final slash, and through a link. Comparing path
    // text would recognise just the first.
    const std::vector<std::string> entries{shims().string(), shims().string() + "/",
                                           (app.home() / "shim-link").string()};
    for (const std::string& entry : entries) {
        test::HelperResult result =
            runHelper({"exec", "lirmprobe", "--", "a"}, environmentWithShimsFirst(entry), app.work());
        EXPECT_EQ(result.exitCode, 3) << entry << ": " << result.err;
        EXPECT_EQ(result.out, "real a\n") << entry;
    }
}

TEST_F(ShimFolderTest, BypassRunsTheRealProgramWithoutTheApp) {
    // No application at all: nothing listens on the socket.
    test::Environment environment = environmentWithShimsFirst(shims().string());
    environment["LIRM_BYPASS"] = "1";

    // What stands before "--" is for the helper, so the program must get "b c" without the account
    // option.
    test::HelperResult result =
        runHelper({"exec", "lirmprobe", "--account", "x/y", "--", "b", "c"}, environment, app.work());

    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_EQ(result.out, "real b c\n");
    EXPECT_EQ(result.err, "");

    // With the shim folder as the whole PATH, no folder is left to search: 127, as shells report
    // an unknown command.
    environment["PATH"] = shims().string();
    result = runHelper({"exec", "lirmprobe", "--"}, environment, app.work());
    EXPECT_EQ(result.exitCode, 127);
    EXPECT_EQ(result.err, "lirm: lirmprobe: command not found\n");
}

} // namespace
} // namespace lirm
