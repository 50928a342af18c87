/*
 * Checks the status answer built from a hub: one JSON value that holds a readable text beside the
 * same state in structured form, plus the object describing a single account. Platforms, accounts
 * and variable sets come from the hub, while whether a tool is installed and which shims exist
 * come in through StatusProbes. Without probes the answer shows the state before any lookup, which
 * the first test pins down. Later tests change the store, a folder file, the shims or the probes
 * and compare what the text and the structured values make of it.
 */
#include "App/Requests/StatusAnswers.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/TaskTestSupport.hpp"
#include "App/Requests/AnswersTestSupport.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Shims/ShimTestSupport.hpp"

#include <gtest/gtest.h>
#include <string>

namespace lirm {
namespace {

using test::AnswersTest;

class StatusAnswersTest : public AnswersTest {};

// A missing or non-string text becomes "?", so the comparison fails with a readable value and
// nothing empty is dereferenced.
std::string text(const JSONValue& answer) {
    return answer["text"].value_or(JSONValue()).stringValue().value_or("?");
}

// The identity stands in angle brackets and the flags in square ones. Nothing has been looked up
// yet, so no platform is called installed or not installed. With no approval waiting, the text
// leaves out that line, although the structured pending_approvals is still present as 0.
TEST_F(StatusAnswersTest, TheStatusTextBeforeAnyLookup) {
    const JSONValue status = StatusAnswers::statusJSON(*hub);
    EXPECT_EQ(text(status), "Claude Code (claude)\n"
                            "  no accounts\n"
                            "Cloudflare (wrangler)\n"
                            "  cloudflare/client-a <team-admin>  [on, unverified]\n"
                            "  cloudflare/old  [off, unverified]\n"
                            "GitHub (gh)\n"
                            "  gh/work <octo-work>  [on, default, alias gw, verified]\n"
                            "  gh/personal  [on, failed]\n"
                            "Var sets: staging, team\n"
                            "Shims: not installed");

    // The directory is filled in even though nothing is installed there yet.
    const JSONValue expectedShims = JSONValue::object({
        {"directory", (home.path() / "support/bin").string()},
        {"installed", false},
        {"inCurrentPATH", false},
        {"shims", JSONValue::Array{}},
        {"aliases", JSONValue::Object{}},
    });
    EXPECT_EQ(status["shims"], expectedShims);
    EXPECT_EQ(status["varsets"], JSONValue::array({"staging", "team"}));
    EXPECT_EQ(status["pending_approvals"], JSONValue(0));
    EXPECT_EQ(status["server"], JSONValue("Starting\u2026"));

    // An absent or wrongly typed value turns into an empty array here, so the size check below
    // fails cleanly before anything is indexed.
    const auto platforms =
        status["platforms"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{});
    ASSERT_EQ(platforms.size(), 3u);
    // A null for installed means not looked up yet, which is different from false. A platform
    // without accounts still carries an empty array.
    EXPECT_EQ(platforms[0], JSONValue::object({{"platform", "claude"},
                                               {"display_name", "Claude Code"},
                                               {"binary", "claude"},
                                               {"installed", nullptr},
                                               {"accounts", JSONValue::Array{}}}));
    const auto cloudflare = platforms[1];
    EXPECT_EQ(cloudflare["binary"], JSONValue("wrangler"));
    // Both accounts count, including cloudflare/old, which is switched off.
    EXPECT_EQ(cloudflare["accounts"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{}).size(),
              2u);
}

// The whole object is compared, so a key that is added, dropped or renamed fails this test. The
// credentials are listed by name only, with no token among the values, and paths below the home
// folder are shortened to ~.
TEST_F(StatusAnswersTest, TheAccountObjectHasItsSixteenKeys) {
    const auto work = hub->model().account("acc-gh-work");
    ASSERT_TRUE(work);
    const JSONValue expected = JSONValue::parse(R"json({
        "ref": "gh/work", "name": "work", "platform": "gh", "alias": "gw", "nicknames": ["job"],
        "identity": "octo-work", "fields": {"org": "acme"}, "enabled": true, "default": true,
        "status": "verified", "credentials": ["full", "read-only"],
        "policy": {"approve": "always", "ai": "read-only", "prod": true, "risky": ["repo delete"],
                   "ai_folders": ["~/projects"]},
        "verified_at": "2025-03-02T10:00:00Z", "last_used": "2025-03-05T09:00:00Z",
        "used_in": ["folder ~/projects/app", "var set team (GH_REF)"],
        "config_dir": "~/support/accounts/gh/acc-gh-work"})json");
    EXPECT_EQ(StatusAnswers::accountJSON(*hub, *work), expected);

    // The status answer embeds the same object for the account.
    const JSONValue status = StatusAnswers::statusJSON(*hub);
    // Position 2 is gh, after claude and cloudflare. The call to at() throws if the entry is
    // missing, where plain indexing would be undefined.
    const auto gh = status["platforms"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{}).at(2);
    EXPECT_EQ(gh["accounts"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{}).at(0), expected);
}

TEST_F(StatusAnswersTest, NullsAndEmptiesOfAPlainAccount) {
    // Only a saved token: no run, so never used; no alias, no identity, no AI folders.
    const auto client = hub->model().account("acc-cf-client");
    ASSERT_TRUE(client);
    // The third argument replaces the credential names that would otherwise be listed for the
    // account.
    const JSONValue answer = StatusAnswers::accountJSON(*hub, *client, std::vector<std::string>{"given"});
    // Comparing with an explicit null also proves that the key exists, because a missing key
    // yields an empty optional and that does not equal a null value.
    EXPECT_EQ(answer["last_used"], JSONValue(nullptr));
    EXPECT_EQ(answer["verified_at"], JSONValue(nullptr));
    EXPECT_EQ(answer["alias"], JSONValue(nullptr));
    // A list with no entries is an empty array, not null as for the single values above.
    EXPECT_EQ(answer["policy"].value_or(JSONValue())["ai_folders"], JSONValue(JSONValue::Array{}));
    EXPECT_EQ(answer["credentials"], JSONValue::array({"given"})) << "a given list is used as it is";
    EXPECT_EQ(answer["used_in"], JSONValue::array({"folder ~/projects/site"}))
        << "named by that folder's .lirm.toml";
}

// A binding file nobody trusted binds nothing, so the answers do not present it as a place
// where the account is used.
TEST_F(StatusAnswersTest, AFileNobodyTrustedIsNoPlaceOfUse) {
    // The binding itself is unchanged and only a comment line is added. Trust belongs to the exact
    // content, so even this edit makes the file untrusted, and no reload is called before the
    // answer has to reflect it.
    test::writeFile(home.path() / "projects/site/.lirm.toml",
                    "[accounts]\ncloudflare = \"client-a\"\n# edited\n");
    const auto client = hub->model().account("acc-cf-client");
    ASSERT_TRUE(client);
    EXPECT_EQ(StatusAnswers::accountJSON(*hub, *client)["used_in"], JSONValue(JSONValue::Array{}));
}

// An identity comes from a CLI's own output: the text shows its controls escaped, the
// structured value keeps it as it is.
TEST_F(StatusAnswersTest, TheTextEscapesWhatCameFromOutside) {
    // A copy of the seeded account, changed here and then saved, so the hub's model sees the new
    // identity only after the reload.
    Account client = *hub->model().account("acc-cf-client");
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows,
    // and the "a" and "d" of admin would otherwise become part of it.
    client.identity = "team\x1b]0;owned\x07"
                      "admin";
    store->saveAccount(client);
    hub->model().reload();
    const JSONValue status = StatusAnswers::statusJSON(*hub);
    // Each control character appears as a backslash, an x and two uppercase hex digits, so 0x1b is
    // printed as \x1B and cannot act on a terminal.
    EXPECT_NE(text(status).find("  cloudflare/client-a <team\\x1B]0;owned\\x07admin>  [on, unverified]\n"),
              std::string::npos)
        << text(status);
    EXPECT_EQ(StatusAnswers::accountJSON(*hub, client)["identity"], JSONValue("team\x1b]0;owned\x07"
                                                                              "admin"));
}

// The current probes are what the shim manager last read, not the state before its
// first look.
TEST_F(StatusAnswersTest, TheCurrentProbesCountTheShimsTheManagerRead) {
    // A second manager with its own defaults does the installing, so the hub's manager learns of
    // the shims only by reading them afterwards.
    UserDefaults otherDefaults{home.path() / "other-defaults.json"};
    ShimManager other{otherDefaults, [] { return ShimFiles::Shells{false, true}; }};
    test::finish(other.install("/opt/lirm/libexec/lirm/lirm", {test::shimPlatform("gh", {"gh"})},
                               {test::shimAccount("gh", "work", "gw")}));
    ASSERT_TRUE(other.status().installed);
    // The current probes report what this manager last read, so the refresh has to finish before
    // they are taken.
    test::finish(hub->shims().refreshStatus());

    const JSONValue status = StatusAnswers::statusJSON(*hub, StatusProbes::current(*hub));
    EXPECT_NE(text(status).find("Shims: installed (0 tools, 1 aliases)"), std::string::npos) << text(status);
    EXPECT_EQ(status["shims"].value_or(JSONValue())["installed"], JSONValue(true));
    // Without the probes argument the same hub still answers from the initial state, even though
    // the shims are now installed.
    EXPECT_NE(text(StatusAnswers::statusJSON(*hub)).find("Shims: not installed"), std::string::npos);
}

TEST_F(StatusAnswersTest, InstalledShimsAndPendingApprovalsFromTheProbes) {
    StatusProbes probes = StatusProbes::initial();
    // Covers the three possible answers: false adds "not installed" to the platform's line, while
    // true and no answer both leave the line as it is. Only the structured value tells the last
    // two apart, as true and null.
    probes.installed = [](const PlatformManifest& manifest) -> std::optional<bool> {
        if (manifest.name == "claude") {
            return false;
        }
        if (manifest.name == "gh") {
            return true;
        }
        return std::nullopt;
    };
    // The text counts the entries as they are given: four shims and two aliases make "4 tools, 2
    // aliases", with gw counted in both.
    probes.shims = JSONValue::parse(R"({"directory": "/x", "installed": true, "inCurrentPATH": true,
        "shims": ["gh", "wrangler", "claude", "gw"], "aliases": {"gw": "gh/work", "cf": "cloudflare/client-a"}})");

    ApprovalRequest request;
    request.id = "approval-1";
    request.title = "Approve this command?";
    // The request stays open while the status is taken, and its eventual answer is collected in
    // the watched result.
    auto answer = test::watch(hub->approvals().request(request, 300));
    ASSERT_EQ(hub->approvals().pending().size(), 1u);

    const JSONValue status = StatusAnswers::statusJSON(*hub, probes);
    EXPECT_EQ(text(status), "Claude Code (claude), not installed\n"
                            "  no accounts\n"
                            "Cloudflare (wrangler)\n"
                            "  cloudflare/client-a <team-admin>  [on, unverified]\n"
                            "  cloudflare/old  [off, unverified]\n"
                            "GitHub (gh)\n"
                            "  gh/work <octo-work>  [on, default, alias gw, verified]\n"
                            "  gh/personal  [on, failed]\n"
                            "Var sets: staging, team\n"
                            "Shims: installed (4 tools, 2 aliases)\n"
                            "Pending approvals: 1");
    const auto platforms =
        status["platforms"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{});
    ASSERT_EQ(platforms.size(), 3u);
    EXPECT_EQ(platforms[0]["installed"], JSONValue(false));
    EXPECT_EQ(platforms[1]["installed"], JSONValue(nullptr));
    EXPECT_EQ(platforms[2]["installed"], JSONValue(true));
    EXPECT_EQ(status["pending_approvals"], JSONValue(1));
    const auto work =
        platforms[2]["accounts"].value_or(JSONValue()).arrayValue().value_or(JSONValue::Array{}).at(0);
    // The alias gw points to gh/work in the probes, which adds a third place of use to the two
    // that the account has without them.
    EXPECT_EQ(work["used_in"],
              JSONValue::array({"folder ~/projects/app", "var set team (GH_REF)", "shim alias gw"}));

    // Settles the open request and waits until its answer has arrived, so it does not outlive the
    // test.
    hub->approvals().resolve("approval-1", false);
    ASSERT_TRUE(test::spinUntil([&] { return !answer.empty(); }));
}

// Uses a separate hub without seeded data. The text says in words that there are no platforms and
// no variable sets, while the structured values stay empty arrays and do not turn into null.
TEST_F(StatusAnswersTest, NoPlatformsAtAll) {
    const auto empty = emptyHub();
    const JSONValue status = StatusAnswers::statusJSON(*empty);
    EXPECT_EQ(text(status), "No platforms yet. Add one in the Lirm app or with platform_add.\n"
                            "Var sets: none\n"
                            "Shims: not installed");
    EXPECT_EQ(status["platforms"], JSONValue(JSONValue::Array{}));
    EXPECT_EQ(status["varsets"], JSONValue(JSONValue::Array{}));
}

} // namespace
} // namespace lirm
