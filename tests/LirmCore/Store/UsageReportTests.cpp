/*
 * Checks how entries of the activity log become a usage report: build picks the entries that
 * count, groups them by day and tallies runs, tools and agents, and the report goes to JSON and
 * back. The helpers hold everything else constant, with a fixed present, a fixed set of manifests
 * and an entry that counts as it stands. A case therefore changes one property and looks whether
 * the total moves. When nothing counts there is no report at all, which the helpers treat as zero
 * runs.
 */
#include "LirmCore/Store/UsageReport.hpp"

#include "StoreTestSupport.hpp"

#include <gtest/gtest.h>

using namespace lirm;
using namespace lirm::test;

namespace {

const Date now = at("2025-03-07T10:00:00Z");
const Date longAgo = at("2020-01-01T00:00:00Z");

// The static counter gives each entry an id of its own across all tests. Cases rely on the entry
// counting unchanged, as a run of gh.
AuditEntry run(const char* time, std::optional<std::string> command = "gh pr list") {
    static int next = 0;
    AuditEntry entry = makeEntry("e" + std::to_string(next++), at(time));
    entry.command = std::move(command);
    return entry;
}

AuditEntry aiRun(const char* time, std::optional<std::string> agent) {
    AuditEntry entry = run(time);
    entry.caller = Caller::ai;
    entry.agent = std::move(agent);
    return entry;
}

// The order is part of the data: "shared" is listed by both first and second, and the earlier one
// has to win.
std::vector<PlatformManifest> manifests() {
    return {PlatformManifest("gh", "GitHub", std::vector<std::string>{"gh"}),
            PlatformManifest("cloudflare", "Cloudflare", std::vector<std::string>{"wrangler"}),
            PlatformManifest("first", "First", std::vector<std::string>{"shared"}),
            PlatformManifest("second", "Second", std::vector<std::string>{"shared", "other-bin"})};
}

// The default since lies years back, so only the report's own window of days limits what counts.
std::optional<UsageReport> report(const std::vector<AuditEntry>& entries, Date since = longAgo) {
    return UsageReport::build(entries, since, "1.2", 15, manifests(), now);
}

// An absent report gives 0, so cases that count and cases that do not can share one comparison.
long long totalRuns(const std::optional<UsageReport>& r) {
    long long total = 0;
    if (r) {
        for (const auto& day : r->days) {
            total += day.runs;
        }
    }
    return total;
}

} // namespace

TEST(UsageReport, CountsOnlyTheWindow) {
    struct Case {
        const char* time;
        Date since;
        bool counts;
    };
    // With now on 7 March the window opens at midnight on 1 March, seven calendar days including
    // today. A later since moves the start forward. Both ends are inclusive, as the neighbouring
    // seconds show.
    const std::vector<Case> cases = {
        {"2025-03-01T00:00:00Z", longAgo, true}, // the first second of the window
        {"2025-02-28T23:59:59Z", longAgo, false},
        {"2025-03-07T10:00:00Z", longAgo, true}, // now itself
        {"2025-03-07T10:00:01Z", longAgo, false},
        {"2025-03-06T11:59:59Z", at("2025-03-06T12:00:00Z"), false},
        {"2025-03-06T12:00:00Z", at("2025-03-06T12:00:00Z"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(totalRuns(report({run(c.time)}, c.since)), c.counts ? 1 : 0) << c.time;
    }
}

TEST(UsageReport, CountsOnlyAllowedRunsAndExecs) {
    struct Case {
        const char* action;
        const char* decision;
        bool counts;
    };
    // Action and decision have to match exactly, including case, and both have to fit: an allowed
    // login does not count, nor does a denied run.
    const std::vector<Case> cases = {
        {"run", "allowed", true},       {"run", "approved", true},
        {"exec", "approved", true},     {"exec", "allowed", true},
        {"run", "denied", false},       {"run", "error", false},
        {"approval.auto", "ok", false}, {"Run", "allowed", false},
        {"exec", "Allowed", false},     {"account.login", "allowed", false},
    };
    for (const Case& c : cases) {
        AuditEntry entry = run("2025-03-05T08:00:00Z");
        entry.action = c.action;
        entry.decision = c.decision;
        EXPECT_EQ(totalRuns(report({entry})), c.counts ? 1 : 0) << c.action << " " << c.decision;
    }
}

TEST(UsageReport, NamesTheTool) {
    // The first word is taken, then the last part of its path: "/usr/local/bin/wrangler deploy"
    // gives wrangler, which belongs to cloudflare. Leading spaces and a closing slash do not
    // matter.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"/usr/local/bin/wrangler deploy", "cloudflare"},
        {"gh pr list", "gh"},
        {"  gh  pr", "gh"},
        {"/opt/homebrew/bin/gh/", "gh"},
        {"shared x", "first"}, // both list it; the earlier manifest keeps it
        {"other-bin", "second"},
        {std::nullopt, "other"},
        {"", "other"},
        {"   ", "other"},
        {"unknown-cli run", "other"},
        {"gh\tpr", "other"}, // only spaces separate words
    };
    std::map<std::string, std::string> binaries;
    for (const auto& manifest : manifests()) {
        for (const auto& binary : manifest.binaries) {
            // emplace leaves an existing key alone, so the earlier manifest keeps "shared".
            binaries.emplace(binary, manifest.name);
        }
    }
    for (const auto& [command, tool] : cases) {
        // Checked directly and then through a whole report, which has to arrive at the same tool
        // from its own list of manifests.
        EXPECT_EQ(UsageReport::tool(command, binaries), tool) << command.value_or("(absent)");
        const auto r = report({run("2025-03-05T08:00:00Z", command)});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->days.at(0).tools, (std::map<std::string, long long>{{tool, 1}}));
    }
}

TEST(UsageReport, NamesTheAgentOfAIRunsOnly) {
    // Names are found anywhere in the text and without regard to case. When two occur, a fixed
    // precedence decides and not the position: "cursor with claude inside" is claude.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"Codex CLI", "codex"},  {"Claude Code", "claude"}, {"cursor with claude inside", "claude"},
        {"GEMINI", "gemini"},    {"opencode", "opencode"},  {"Antigravity", "antigravity"},
        {std::nullopt, "other"}, {"Aider", "other"},        {"", "other"},
    };
    for (const auto& [name, agent] : cases) {
        EXPECT_EQ(UsageReport::agent(name), agent) << name.value_or("(absent)");
    }

    // Names an agent but is not marked as called by an AI. It raises the runs to 4 while agentRuns
    // stays at 3, and claude is missing from the agents.
    AuditEntry shim = run("2025-03-05T08:00:00Z");
    shim.agent = "Claude Code";
    const auto r =
        report({aiRun("2025-03-05T09:00:00Z", "Codex CLI"), aiRun("2025-03-05T09:30:00Z", std::nullopt),
                aiRun("2025-03-05T10:00:00Z", "codex"), shim});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->days.size(), 1u);
    const UsageReport::Day& day = r->days[0];
    EXPECT_EQ(day.runs, 4);
    EXPECT_EQ(day.agentRuns, 3);
    EXPECT_EQ(day.agents, (std::map<std::string, long long>{{"codex", 2}, {"other", 1}}));
    EXPECT_EQ(day.tools, (std::map<std::string, long long>{{"gh", 4}}));
}

TEST(UsageReport, DaysInDateOrderOnlyWithRuns) {
    // Given out of order and with gaps. The report has to sort the days and leave out those
    // without runs, such as 3 March.
    const auto r = report({run("2025-03-06T23:59:59Z"), run("2025-03-02T00:00:00Z"),
                           run("2025-03-06T00:00:00Z"), run("2025-03-04T12:00:00Z")});
    ASSERT_TRUE(r);
    std::vector<std::string> days;
    for (const auto& day : r->days) {
        days.push_back(day.day);
    }
    EXPECT_EQ(days, (std::vector<std::string>{"2025-03-02", "2025-03-04", "2025-03-06"}));
    EXPECT_EQ(r->days[2].runs, 2);
    EXPECT_EQ(r->days[2].agentRuns, 0);
    EXPECT_TRUE(r->days[2].agents.empty());
}

TEST(UsageReport, NothingCountedGivesNoReport) {
    // One entry lies in the window but was denied, the other was allowed but is too old, so each
    // is dropped for a different reason.
    AuditEntry denied = run("2025-03-05T08:00:00Z");
    denied.decision = "denied";
    EXPECT_FALSE(report({}));
    EXPECT_FALSE(report({denied, run("2025-01-01T00:00:00Z")}));
}

TEST(UsageReport, JSONForm) {
    const auto r = report({aiRun("2025-03-05T09:00:00Z", "Claude Code")});
    ASSERT_TRUE(r);
    // Compared as text, so the alphabetical order of the keys is part of what is checked.
    EXPECT_EQ(
        JSONCoding::encodeString(*r),
        R"({"days":[{"agentRuns":1,"agents":{"claude":1},"day":"2025-03-05","runs":1,"tools":{"gh":1}}],)"
        R"("macos":"15","version":"1.2"})");
    EXPECT_EQ(JSONCoding::decode<UsageReport>(JSONCoding::encodeString(*r)), *r);

    // Empty maps are still written, and every key is required on reading.
    const UsageReport empty{"0", "14", {UsageReport::Day{"2025-03-05", 1, 0, {}, {{"other", 1}}}}};
    EXPECT_EQ(JSONCoding::encodeString(empty.days[0]),
              R"({"agentRuns":0,"agents":{},"day":"2025-03-05","runs":1,"tools":{"other":1}})");
    // In turn: version is missing, macos is a number, a day lacks tools, and a count is a string.
    // Each has to be refused and not filled in or converted.
    for (const char* bad :
         {R"({"macos":"14","days":[]})", R"({"version":"0","macos":14,"days":[]})",
          R"({"version":"0","macos":"14","days":[{"day":"x","runs":1,"agentRuns":0,"agents":{}}]})",
          R"({"version":"0","macos":"14","days":[{"day":"x","runs":1,"agentRuns":0,)"
          R"("agents":{"a":"1"},"tools":{}}]})"}) {
        EXPECT_THROW(JSONCoding::decode<UsageReport>(bad), JSONError) << bad;
    }
}
