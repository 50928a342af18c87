/*
 * Checks which audit entries an agent gets back for a given filter and limit, and how the answer
 * reports its size. Entries are written straight to the store and then read through
 * `ActivityTools::auditList`, without going through tool dispatch. The filter test uses six
 * entries that differ in chosen ways, while the limit test uses 600 alike, more than one answer
 * may hold.
 */
#include "App/MCP/ActivityTools.hpp"

#include "App/MCP/ToolHubTestSupport.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lirm {
namespace {

class ActivityToolsTest : public test::ToolHubTest {
protected:
    // Oldest first, so the last one added is the newest.
    void add(const std::string& id, Caller caller, std::string action, std::string decision,
             std::optional<std::string> cwd = std::nullopt, std::vector<std::string> accounts = {},
             std::vector<std::string> credentials = {}, std::optional<std::int32_t> exitCode = std::nullopt,
             std::optional<std::string> agent = std::nullopt,
             std::chrono::system_clock::duration age = std::chrono::minutes(10)) {
        // Times are cut to whole seconds, so entries added quickly with the same age can share a
        // timestamp; their order then rests on the order of insertion.
        AuditEntry entry = test::makeEntry(id, std::chrono::time_point_cast<std::chrono::seconds>(
                                                    std::chrono::system_clock::now() - age),
                                           std::move(action), std::move(decision));
        entry.caller = caller;
        entry.cwd = std::move(cwd);
        entry.accounts = std::move(accounts);
        entry.credentials = std::move(credentials);
        entry.exitCode = exitCode;
        entry.agent = std::move(agent);
        store->appendAudit(entry);
    }

    // Joins the ids in the order returned, so one string such as "cred,work" checks both selection
    // and order. No matches give an empty string.
    std::string ids(const std::string& json) {
        const JSONValue value = ActivityTools::auditList(hub(), args(json), agent());
        std::string out;
        const JSONValue::Array listed = value["entries"]->arrayValue().value();
        for (const JSONValue& entry : listed) {
            out += (out.empty() ? "" : ",") + *entry["id"]->stringValue();
        }
        return out;
    }
};

TEST_F(ActivityToolsTest, FiltersMatchAsTheAgentMeansThem) {
    // The entries hold the absolute path while the filters use `~/src/app`, so a match also proves
    // that the tilde is expanded.
    const std::string app = (home.path() / "src/app").string();
    add("old", Caller::user, "exec", "allowed", app, {}, {}, 0, std::nullopt, std::chrono::hours(30));
    add("work", Caller::shim, "exec", "allowed", app + "/web", {"fakecli/work"}, {}, 0);
    // Both the folder `app-old` and the account `work2` merely begin with the text of another
    // entry's value. Filtering by `~/src/app` or `fakecli/work` must leave this one out.
    add("work2", Caller::shim, "exec", "allowed", app + "-old", {"fakecli/work2"}, {"fakecli/work2:full"}, 1);
    // The account appears only inside a credential, yet filtering by `fakecli/work` must find it
    // from the part before the colon.
    add("cred", Caller::ai, "run", "error", "/", {}, {"fakecli/work:read-only"}, std::nullopt, "Claude Code");
    add("login", Caller::user, "account.login", "ok");
    add("denied", Caller::ai, "var.set", "denied", std::nullopt, {}, {}, std::nullopt, "Codex CLI");

    struct Case {
        std::string json;
        std::string ids;
    };
    // Account and agent ignore letter case, but `caller` does not, so "AI" finds nothing. An agent
    // matches on part of its name, and the action `account` covers `account.login`. `failed_only`
    // takes in denied and error entries as well as `work2`, which was allowed but exited with 1;
    // the string "no" leaves it off. A window of 24 hours drops only the 30 hour old entry, and
    // one of zero hours drops them all.
    const std::vector<Case> cases = {
        {"{}", "denied,login,cred,work2,work,old"},
        {R"({"account":"fakecli/work"})", "cred,work"},
        {R"({"account":"WORK"})", "cred,work"},
        {R"({"account":"fakecli/work2"})", "work2"},
        {R"({"folder":"~/src/app"})", "work,old"},
        {R"({"folder":"~/src/app/"})", "work,old"},
        {R"({"caller":"ai"})", "denied,cred"},
        {R"({"caller":"AI"})", ""},
        {R"({"agent":"claude"})", "cred"},
        {R"({"agent":"CLI"})", "denied"},
        {R"({"action":"account"})", "login"},
        {R"({"action":"exec","decision":"allowed"})", "work2,work,old"},
        {R"({"failed_only":true})", "denied,cred,work2"},
        {R"({"failed_only":"no"})", "denied,login,cred,work2,work,old"},
        {R"({"since_hours":24})", "denied,login,cred,work2,work"},
        {R"({"since_hours":"0"})", ""},
        {R"({"limit":2})", "denied,login"},
        {R"({"limit":0})", "denied"},
        {R"({"limit":"3"})", "denied,login,cred"},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(ids(item.json), item.ids) << item.json;
    }
    // A relative folder is refused with an error, since an empty list would look like a folder
    // without activity.
    EXPECT_THROW(ActivityTools::auditList(hub(), args(R"({"folder":"src/app"})"), agent()), ServiceError);
}

TEST_F(ActivityToolsTest, LimitsAndMoreAreReported) {
    for (int i = 0; i < 600; ++i) {
        add(Hashing::uuid(), Caller::shim, "exec", "allowed");
    }
    struct Case {
        std::string json;
        long long count;
        bool more;
    };
    // The limit defaults to 50 and is held between 1 and 500, with fractions cut off, so 20.9
    // gives 20. `more` is true when matching entries were left out: asking for 600 returns 500 of
    // the 600 stored. A filter that matches nothing gives 0 and false.
    const std::vector<Case> cases = {
        {"{}", 50, true},
        {R"({"limit":10000})", 500, true},
        {R"({"limit":-4})", 1, true},
        {R"({"limit":20.9})", 20, true},
        {R"({"limit":600})", 500, true},
        {R"({"action":"exec","limit":500,"decision":"denied"})", 0, false},
    };
    for (const Case& item : cases) {
        const JSONValue value = ActivityTools::auditList(hub(), args(item.json), agent());
        EXPECT_EQ(value["count"]->intValue(), item.count) << item.json;
        EXPECT_EQ(value["more"]->boolValue(), item.more) << item.json;
        // `count` is the number of entries returned, not the number that matched.
        EXPECT_EQ(value["entries"]->arrayValue()->size(), static_cast<std::size_t>(item.count)) << item.json;
    }
}

} // namespace
} // namespace lirm
