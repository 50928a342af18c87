/*
 * Checks the two shim tools against a hub whose user is played by approvalAnswer. Each handler is
 * called directly with parsed arguments and an agent context, and run turns its result into an
 * outcome holding either a value or an error. The status tool only reports, while the install tool
 * asks first and writes after an approval. The start files a test creates beforehand decide what
 * the question names, so they must be in place before the install call.
 */
#include "App/MCP/ShimTools.hpp"

#include "App/MCP/ToolHubTestSupport.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <gtest/gtest.h>
#include <string>

namespace lirm {
namespace {

using test::UserAnswer;

class ShimToolsTest : public test::ToolHubTest {};

TEST_F(ShimToolsTest, StatusNamesTheHelperAndTheRules) {
    const auto outcome = run(ShimTools::shimsStatus(hub(), args("{}"), agent()));
    ASSERT_TRUE(outcome.value) << outcome.error;
    const JSONValue& value = *outcome.value;
    EXPECT_EQ((*value["status"])["directory"]->stringValue(), LirmPaths::shimDirectory().string());
    EXPECT_EQ((*value["status"])["installed"]->boolValue(), false);
    EXPECT_EQ(value["helper"]->stringValue(), LirmPaths::bundledHelper().string());
    // Only the presence of a boolean is checked, since whether the helper exists depends on where
    // the tests run.
    EXPECT_TRUE(value["helper_exists"]->boolValue().has_value());
    EXPECT_EQ(value["zshenv_line"]->stringValue(), ShimManager::zshenvLine());
    EXPECT_EQ(value["rules"]->stringValue(), std::string(ShimTools::rules));
}

TEST_F(ShimToolsTest, InstallingWaitsForTheUser) {
    // Both shells are there, whatever this machine has.
    test::writeFile(LirmPaths::zshrc(), "");
    test::writeFile(LirmPaths::bashrc(), "");
    // A denial and a time-out end in the same error, and the unknown argument "ignored" does no
    // harm.
    for (const UserAnswer answer : {UserAnswer::deny, UserAnswer::timeOut}) {
        approvalAnswer = answer;
        EXPECT_EQ(run(ShimTools::toolShimsInstall(hub(), args(R"({"ignored":true})"), agent())).error,
                  "The user did not approve: Install shims");
    }
    EXPECT_FALSE(std::filesystem::exists(LirmPaths::shimDirectory()));
    const auto denied = entries();
    // One entry for each refusal, although nothing was installed.
    ASSERT_EQ(denied.size(), 2u);
    EXPECT_EQ(denied[0].detail, "Install shims");
    ASSERT_EQ(approvalsAsked.size(), 2u);
    const std::string zshenv = LirmPaths::tilde(LirmPaths::zshenv().string());
    const std::string zshrc = LirmPaths::tilde(LirmPaths::zshrc().string());
    const std::string bashrc = LirmPaths::tilde(LirmPaths::bashrc().string());
    // The user sees each file together with the exact line it would get. zshenv is named although
    // the test never created it.
    EXPECT_EQ(approvalsAsked[0].reason,
              "Writes " + LirmPaths::tilde(LirmPaths::shimDirectory().string()) +
                  " and adds a PATH line to each of " + zshenv + ", " + zshrc + " and " + bashrc + ":\n" +
                  zshenv + ": " + ShimManager::zshenvLine() + "\n" + zshrc + ": " + ShimManager::zshrcLine() +
                  "\n" + bashrc + ": " + ShimManager::bashrcLine());

    approvalAnswer = UserAnswer::approve;
    const auto installed = run(ShimTools::toolShimsInstall(hub(), args("{}"), agent()));
    ASSERT_TRUE(installed.value) << installed.error;
    EXPECT_EQ((*(*installed.value)["status"])["installed"]->boolValue(), true);
    EXPECT_EQ((*installed.value)["next"]->stringValue(), std::string(ShimTools::next));
    // Filtered by this name, the log shows the approved installation alone and not the two
    // refusals before it.
    ASSERT_EQ(entries("shims.install").size(), 1u);
    EXPECT_EQ(entries("shims.install")[0].agent, "Claude Code");
}

TEST_F(ShimToolsTest, AReadOnlyStartFileIsNamedInTheStatusAndLeftOutOfTheQuestion) {
    test::writeFile(LirmPaths::zshrc(), "");
    test::writeFile(LirmPaths::bashrc(), "# mine\n");
    // The permission is taken away after the content is written, as the write itself needs it.
    std::filesystem::permissions(LirmPaths::bashrc(), std::filesystem::perms(0444));
    const std::string bashrc = LirmPaths::tilde(LirmPaths::bashrc().string());

    // No answer is set here, so the test relies on the fixture approving by default. One read-only
    // start file does not stop the installation; it is skipped.
    const auto installed = run(ShimTools::toolShimsInstall(hub(), args("{}"), agent()));
    ASSERT_TRUE(installed.value) << installed.error;
    ASSERT_EQ(approvalsAsked.size(), 1u);
    // The question must not promise a change that will not be made, so the path may not appear
    // anywhere in it.
    EXPECT_EQ(approvalsAsked[0].reason.find(bashrc), std::string::npos) << approvalsAsked[0].reason;
    EXPECT_EQ(test::readFile(LirmPaths::bashrc()), "# mine\n");

    const auto status = run(ShimTools::shimsStatus(hub(), args("{}"), agent()));
    ASSERT_TRUE(status.value) << status.error;
    EXPECT_EQ((*(*status.value)["status"])["readOnly"],
              JSONValue(JSONValue::Array{JSONValue(bashrc + " is read-only; Lirm leaves it unchanged.")}));
}

} // namespace
} // namespace lirm
