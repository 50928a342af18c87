/*
 * Runs a login and a relogin in real terminal tabs while folders and names are full of shell
 * syntax, and checks that the fake CLI gets its folder unchanged. Each pass starts the flow,
 * answers the question in the newest tab, waits for the end, then compares the given-folder file
 * and looks for marker files. Both tests do this once with the folder in an environment variable
 * and once in an option. A serial number keeps the platforms of the two passes apart, since they
 * share one hub and store.
 */
#include "App/Accounts/LoginFlow.hpp"
#include "App/Accounts/Relogin.hpp"

#include "App/Accounts/LoginFlowTestSupport.hpp"
#include "App/Model/TaskTestSupport.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

namespace fs = std::filesystem;

// Shell syntax that would create a file in the home folder if any shell ever ran it.
std::string hostile() {
    // Each form leaves its own file: $( ) makes ran, the back-ticks make ran-tick, and the new
    // line with the semicolon makes ran-line. ${IFS} stands in for a space, and the closing #
    // would turn the rest of a line into a comment. Keep the names in step with markers().
    return "it's \"odd\" $(touch${IFS}$HOME/ran) `touch $HOME/ran-tick`\n; touch $HOME/ran-line #";
}

// The support folder (and so every account folder), the platform's id and the wished
// name carry quotes, command substitutions, back-ticks and new lines; the CLI must get
// the folder byte for byte and nothing of it may run.
class LoginFlowQuoting : public test::LoginHubTest {
protected:
    LoginFlowQuoting() : test::LoginHubTest("support " + hostile()) {}

    // Returns the paths found and not a bool, so a failed comparison prints which form was run.
    std::vector<fs::path> markers() const {
        std::vector<fs::path> found;
        for (const char* name : {"ran", "ran-tick", "ran-line"}) {
            if (fs::exists(home.path() / name)) {
                found.push_back(home.path() / name);
            }
        }
        return found;
    }
};

TEST_F(LoginFlowQuoting, FoldersAndNamesReachTheShellLineAsPlainText) {
    struct Case {
        std::string label;
        std::optional<std::string> flag;
    };
    int serial = 0;
    for (const Case& c : {Case{"through a variable", std::nullopt}, Case{"through an option", "--config"}}) {
        SCOPED_TRACE(c.label);
        PlatformManifest manifest =
            test::fakeLoginManifest(c.flag, "fl" + std::to_string(++serial) + hostile());
        manifest.displayName = "Fake " + c.label;
        addPlatform(manifest);

        Job* job = test::finish(LoginFlow::startLogin(hub(), manifest.name, "n'$(touch${IFS}x)`y`\"z\"",
                                                      "`touch${IFS}$HOME/ran`", Caller::user));
        // Must come after startLogin, which opens the tab.
        TerminalTab* tab = latestTab();
        type(tab, "quoted@example.com");
        ASSERT_TRUE(waitUntilFinished(job)) << tab->view()->screenText();
        ASSERT_EQ(job->state(), JobState::succeeded) << job->message() << "\n" << job->output();

        std::optional<Account> account;
        // The platform is new in this pass, so the account just made is the only one it can have.
        for (const Account& candidate : hub().model().accounts(manifest.name)) {
            account = candidate;
        }
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(fs::path(account->configDir).parent_path(), supportFolder / "accounts" / manifest.name);
        EXPECT_EQ(test::readFile(fs::path(account->configDir) / "given-folder"), account->configDir + "\n");
        // Runs of other characters become one hyphen, letters become lower case and no hyphen is
        // left at the end: $(touch${IFS}x) turns into touch-ifs-x.
        EXPECT_EQ(account->name, "n-touch-ifs-x-y-z");
        // Pins only that the wished alias is not taken over as typed, not what is stored in its
        // place.
        EXPECT_NE(account->alias, "`touch${IFS}$HOME/ran`");
        EXPECT_EQ(markers(), std::vector<fs::path>{});
    }
}

// A login folder the user chose is written into the relogin tab's line the same way.
TEST_F(LoginFlowQuoting, AChosenLoginFolderReachesTheReloginAsPlainText) {
    struct Case {
        std::string label;
        std::optional<std::string> flag;
    };
    int serial = 0;
    for (const Case& c : {Case{"through a variable", std::nullopt}, Case{"through an option", "--config"}}) {
        SCOPED_TRACE(c.label);
        const std::string n = std::to_string(++serial);
        PlatformManifest manifest = test::fakeLoginManifest(c.flag, "fl" + n);
        addPlatform(manifest);
        const fs::path folder = home.path() / ("chosen " + n + " " + hostile());
        fs::create_directories(folder);
        Account account =
            test::makeAccount("acc-" + n, manifest.name, "work", test::at("2025-03-01T00:00:00Z"));
        account.configDir = folder.string();
        addAccount(account);

        test::finish(Relogin::relogin(hub(), account.id));
        TerminalTab* tab = latestTab();
        type(tab, "again@example.com");
        // No job is awaited here, so the closing sentence in the tab marks the end. runPastPauses
        // moves the login clock on, as the checks would otherwise wait for ever.
        ASSERT_TRUE(runPastPauses([&] {
            return test::tabShows(tab, "Logged in again. You can close this tab.");
        })) << tab->view()->screenText();
        EXPECT_EQ(test::readFile(folder / "given-folder"), folder.string() + "\n");
        EXPECT_EQ(hub().model().account(account.id)->identity, "again@example.com");
        EXPECT_EQ(markers(), std::vector<fs::path>{});
    }
}

} // namespace
} // namespace lirm
