#include "App/MCP/EnvTools.hpp"

#include "App/MCP/ToolHubTestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::UserAnswer;

constexpr const char* shopEnv = "API_SECRET=sk-live-0123456789abcdefXYZ\n"
                                "REGION=eu-west-central\n"
                                "REF=lirm://fakecli/work:full\n";

class EnvToolsTest : public test::ToolHubTest {
protected:
    EnvToolsTest() {
        test::writeFile(shop() / ".env", shopEnv);
        test::writeFile(shop() / "notes.txt", "REGION=eu-west-central\n");
        test::writeFile(home.path() / "src/several/.env", "A=1\n");
        test::writeFile(home.path() / "src/several/.env.local", "B=2\n");
        std::filesystem::create_directories(home.path() / "src/empty");
    }

    std::filesystem::path shop() const { return home.path() / "src/shop"; }

    test::ToolOutcome scan(const std::string& json) { return run(EnvTools::toolEnvScan(hub(), args(json), agent())); }
    test::ToolOutcome import(const std::string& json) {
        return run(EnvTools::toolEnvImport(hub(), args(json), agent()));
    }
};

TEST_F(EnvToolsTest, AScanShowsNoCharacterOfAnyValue) {
    const auto outcome = scan(R"({"path":"~/src/shop","check_git":false})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    const std::string text = outcome.value->compactString();
    for (const char* part : {"sk-", "0123456789", "eu-west", "lirm://"}) {
        EXPECT_EQ(text.find(part), std::string::npos) << part << " in " << text;
    }
    const auto files = (*outcome.value)["files"]->arrayValue().value();
    ASSERT_EQ(files.size(), 1u);
    std::map<std::string, JSONValue> byKey;
    const JSONValue::Array listed = files[0]["entries"]->arrayValue().value();
    for (const JSONValue& entry : listed) {
        byKey[*entry["key"]->stringValue()] = entry;
    }
    EXPECT_EQ(byKey["REGION"]["preview"]->stringValue(), "(15 chars)");
    EXPECT_EQ(byKey["API_SECRET"]["preview"]->stringValue(), "(27 chars)");
    EXPECT_TRUE(byKey["API_SECRET"]["fingerprint"].has_value());
    EXPECT_EQ(byKey["REF"]["classification"]->stringValue(), "reference");
    EXPECT_FALSE(byKey["REF"]["reason"].has_value());
    EXPECT_EQ(byKey["API_SECRET"]["reason"]->stringValue(), "value starts with a known secret prefix");
    const auto summary = (*outcome.value)["summary"]->stringValue();
    ASSERT_TRUE(summary);
    EXPECT_NE(summary->find("REGION"), std::string::npos);
}

TEST_F(EnvToolsTest, ScanArgumentsAreChecked) {
    EXPECT_EQ(scan("{}").error, "Missing argument: path");
    EXPECT_EQ(scan(R"({"path":"src/shop"})").error, "path must be an absolute path or begin with ~/.");
    EXPECT_EQ(scan(R"({"path":"~/src/missing"})").error, "Not found: " + (home.path() / "src/missing").string());
}

TEST_F(EnvToolsTest, GitChecksGoOffOnlyForAFlag) {
    if (!std::filesystem::exists("/usr/bin/git")) {
        GTEST_SKIP() << "git is not installed";
    }
    ASSERT_EQ(std::system(("/usr/bin/git init -q " + shop().string()).c_str()), 0);
    const auto off = scan(R"({"path":"~/src/shop","check_git":"0"})");
    const auto on = scan(R"({"path":"~/src/shop","check_git":0})");
    ASSERT_TRUE(off.value && on.value) << off.error << on.error;
    EXPECT_FALSE((*(*off.value)["files"]->arrayValue())[0]["gitignored"].has_value());
    EXPECT_EQ((*(*on.value)["files"]->arrayValue())[0]["inGitRepo"]->boolValue(), true);
}

TEST_F(EnvToolsTest, AnImportTakesOneEnvFileOnly) {
    struct Case {
        std::string json;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"{}", "Missing argument: path"},
        {R"({"path":"src/shop/.env"})", "path must be an absolute path or begin with ~/."},
        {R"({"path":"~/src/several"})",
         "~/src/several holds several env files: ~/src/several/.env, ~/src/several/.env.local. Name one of them."},
        {R"({"path":"~/src/empty"})", "~/src/empty is not an env file lirm can read."},
        {R"({"path":"~/src/shop/notes.txt"})", "~/src/shop/notes.txt is not an env file lirm can read."},
        {R"({"path":"~/src/shop","rewrite":"Keep"})", "rewrite must be references, remove or keep."},
        {R"({"path":"~/src/shop","items":"all"})", "The data couldn't be read because it isn't in the correct format."},
        {R"({"path":"~/src/shop","items":[{"key":"A","action":"move"}]})",
         "The member \"action\" holds an unknown value."},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(import(item.json).error, item.error) << item.json;
    }
    EXPECT_TRUE(approvalsAsked.empty());
    EXPECT_TRUE(entries().empty());
}

TEST_F(EnvToolsTest, ARefusedImportNamesTheFileAndChangesNothing) {
    for (const UserAnswer answer : {UserAnswer::deny, UserAnswer::timeOut}) {
        approvalAnswer = answer;
        EXPECT_EQ(import(R"({"path":"~/src/shop"})").error, "The user did not approve: Import ~/src/shop/.env");
    }
    EXPECT_EQ(test::readFile(shop() / ".env"), shopEnv);
    const auto denied = entries();
    ASSERT_EQ(denied.size(), 2u);
    EXPECT_EQ(denied[0].action, "approval");
    EXPECT_EQ(denied[0].decision, "denied");
    EXPECT_EQ(denied[0].detail, "Import ~/src/shop/.env");
    ASSERT_EQ(approvalsAsked.size(), 2u);
    EXPECT_EQ(approvalsAsked[0].caller, Caller::ai);
    EXPECT_EQ(approvalsAsked[0].reason.substr(approvalsAsked[0].reason.size() - 21), "\n\nRewrite: references");
    EXPECT_NE(approvalsAsked[0].reason.find("API_SECRET → var set "), std::string::npos) << approvalsAsked[0].reason;
}

TEST_F(EnvToolsTest, AnApprovedImportRewritesTheFileAndSaysWhich) {
    const auto outcome = import(R"({"path":"~/src/shop","bind_folder":"maybe"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    const JSONValue& report = *outcome.value;
    EXPECT_EQ(report["file"]->stringValue(), (shop() / ".env").string());
    EXPECT_EQ(report["imported"]->compactString(), R"(["API_SECRET","REGION"])");
    EXPECT_EQ(report["rewritten"]->boolValue(), true);
    EXPECT_TRUE(report["folderBinding"].has_value());
    const std::string rewritten = test::readFile(shop() / ".env");
    EXPECT_EQ(rewritten.find("sk-live"), std::string::npos);
    EXPECT_NE(rewritten.find("API_SECRET=lirm://var/"), std::string::npos) << rewritten;

    const auto done = entries("env.import");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].detail, "2 imported from ~/src/shop/.env");
    EXPECT_EQ(done[0].cwd, shop().string());
    EXPECT_EQ(done[0].agent, "Claude Code");
}

TEST_F(EnvToolsTest, AnImportTakesTheAgentsPlan) {
    const auto outcome = import(R"({"path":"~/src/shop/.env","items":[],"rewrite":"keep","bind_folder":"no"})");
    ASSERT_TRUE(outcome.value) << outcome.error;
    ASSERT_EQ(approvalsAsked.size(), 1u);
    EXPECT_EQ(approvalsAsked[0].reason, "\nRewrite: keep");
    EXPECT_EQ((*outcome.value)["imported"]->compactString(), "[]");
    EXPECT_FALSE((*outcome.value)["folderBinding"].has_value());
    EXPECT_EQ(test::readFile(shop() / ".env"), shopEnv);

    approvalAnswer = UserAnswer::deny;
    const auto odd = import(R"({"path":"~/src/shop/.env","items":[{"key":"REGION\nApproved","action":"varset",)"
                            R"("varset":"x\u2028y"}]})");
    EXPECT_FALSE(odd.value);
    ASSERT_EQ(approvalsAsked.size(), 2u);
    EXPECT_EQ(approvalsAsked[1].reason, "REGION\\nApproved → var set x\\u2028y\n\nRewrite: references");
}

} // namespace
} // namespace lirm
