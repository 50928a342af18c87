#include "App/Accounts/LoginWatch.hpp"
#include "App/MCP/DispatchTestSupport.hpp"
#include "App/MCP/DoctorTool.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "TestSupport/FakeLoginPATH.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::DispatchTest;

class DoctorToolTest : public DispatchTest {
protected:
    void installShims() { test::writeFile(LirmPaths::zshenv(), ShimManager::zshenvLine() + "\n"); }

    void change(const std::string& id, const std::function<void(Account&)>& edit) {
        for (Account account : store->accounts()) {
            if (account.id == id) {
                edit(account);
                saveAccount(account);
            }
        }
    }

    // "<severity> <area>: <message> | <fix>" per problem, in order.
    static std::vector<std::string> problems(const JSONValue& answer) {
        std::vector<std::string> lines;
        for (const JSONValue& problem : at(answer, "problems").arrayValue().value_or(JSONValue::Array{})) {
            lines.push_back(
                *at(problem, "severity").stringValue() + " " + *at(problem, "area").stringValue() + ": " +
                *at(problem, "message").stringValue() + " | " + *at(problem, "fix").stringValue());
        }
        return lines;
    }
};

TEST_F(DoctorToolTest, AFreshInstallationLooksFine) {
    store->deleteAccount("acc-work");
    store->deleteAccount("acc-personal");
    store->removeFolder(project().string());
    installShims();
    const JSONValue answer = value(call("doctor"));
    EXPECT_EQ(at(answer, "problems"), JSONValue(JSONValue::Array{}));
    EXPECT_EQ(at(answer, "ok"), JSONValue(true));
    EXPECT_EQ(at(answer, "summary"), JSONValue(std::string(DoctorTool::allFine)));
    EXPECT_EQ(at(answer, "accounts"), JSONValue(0));
    EXPECT_EQ(at(answer, "folders"), JSONValue(0));
    EXPECT_EQ(at(answer, "shims_installed"), JSONValue(true));
    EXPECT_EQ(at(answer, "server"), JSONValue("Starting\u2026"));
    EXPECT_FALSE(answer["folder"].has_value());
}

TEST_F(DoctorToolTest, EveryCheckReportsInOrderAndOneErrorSpoilsOk) {
    change("acc-work", [](Account& account) { account.status = AccountStatus::failed; });
    // Off and logged out, yet still picked by the global binding: only the warning.
    change("acc-personal", [](Account& account) {
        account.enabled = false;
        account.status = AccountStatus::failed;
    });
    store->saveGlobalBinding(
        FolderConfig(true, {{"fakecli", "personal"}}, {"missing-set"}, {}, std::nullopt));
    const std::string gone = (home.path() / "gone").string();
    store->addFolder(gone);
    const std::string site = (home.path() / "site").string();
    std::filesystem::create_directories(site);
    store->addFolder(site);
    hub();
    FolderBindings::shared().set(gone, FolderConfig(true, {{"fakecli", "nobody"}}, {}, {}, std::nullopt));
    FolderBindings::shared().set(
        site,
        FolderConfig(true, {{"fakecli", "::work:read-only"}, {"gh", "nobody:full"}}, {}, {}, std::nullopt));
    defaults.setBool(LoginWatch::settingKey, false);

    const JSONValue answer = value(call("doctor"));
    const std::vector<std::string> expected = {
        "warning shims: Account shortcuts are not installed, so plain `claude`, `gh`, `vercel` do not go "
        "through "
        "lirm. | shims_install (needs the user's approval).",
        "error accounts: fakecli/work is logged out (last check failed). | account_relogin "
        "account=fakecli/work, "
        "then account_verify.",
        "warning accounts: fakecli/personal is off but still picked by: global binding. Those places fall "
        "back to "
        "another account. | account_update account=fakecli/personal enabled=true, or change the bindings.",
        "warning folders: global uses var set missing-set, which does not exist. | binding_set with the "
        "right "
        "varsets list.",
        "warning folders: ~/gone no longer exists. | folder_forget folder=~/gone",
        "error folders: ~/site picks gh/nobody, which does not exist. | binding_set folder=~/site "
        "accounts={\"gh\": \"<account>\"}",
        "info settings: Background login checks are off; a logged-out account shows up only when a command "
        "fails. "
        "| Ask the user to turn on Settings \u2192 Check logins in the background.",
    };
    EXPECT_EQ(problems(answer), expected);
    EXPECT_EQ(at(answer, "ok"), JSONValue(false));
    EXPECT_FALSE(answer["summary"].has_value());
    EXPECT_EQ(at(answer, "folders"), JSONValue(3));
}

TEST_F(DoctorToolTest, WarningsAndInfosAloneLeaveOk) {
    const JSONValue answer = value(call("doctor"));
    EXPECT_EQ(
        problems(answer),
        (std::vector<std::string>{
            "warning shims: Account shortcuts are not installed, so plain `claude`, `gh`, `vercel` do not go "
            "through lirm. | shims_install (needs the user's approval).",
            "info accounts: fakecli/work was never checked. | account_verify account=fakecli/work",
            "info accounts: fakecli/personal was never checked. | account_verify account=fakecli/personal",
        }));
    EXPECT_EQ(at(answer, "ok"), JSONValue(true));
    EXPECT_FALSE(answer["summary"].has_value());
}

// Aliases given before they were checked, or before the command came: their shims
// would run in place of sudo and cd.
TEST_F(DoctorToolTest, AnAliasThatHidesACommandIsAnError) {
    test::useLoginPATH(home.path() / "user-bin", {"sudo"});
    change("acc-work", [](Account& account) {
        account.status = AccountStatus::verified;
        account.alias = "sudo";
    });
    change("acc-personal", [](Account& account) {
        account.status = AccountStatus::verified;
        account.alias = "cd";
    });
    installShims();

    const JSONValue answer = value(call("doctor"));
    EXPECT_EQ(
        problems(answer),
        (std::vector<std::string>{
            "error accounts: The alias \"sudo\" of fakecli/work hides the command sudo. | account_update "
            "account=fakecli/work alias=<another name>, or alias=\"\" for none.",
            "error accounts: The alias \"cd\" of fakecli/personal hides the command cd. | account_update "
            "account=fakecli/personal alias=<another name>, or alias=\"\" for none.",
        }));
    EXPECT_EQ(at(answer, "ok"), JSONValue(false));

    // One that hides nothing is no problem.
    change("acc-work", [](Account& account) { account.alias = "fw"; });
    change("acc-personal", [](Account& account) { account.alias.reset(); });
    EXPECT_EQ(at(value(call("doctor")), "problems"), JSONValue(JSONValue::Array{}));
}

TEST_F(DoctorToolTest, OnlyARealYesLooksTheCLIsUpAgain) {
    const std::string missing = "warning tools: Fake CLI (fakecli) has accounts but is not installed. | "
                                "platform_install platform=fakecli";
    auto mentionsTools = [&](const std::string& arguments) {
        const std::vector<std::string> found = problems(value(call("doctor", arguments)));
        return std::find(found.begin(), found.end(), missing) != found.end();
    };
    // Never looked up is no answer, so no problem.
    EXPECT_FALSE(mentionsTools("{}"));
    EXPECT_FALSE(mentionsTools(R"({"refresh_installs": 1})"));
    EXPECT_FALSE(mentionsTools(R"({"refresh_installs": "sure"})"));
    EXPECT_TRUE(mentionsTools(R"({"refresh_installs": "yes"})"));
}

TEST_F(DoctorToolTest, TheFolderContextIsAddedOnlyForACwdAndNullWhenItFails) {
    EXPECT_FALSE(value(call("doctor", R"({"cwd": "  "})"))["folder"].has_value());
    EXPECT_EQ(at(value(call("doctor", R"({"cwd": "src/project"})")), "folder"), JSONValue(nullptr));
    const JSONValue folder =
        at(value(call("doctor", R"({"cwd": ")" + project().string() + R"("})")), "folder");
    EXPECT_EQ(at(folder, "bound"), JSONValue(true));
}

} // namespace
} // namespace lirm
