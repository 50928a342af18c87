#include "App/Requests/HelperAnswers.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Requests/AnswersTestSupport.hpp"
#include "App/Requests/SessionAnswers.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "LirmCore/Env/EnvScanner.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::AnswersTest;

std::string member(const JSONValue& answer, const char* key) {
    return answer[key].value_or(JSONValue()).stringValue().value_or("?");
}

class HelperAnswersTest : public AnswersTest {
protected:
    std::string whyText(const std::string& key, const std::string& folder,
                        const std::optional<std::string>& session = std::nullopt) {
        return member(HelperAnswers::why(*hub, key, folderPath(folder), session), "text");
    }
};

TEST_F(HelperAnswersTest, WhyTexts) {
    struct Case {
        const char* key;
        const char* folder;
        const char* text;
    };
    const Case cases[] = {
        // A platform id: its accounts, the folder's choice first.
        {"gh", "app",
         "GitHub account in ~/projects/app:\n"
         "\u2192 gh/work:read-only   [folder] ~/projects/app\n"
         "  gh/personal   [global] global settings\n"
         "  gh/work   [default] default account"},
        // A display name and a binary name find the same platform.
        {"Cloudflare", "site",
         "Cloudflare account in ~/projects/site:\n"
         "\u2192 cloudflare/client-a   [folder] ~/projects/site/.lirm.toml\n"
         "  cloudflare/client-a   [default] default account"},
        {"wrangler", "app",
         "Cloudflare account in ~/projects/app:\n"
         "\u2192 cloudflare/client-a   [default] default account"},
        // A variable from a set: the secret shows as "(secret)" and the value never.
        {"DB_PASSWORD", "site",
         "DB_PASSWORD in ~/projects/site:\n"
         "\u2192 (secret)   [folder] ~/projects/site/.lirm.toml via var set team\n"
         "  (secret)   [global] global settings via var set team"},
        // A role's variable: the accounts of the platform that takes it, with the role.
        {"GH_TOKEN", "app",
         "GH_TOKEN from GitHub account in ~/projects/app:\n"
         "\u2192 gh/work:read-only (token)   [folder] ~/projects/app\n"
         "  gh/personal (token)   [global] global settings\n"
         "  gh/work (token)   [default] default account"},
        {"NOPE", "empty", "NOPE: not set in ~/projects/empty."},
        // The resolution's warnings follow.
        {"NOPE", "broken",
         "NOPE: not set in ~/projects/broken.\n"
         "! folder ~/projects/broken binds gh = \"ghost\", but no such account exists."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whyText(c.key, c.folder), c.text) << c.key << " in " << c.folder;
    }
}

TEST_F(HelperAnswersTest, WhyCandidatesAsJSON) {
    const JSONValue answer = HelperAnswers::why(*hub, "API_URL", folderPath("app"), std::nullopt);
    EXPECT_EQ(answer["candidates"],
              JSONValue::parse(R"([{"key": "API_URL", "value": "https://api.example.com",
        "origin": {"layer": "global", "source": "global settings", "varset": "team"}, "winner": true}])"));
    EXPECT_EQ(HelperAnswers::why(*hub, "NOPE", folderPath("app"), std::nullopt)["candidates"],
              JSONValue(JSONValue::Array{}));
}

TEST_F(HelperAnswersTest, WhySeesTheTerminalAndRefusesARelativeFolder) {
    hub->sessions().set("lirm-0000aaaa", TerminalSession{{{"gh", "personal"}}, {}, {}});
    EXPECT_EQ(whyText("gh", "empty", "lirm-0000aaaa"),
              "GitHub account in ~/projects/empty:\n"
              "\u2192 gh/personal   [terminal] terminal lirm-0000aaaa\n"
              "  gh/personal   [global] global settings\n"
              "  gh/work   [default] default account");
    try {
        HelperAnswers::why(*hub, "gh", "projects/app", std::nullopt);
        FAIL() << "a relative folder was answered";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::invalid);
    }
}

TEST_F(HelperAnswersTest, WhereTexts) {
    struct Case {
        const char* ref;
        const char* text;
    };
    const Case cases[] = {
        {"gw", "gh/work (alias gw):\n"
               "  folder ~/projects/app\n"
               "  var set team (GH_REF)\n"
               "  shim alias gw\n"
               "  credential gh/work:full (token)\n"
               "  credential gh/work:read-only (token)"},
        {"gh/personal", "gh/personal:\n  global binding"},
        {"cloudflare/old", "cloudflare/old:\n  not bound anywhere"},
        {"TEAM", "var set team:\n  global binding\n  folder ~/projects/site"},
        {"staging", "var set staging:\n  not bound anywhere"},
    };
    const std::map<std::string, std::string> aliasShims{{"gw", "gh/work"}};
    for (const Case& c : cases) {
        EXPECT_EQ(member(HelperAnswers::whereUsed(*hub, c.ref, aliasShims), "text"), c.text) << c.ref;
    }
    try {
        HelperAnswers::whereUsed(*hub, "nothing");
        FAIL() << "an unknown ref was answered";
    } catch (const ServiceError& error) {
        EXPECT_EQ(error.kind(), ServiceError::Kind::notFound);
        EXPECT_STREQ(error.what(), "Not found: nothing");
    }
}

TEST_F(HelperAnswersTest, PromptTexts) {
    hub->sessions().set("lirm-0000bbbb", TerminalSession{{{"gh", "personal"}}, {}, {}});
    struct Case {
        const char* folder;
        std::optional<std::string> session;
        std::vector<std::string> only;
        const char* text;
    };
    const Case cases[] = {
        // Only folder, terminal and command choices show; labels are binaries.
        {"app", std::nullopt, {}, "gh:work"},
        {"site", std::nullopt, {}, "wrangler:client-a"},
        {"site", "lirm-0000bbbb", {}, "wrangler:client-a gh:personal"},
        // `only` names a platform by id or by label.
        {"site", "lirm-0000bbbb", {"gh"}, "gh:personal"},
        {"site", "lirm-0000bbbb", {"cloudflare"}, "wrangler:client-a"},
        {"site", "lirm-0000bbbb", {"wrangler", ""}, "wrangler:client-a"},
        // Bound only through the defaults and the global binding.
        {"empty", std::nullopt, {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HelperAnswers::promptText(*hub, folderPath(c.folder), c.session, c.only), c.text)
            << c.folder;
    }
}

// Once the site's file has changed nobody has trusted it: it binds nothing in any answer,
// `why` says so (and puts the file to the user), the prompt says nothing and asks nothing.
TEST_F(HelperAnswersTest, AFileNobodyTrustedBindsNothingInAnyAnswer) {
    test::writeFile(home.path() / "projects/site/.lirm.toml",
                    "varsets = [\"team\"]\n[accounts]\ncloudflare = \"client-a\"\n# edited\n");
    EXPECT_EQ(HelperAnswers::promptText(*hub, folderPath("site"), std::nullopt, {}), "");
    EXPECT_TRUE(hub->approvals().pending().empty());
    EXPECT_EQ(member(HelperAnswers::whereUsed(*hub, "team"), "text"), "var set team:\n  global binding");

    EXPECT_EQ(whyText("Cloudflare", "site"),
              "Cloudflare account in ~/projects/site:\n"
              "\u2192 cloudflare/client-a   [default] default account\n"
              "! ~/projects/site/.lirm.toml is new or changed and not trusted yet, so it is skipped; it is "
              "waiting for your approval in the Lirm window.");
    ASSERT_EQ(hub->approvals().pending().size(), 1u);
    EXPECT_EQ(hub->approvals().pending().front().cwd, folderPath("site"));
}

// A value from a file reaches the terminal with its controls escaped.
TEST_F(HelperAnswersTest, WhyEscapesWhatAFileSays) {
    const std::string file = folderPath("empty") + "/.lirm.toml";
    const std::string content = "[vars]\nTITLE = \"a\\u001b]0;owned\\u0007b\"\n";
    test::writeFile(file, content);
    FolderTrust::shared().trust(file, FolderTrust::contentHash(content));
    EXPECT_EQ(whyText("TITLE", "empty"),
              "TITLE in ~/projects/empty:\n"
              "\u2192 a\\x1B]0;owned\\x07b   [folder] ~/projects/empty/.lirm.toml");
}

TEST_F(HelperAnswersTest, UseStoresTheTerminalsChoiceAndWritesOneEntry) {
    const std::size_t before = entries().size();
    const JSONValue answer = SessionAnswers::sessionUse(
        *hub, SessionUse{"lirm-0000cccc", {"gh/work:read-only", "client-a"}, {"TEAM"}, false});
    EXPECT_EQ(member(answer, "message"),
              "This terminal now uses: gh/work, cloudflare/client-a, var set team");

    const auto stored = hub->sessions().get("lirm-0000cccc");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accounts,
              (std::map<std::string, std::string>{{"gh", "work:read-only"}, {"cloudflare", "client-a"}}));
    EXPECT_EQ(stored->varsets, std::vector<std::string>{"team"});
    EXPECT_EQ(member(SessionAnswers::sessionText(*hub, "lirm-0000cccc"), "message"),
              "Terminal lirm-0000cccc:\n"
              "  cloudflare = client-a\n"
              "  gh = work:read-only\n"
              "  var sets: team");

    ASSERT_EQ(entries().size(), before + 1);
    const AuditEntry entry = entries().front();
    EXPECT_EQ(entry.action, "session.use");
    EXPECT_EQ(entry.caller, Caller::user);
    EXPECT_EQ(entry.accounts, (std::vector<std::string>{"gh/work", "cloudflare/client-a", "var set team"}));
    EXPECT_EQ(entry.scope, "terminal lirm-0000cccc");
    EXPECT_EQ(entry.decision, "ok");
    EXPECT_FALSE(entry.cwd);
    EXPECT_FALSE(entry.detail);

    // A later use replaces the platform's choice and keeps the set once.
    SessionAnswers::sessionUse(*hub, SessionUse{"lirm-0000cccc", {"personal"}, {"team"}, false});
    EXPECT_EQ(hub->sessions().get("lirm-0000cccc")->accounts.at("gh"), "personal");
    EXPECT_EQ(hub->sessions().get("lirm-0000cccc")->varsets, std::vector<std::string>{"team"});
}

TEST_F(HelperAnswersTest, AFailingUseStoresNothing) {
    const TerminalSession earlier{{{"gh", "work"}}, {"staging"}, test::at("2025-03-01T12:00:00Z")};
    hub->sessions().set("lirm-0000dddd", earlier);
    const std::size_t before = entries().size();
    struct Case {
        SessionUse use;
        ServiceError::Kind kind;
        const char* message;
    };
    const Case cases[] = {
        {{"lirm-0000dddd", {"old", "personal"}, {}, false},
         ServiceError::Kind::invalid,
         "cloudflare/old is turned off."},
        {{"lirm-0000dddd", {"personal", "ghost:full"}, {}, false},
         ServiceError::Kind::notFound,
         "Not found: account ghost"},
        {{"lirm-0000dddd", {"personal"}, {"team", "nope"}, false},
         ServiceError::Kind::notFound,
         "Not found: var set nope"},
    };
    for (const Case& c : cases) {
        try {
            SessionAnswers::sessionUse(*hub, c.use);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const ServiceError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_EQ(hub->sessions().get("lirm-0000dddd"), earlier) << c.message;
    }
    EXPECT_EQ(entries().size(), before);
}

TEST_F(HelperAnswersTest, ClearDropsTheChoiceAndIgnoresTheRest) {
    hub->sessions().set("lirm-0000eeee", TerminalSession{{{"gh", "work"}}, {}, {}});
    const std::size_t before = entries().size();
    const JSONValue answer =
        SessionAnswers::sessionUse(*hub, SessionUse{"lirm-0000eeee", {"personal"}, {}, true});
    EXPECT_EQ(member(answer, "message"), "This terminal now follows folder and global bindings again.");
    EXPECT_FALSE(hub->sessions().get("lirm-0000eeee"));
    EXPECT_EQ(entries().size(), before);
    EXPECT_EQ(member(SessionAnswers::sessionText(*hub, "lirm-0000eeee"), "message"),
              "No terminal overrides. Use: lirm use <account>");
}

TEST_F(HelperAnswersTest, AnAgentsUseIsRecordedAsTheAgents) {
    RequestContext context;
    context.caller = Caller::ai;
    context.agentName = "claude";
    SessionAnswers::sessionUse(*hub, SessionUse{"lirm-0000ffff", {"work"}, {}, false}, context);
    const AuditEntry entry = entries().front();
    EXPECT_EQ(entry.caller, Caller::ai);
    EXPECT_EQ(entry.agent, "claude");
}

EnvKeyReport entry(std::string key, std::string classification, std::optional<std::string> platform,
                   std::optional<std::string> role, std::string preview) {
    EnvKeyReport report;
    report.key = std::move(key);
    report.classification = std::move(classification);
    report.platform = std::move(platform);
    report.role = std::move(role);
    report.preview = std::move(preview);
    return report;
}

TEST_F(HelperAnswersTest, ScanTableColumnsStayAligned) {
    EnvScanResult result;
    result.root = homePath() + "/x";
    EnvFileReport file;
    file.path = homePath() + "/x/.env";
    file.entries = {
        entry("GH_TOKEN", "platform", "gh", "token", "ghp\u2026(40 chars)"),
        entry("A_KEY_NAME_LONGER_THAN_TWENTY_EIGHT", "config", std::nullopt, std::nullopt, "1"),
        entry("CF_ID", "platform", "cloudflare", "account_id_of_the_team", "abc"),
        entry("ODD", "platform", "gh", std::nullopt, "x"),
        // What a hostile file says is escaped, and measured once escaped.
        entry("K\x1b[2J", "config", std::nullopt, std::nullopt, "\x1b]0;owned\x07"),
    };
    file.warnings = {"The file is not ignored by git.", "Line 3\r\x1b[1A is not KEY=value."};
    result.files = {file};
    result.duplicates = {
        DuplicateGroup{"0011223344556677", {homePath() + "/x/.env:GH_TOKEN", "/srv/.env:GH_TOKEN"}}};

    EXPECT_EQ(HelperAnswers::scanText(result),
              "~/x/.env\n"
              "  GH_TOKEN                     gh token             ghp\u2026(40 chars)\n"
              "  A_KEY_NAME_LONGER_THAN_TWENT config               1\n"
              "  CF_ID                        cloudflare account_i abc\n"
              "  ODD                          gh                   x\n"
              "  K\\x1B[2J                     config               \\x1B]0;owned\\x07\n"
              "  ! The file is not ignored by git.\n"
              "  ! Line 3\\r\\x1B[1A is not KEY=value.\n"
              "Same secret in: ~/x/.env:GH_TOKEN, /srv/.env:GH_TOKEN\n"
              "Import with the Lirm app (.env scan) or the env_import MCP tool.");
}

TEST_F(HelperAnswersTest, ScanOfARealTree) {
    const std::filesystem::path root = home.path() / "scan";
    const std::string token = "ghp_abcdefghijklmnopqrstuvwxyz0123456789";
    test::writeFile(root / ".env", "GH_TOKEN=" + token + "\nAPI_URL=https://api.example.com\n");
    test::writeFile(root / "sub/.env.local", "GH_TOKEN=" + token + "\n");
    std::filesystem::create_directories(home.path() / "empty-tree/deeper");

    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : hub->model().platforms()) {
        manifests.push_back(platform.manifest);
    }
    const EnvScanner scanner(manifests, 6, 500, false);

    const std::string text = HelperAnswers::scanText(scanner.scan(root.string()));
    EXPECT_EQ(text, "~/scan/.env\n"
                    "  GH_TOKEN                     gh token             ghp\u2026(40 chars)\n"
                    "  API_URL                      config               https://api.example.com\n"
                    "~/scan/sub/.env.local\n"
                    "  GH_TOKEN                     gh token             ghp\u2026(40 chars)\n"
                    "Same secret in: ~/scan/.env:GH_TOKEN, ~/scan/sub/.env.local:GH_TOKEN\n"
                    "Import with the Lirm app (.env scan) or the env_import MCP tool.");
    EXPECT_EQ(text.find(token), std::string::npos);

    EXPECT_EQ(HelperAnswers::scanText(scanner.scan((home.path() / "empty-tree").string())),
              "No env files under ~/empty-tree.");
}

TEST(HelperAnswersColumn, CutsAndPadsByCharacters) {
    EXPECT_EQ(HelperAnswers::column("gh", 4), "gh  ");
    EXPECT_EQ(HelperAnswers::column("averylongbinary", 10), "averylongb");
    // "é" as e and a combining accent is one character.
    EXPECT_EQ(HelperAnswers::column("cafe\u0301s", 4), "cafe\u0301");
    EXPECT_EQ(HelperAnswers::column("", 3), "   ");
}

} // namespace
} // namespace lirm
