// How activity entries read in the window: the row's label, second line and result,
// the caller's mark, times and day titles (with a pinned clock, time zone and the en_US
// locale), the runs of one folder, and the Activity page's filters and day groups.
#include "App/Activity/ActivityFormat.hpp"
#include "LirmCore/Store/StoreTestSupport.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

#include <optional>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::at;

// The id comes from the action, so two entries with the same action share one; tests that compare
// ids set their own. The caller is the user and the decision "allowed" unless a test changes them,
// and the time is fixed so that no result depends on when the tests run.
AuditEntry entry(std::string action, std::optional<std::string> command = std::nullopt) {
    AuditEntry made;
    made.id = "e-" + action;
    made.time = at("2025-03-03T14:05:00Z");
    made.caller = Caller::user;
    made.action = std::move(action);
    made.command = std::move(command);
    made.decision = "allowed";
    return made;
}

// The dotted names in the sources that write activity entries: every action they write
// and the few file names they mention.
std::set<std::string> dottedNamesInWriters() {
    namespace fs = std::filesystem;
    // Two steps up from the fixtures folder is where the source trees are looked for: a path such
    // as /repo/tests/fixtures gives /repo. The scan reads the sources while the test runs, so they
    // have to be on the machine that runs it.
    const fs::path root = fs::path(LIRM_TEST_FIXTURES).parent_path().parent_path();
    // Group 1 is the name without its quotes. At least one dot is needed, so "credential.save" is
    // found and "run" is not; a name with a capital or a digit is not found either.
    const std::regex name(R"re("([a-z]+(?:\.[a-z_]+)+)")re");
    std::set<std::string> names;
    for (const char* tree : {"App", "LirmCore", "Helper"}) {
        // Without an error code argument the iterator throws when a folder is missing, so a
        // renamed tree fails the test instead of quietly shrinking the scan.
        for (const fs::directory_entry& file : fs::recursive_directory_iterator(root / tree)) {
            if (file.path().extension() != ".cpp") {
                continue;
            }
            std::ifstream in(file.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            // Only files that mention an entry or call a recorder are read for names. Dotted
            // strings from other sources would otherwise be taken for actions without words.
            if (source.find("AuditEntry") == std::string::npos && source.find("record(") == std::string::npos) {
                continue;
            }
            // The iterator keeps pointers into the text and to the regex, so both must be named
            // objects that outlive the loop. The default-made iterator marks the end.
            for (std::sregex_iterator it(source.begin(), source.end(), name), end; it != end; ++it) {
                names.insert((*it)[1]);
            }
        }
    }
    return names;
}

// Ties the table of words to the sources: an action newly written in one of the scanned files
// fails here until actionWords knows it.
TEST(ActivityFormatActions, EveryActionWrittenHasItsWords) {
    // File names have the same shape as actions, so "settings.json" would be picked up too. The
    // whole name must match, which means the ending decides.
    const std::regex fileName(R"(.*\.(json|jsonc|yml|yaml|toml|md|sqlite|log|lock|sock|pid))");
    // Dotted strings that are neither actions nor file names are exempted here one by one.
    const std::set<std::string> notActions{"lirm.activity"};
    const std::set<std::string> names = dottedNamesInWriters();
    // An empty scan would let the loop below pass without checking anything, so one action known
    // to be written must be among the names.
    ASSERT_TRUE(names.count("credential.save")) << "the scan found no writer";
    for (const std::string& action : names) {
        if (std::regex_match(action, fileName) || notActions.count(action)) {
            continue;
        }
        EXPECT_TRUE(ActivityFormat::actionWords(action).has_value()) << action << " has no words";
    }
    // These two have no dot, so the scan cannot find them and they are checked by hand.
    for (const char* action : {"run", "exec"}) {
        EXPECT_TRUE(ActivityFormat::actionWords(action).has_value()) << action;
    }
}

// The entry is taken by value, so the change is made to a copy that is then returned. That lets a
// table row adjust an entry within a single expression.
AuditEntry with(AuditEntry base, const std::function<void(AuditEntry&)>& change) {
    change(base);
    return base;
}

// The second line joins its parts with " · " in a fixed order: agent, action words, accounts, last
// folder name. A part that has no value is left out together with its separator, so an unnamed
// agent's run without account or folder reads "AI agent · Ran".
TEST(ActivityFormat, LabelSecondLineAndCaller) {
    struct Case {
        const char* name;
        AuditEntry entry;
        std::string label;
        std::string second;
        std::string tip;
    };
    const std::vector<Case> cases{
        {"unknown action with detail",
         with(entry("future.action"), [](AuditEntry& e) { e.detail = "gh 2.40"; }), "future.action gh 2.40", "",
         "You"},
        {"detail follows only without a command",
         with(entry("account.verify"), [](AuditEntry& e) { e.detail = "ok as mara"; }),
         "Checked login ok as mara", "", "You"},
        {"run with account and folder",
         with(entry("exec", "wrangler deploy"),
              [](AuditEntry& e) {
                  // This entry has a command, so the detail must stay out of the label, which is
                  // just "Ran".
                  e.detail = "ignored on the label";
                  e.accounts = {"cloudflare/main"};
                  e.cwd = "/Users/me/code/site";
                  // A run through the shim counts as the person's own: the tip is "You" and the
                  // second line starts with the action, with no caller in front.
                  e.caller = Caller::shim;
              }),
         "Ran", "Ran · cloudflare/main · site", "You"},
        {"agent first, trailing slash of the folder dropped",
         with(entry("run", "wrangler deploy"),
              [](AuditEntry& e) {
                  e.caller = Caller::ai;
                  e.agent = "claude";
                  e.accounts = {"cloudflare/main", "github/work"};
                  // The standard library gives a path that ends in a slash an empty file name, so
                  // the slash has to go before the last part can be read as "site".
                  e.cwd = "/Users/me/code/site/";
              }),
         "Ran", "claude · Ran · cloudflare/main, github/work · site", "claude"},
        {"AI agent without a name",
         with(entry("exec", "gh pr list"), [](AuditEntry& e) { e.caller = Caller::ai; }), "Ran",
         "AI agent · Ran", "AI agent"},
        {"no accounts and no command: no second line even with folder and agent",
         with(entry("binding.set"),
              [](AuditEntry& e) {
                  e.caller = Caller::ai;
                  e.cwd = "/a/b";
              }),
         "Changed binding", "", "AI agent"},
        {"the application", with(entry("approval.auto"), [](AuditEntry& e) { e.caller = Caller::app; }),
         "Approved automatically", "", "Lirm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActivityFormat::label(c.entry), c.label);
        EXPECT_EQ(ActivityFormat::secondLine(c.entry), c.second);
        EXPECT_EQ(ActivityFormat::callerTip(c.entry), c.tip);
    }
    EXPECT_EQ(ActivityFormat::callerSymbol(Caller::ai), "sparkles");
    EXPECT_EQ(ActivityFormat::callerSymbol(Caller::shim), "person");
    EXPECT_EQ(ActivityFormat::callerSymbol(Caller::app), "gearshape");
}

// The decision is looked at first: denied with exit code 1 still reads "denied", and error with 2
// reads "error". Only allowed and approved give way to a non-zero code, so allowed with 127 reads
// "exit 127". A missing code counts like 0, and a negative one is shown with its sign.
TEST(ActivityFormat, ResultByDecisionThenExitCode) {
    using Kind = ActivityFormat::Result::Kind;
    struct Case {
        const char* decision;
        std::optional<int> exitCode;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases{
        {"allowed", std::nullopt, Kind::fine, ""},
        {"allowed", 0, Kind::fine, ""},
        {"allowed", 127, Kind::exit, "exit 127"},
        {"allowed", -9, Kind::exit, "exit -9"},
        {"denied", 1, Kind::denied, "denied"},
        {"cancelled", std::nullopt, Kind::cancelled, "cancelled"},
        {"error", 2, Kind::error, "error"},
        {"approved", std::nullopt, Kind::approved, "approved"},
        {"approved", 0, Kind::approved, "approved"},
        // An approved run that failed is a failed run.
        {"approved", 3, Kind::exit, "exit 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.decision) + " " + (c.exitCode ? std::to_string(*c.exitCode) : "none"));
        AuditEntry made = entry("exec", "make");
        made.decision = c.decision;
        made.exitCode = c.exitCode;
        const ActivityFormat::Result shown = ActivityFormat::result(made);
        EXPECT_EQ(shown.kind, c.kind);
        EXPECT_EQ(shown.text, c.text);
    }
}

TEST(ActivityFormat, TimesAndDayTitlesFollowTheZoneAndLocale) {
    // This is 10:00 on Wednesday the 5th in New York, five hours behind UTC on that date. Today
    // and yesterday are counted from that local day.
    const Date now = at("2025-03-05T15:00:00Z");
    const char* zone = "America/New_York";
    // 19:05 UTC is 14:05 in New York. The en_US format puts a narrow no-break space before PM, so
    // an ordinary space here would not compare equal.
    EXPECT_EQ(ActivityFormat::timeOfDay(at("2025-03-03T19:05:00Z"), zone, "en_US"), "2:05\u202FPM");
    EXPECT_EQ(ActivityFormat::timeOfDay(at("2025-03-03T19:05:00Z"), "Europe/Berlin", "de_DE"), "20:05");

    struct Case {
        const char* time;
        std::string title;
    };
    // The rows sit on both sides of local midnight. 04:00 UTC on the 4th is 23:00 on the 3rd in
    // New York, two days back, so the title becomes the weekday and date. The last row lies in the
    // year before, and its title still carries no year.
    const std::vector<Case> cases{
        {"2025-03-05T05:00:00Z", "Today"},     // midnight in New York is 05:00 UTC
        {"2025-03-05T04:59:00Z", "Yesterday"}, // still the 4th there
        {"2025-03-04T05:00:00Z", "Yesterday"},
        {"2025-03-04T04:00:00Z", "Monday, March 3"},
        {"2024-12-25T12:00:00Z", "Wednesday, December 25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_EQ(ActivityFormat::dayTitle(at(c.time), now, zone, "en_US"), c.title);
    }
    EXPECT_EQ(ActivityFormat::dayTitle(at("2025-03-03T12:00:00Z"), now, "Europe/Berlin", "de_DE"),
              "Montag, 3. März");
}

TEST(ActivityFormat, FolderRunsMatchTheFolderAndBelowOnly) {
    std::vector<AuditEntry> audit;
    auto add = [&](std::string id, std::string action, std::optional<std::string> cwd) {
        // Every entry gets a command, so the one with another action is left out for its action
        // and not for lacking a command.
        AuditEntry made = entry(std::move(action), "x");
        made.id = std::move(id);
        made.cwd = std::move(cwd);
        audit.push_back(made);
    };
    add("same", "exec", "/home/me/src/app");
    add("below", "run", "/home/me/src/app/web/");
    // Its path begins with the same characters as the folder asked for, so a plain text prefix
    // test would wrongly accept it.
    add("sibling", "exec", "/home/me/src/app2");
    add("parent", "exec", "/home/me/src");
    add("other action", "var.set", "/home/me/src/app");
    add("no folder", "exec", std::nullopt);
    // Resolved by its parts this is /home/me/src/app/api, which lies below the folder; compared as
    // written it would be missed.
    add("dotted", "exec", "/home/me/src/other/../app/./api");

    auto ids = [](const std::vector<AuditEntry>& entries) {
        std::vector<std::string> out;
        for (const AuditEntry& e : entries) {
            out.push_back(e.id);
        }
        return out;
    };
    // Matches keep the order they have in the log, and a slash at the end of the folder asked for
    // makes no difference.
    const std::vector<std::string> expected{"same", "below", "dotted"};
    EXPECT_EQ(ids(ActivityFormat::folderRuns(audit, "/home/me/src/app")), expected);
    EXPECT_EQ(ids(ActivityFormat::folderRuns(audit, "/home/me/src/app/")), expected);
}

TEST(ActivityFormat, FiltersByWhoAgentAndText) {
    std::vector<AuditEntry> audit;
    auto add = [&](std::string id, Caller caller, std::optional<std::string> agent,
                   const std::function<void(AuditEntry&)>& change = {}) {
        AuditEntry made = entry("exec", "fakecli deploy");
        made.id = std::move(id);
        made.caller = caller;
        made.agent = std::move(agent);
        // The default argument is an empty function, and calling an empty std::function throws.
        if (change) {
            change(made);
        }
        audit.push_back(made);
    };
    add("me", Caller::user, std::nullopt, [](AuditEntry& e) { e.accounts = {"cloudflare/main"}; });
    add("shim", Caller::shim, std::nullopt, [](AuditEntry& e) {
        // Without a command the text search has only the other fields to go on, so "deploy" must
        // not find this entry while its detail can.
        e.command.reset();
        e.action = "account.verify";
        e.detail = "Logged in as Mara";
    });
    add("claude", Caller::ai, "claude", [](AuditEntry& e) { e.cwd = "/srv/Shop"; });
    add("codex", Caller::ai, "Codex");
    add("nameless", Caller::ai, std::nullopt);
    add("app", Caller::app, std::nullopt, [](AuditEntry& e) {
        e.command.reset();
        e.action = "approval.auto";
    });

    // The unnamed agent is listed under the words shown for it. Capitals sort before small
    // letters, which puts "Codex" ahead of "claude".
    EXPECT_EQ(ActivityFormat::agents(audit), (std::vector<std::string>{"AI agent", "Codex", "claude"}));

    // An empty agent or an empty text sets no limit, so each check below can test one filter
    // alone.
    auto ids = [&](ActivityFormat::Who who, std::string_view agent, std::string_view filter) {
        std::vector<std::string> out;
        for (const AuditEntry& e : ActivityFormat::filtered(audit, who, agent, filter)) {
            out.push_back(e.id);
        }
        return out;
    };
    using Who = ActivityFormat::Who;
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids(Who::all, "", ""), (Ids{"me", "shim", "claude", "codex", "nameless", "app"}));
    EXPECT_EQ(ids(Who::me, "", ""), (Ids{"me", "shim"}));
    EXPECT_EQ(ids(Who::ai, "", ""), (Ids{"claude", "codex", "nameless"}));
    EXPECT_EQ(ids(Who::ai, "AI agent", ""), (Ids{"nameless"}));
    // The agent must match to the letter: "codex" does not select "Codex", although the text
    // search further down ignores case and finds it.
    EXPECT_EQ(ids(Who::ai, "codex", ""), (Ids{}));
    // The agent choice counts with "AI" only.
    EXPECT_EQ(ids(Who::me, "claude", ""), (Ids{"me", "shim"}));
    // Found in the command "fakecli deploy" whatever the case. The two entries whose command was
    // removed drop out.
    EXPECT_EQ(ids(Who::all, "", "DEPLOY"), (Ids{"me", "claude", "codex", "nameless"}));
    EXPECT_EQ(ids(Who::all, "", "main"), (Ids{"me"}));
    EXPECT_EQ(ids(Who::all, "", "mara"), (Ids{"shim"}));
    EXPECT_EQ(ids(Who::all, "", "shop"), (Ids{"claude"}));
    EXPECT_EQ(ids(Who::all, "", "codex"), (Ids{"codex"}));
    // The row's words are not searched; the search is not trimmed.
    EXPECT_EQ(ids(Who::all, "", "ran"), (Ids{}));
    // The space before "deploy" is found inside "fakecli deploy", while nothing follows the word,
    // so the same text with a space after it finds nothing.
    EXPECT_EQ(ids(Who::all, "", " deploy"), (Ids{"me", "claude", "codex", "nameless"}));
    EXPECT_EQ(ids(Who::all, "", "deploy "), (Ids{}));
}

TEST(ActivityFormat, GroupsByDayNewestFirstKeepingTheWrittenOrderOfEqualTimes) {
    auto made = [](std::string id, const char* time) {
        AuditEntry e = entry("exec", "x");
        e.id = std::move(id);
        e.time = at(time);
        return e;
    };
    // Newest first as the model holds them, with two equal times and one out of order.
    const std::vector<AuditEntry> audit{
        made("late-b", "2025-03-05T14:00:00Z"), made("late-a", "2025-03-05T14:00:00Z"),
        made("early", "2025-03-05T09:00:00Z"),  made("mid", "2025-03-05T12:00:00Z"),
        made("old", "2025-03-04T03:00:00Z"),    made("older", "2025-03-01T20:00:00Z"),
    };
    // The hub's order is not taken on trust: "mid" at 12:00 has to move ahead of "early" at 09:00.
    // The two entries at 14:00 must keep their given order, so the sort has to be stable.
    const auto groups =
        ActivityFormat::grouped(audit, at("2025-03-05T15:00:00Z"), "America/New_York", "en_US");
    // Stops the test here if the count is wrong, because the lines below index into the groups.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].title, "Today");
    std::vector<std::string> today;
    for (const AuditEntry& e : groups[0].entries) {
        today.push_back(e.id);
    }
    EXPECT_EQ(today, (std::vector<std::string>{"late-b", "late-a", "mid", "early"}));
    // 03:00 UTC on the 4th is the evening of the 3rd in New York.
    EXPECT_EQ(groups[1].title, "Monday, March 3");
    EXPECT_EQ(groups[2].title, "Saturday, March 1");
    // An empty log gives no groups at all, not an empty "Today".
    EXPECT_TRUE(ActivityFormat::grouped({}, at("2025-03-05T15:00:00Z"), "UTC", "en_US").empty());
}

} // namespace
} // namespace lirm
