// The Activity page's and the folder history's view models over the real hub: the
// history's selection and its "Show all", the page's filters, day groups (pinned clock,
// zone and locale), the waiting approvals with their secrets masked, Deny and Approve.
#include "App/Activity/ActivityPageModel.hpp"
#include "App/Activity/FolderHistoryModel.hpp"
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Requests/RequestTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lirm {
namespace {

using test::at;

class ActivityModelTest : public test::RequestHubTest {
protected:
    // The default time is the day before the hub's pinned clock, so such a run falls under
    // "Yesterday" in UTC. The shim as caller makes it one of the person's own runs.
    AuditEntry run(std::string id, std::string cwd, const char* time = "2025-12-31T10:00:00Z") {
        AuditEntry entry;
        entry.id = std::move(id);
        entry.time = at(time);
        entry.caller = Caller::shim;
        entry.action = "exec";
        entry.command = "fakecli deploy";
        entry.cwd = std::move(cwd);
        entry.accounts = {"fakecli/work"};
        entry.decision = "allowed";
        return entry;
    }

    void log(const std::vector<AuditEntry>& entries) {
        // Oldest first, so the model lists them newest first.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            store->appendAudit(*it);
        }
        // The entries go straight into the store, behind the model's back, so the model has to
        // read them again before any view can show them.
        hub().model().reload();
    }

    ApprovalRequest request(std::string id, std::optional<std::string> command) {
        ApprovalRequest made;
        made.id = std::move(id);
        made.title = "Approve this command?";
        made.reason = "fakecli/work asks before every run.";
        made.command = std::move(command);
        made.accounts = {"fakecli/work"};
        return made;
    }

    // Reads one role from all rows in order, so a test can compare a whole column with a single
    // list.
    static std::vector<std::string> column(const KeyedListModel& rows, const QString& role) {
        std::vector<std::string> out;
        for (int i = 0; i < rows.count(); ++i) {
            out.push_back(rows.get(i, role).toString().toStdString());
        }
        return out;
    }
};

// Five rows is the limit while collapsed, so the cases sit around it: five matches need no button,
// while six show five rows and "Show all 6".
TEST_F(ActivityModelTest, FolderHistoryShowsFiveThenEveryMatch) {
    struct Case {
        int matches;
        int collapsed;
        std::string button;
        int expanded;
    };
    const std::vector<Case> cases{
        {0, 0, "", 0}, {5, 5, "", 5}, {6, 5, "Show all 6", 6}, {120, 5, "Show all 120", 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.matches);
        std::vector<AuditEntry> entries;
        for (int i = 0; i < c.matches; ++i) {
            // Odd numbers run in a subfolder, which must count as a match too. The number of
            // matches is part of the id, so ids differ between cases.
            entries.push_back(run("m" + std::to_string(c.matches) + "-" + std::to_string(i),
                                  i % 2 ? project().string() + "/web" : project().string()));
        }
        // Never listed: a sibling whose name only starts the same, another action.
        entries.push_back(run("sibling-" + std::to_string(c.matches), project().string() + "2"));
        AuditEntry other = run("var-" + std::to_string(c.matches), project().string());
        other.action = "var.set";
        entries.push_back(other);
        // The cases share one store and one project folder, so rows from the case before would be
        // counted again. The table is emptied directly, and log() then makes the model read the
        // new rows.
        test::RawDatabase(home.path() / "lirm.sqlite").exec("DELETE FROM audit");
        log(entries);

        FolderHistoryModel history;
        history.setServices(&hub());
        // The "~" form of the same folder.
        history.setFolder(QString::fromStdString("~/src/project/"));
        // The count covers all matches while the rows hold only those shown: 120 matches give a
        // count of 120 and five rows.
        EXPECT_EQ(history.count(), c.matches);
        EXPECT_EQ(history.rows()->count(), c.collapsed);
        EXPECT_EQ(history.hasButton(), !c.button.empty());
        if (history.hasButton()) {
            EXPECT_EQ(history.buttonText().toStdString(), c.button);
        }
        // Called even where there is no button; with five matches or fewer the number of rows must
        // then stay the same.
        history.toggle();
        EXPECT_EQ(history.rows()->count(), c.expanded);
        if (c.matches > 5) {
            EXPECT_EQ(history.buttonText().toStdString(), "Show less");
        }
    }
}

TEST_F(ActivityModelTest, FolderHistoryFollowsNewRunsAndIgnoresTheGlobalBinding) {
    log({run("first", project().string())});
    FolderHistoryModel history;
    history.setServices(&hub());
    history.setFolder(QString::fromStdString(project().string()));
    ASSERT_EQ(history.rows()->count(), 1);
    // This goes to the model without a reload, and the folder is not set again, so the history has
    // to pick up the change by itself and put the new run on top.
    hub().model().noteAudit(run("second", project().string(), "2025-12-31T11:00:00Z"));
    EXPECT_EQ(column(*history.rows(), "entryId"), (std::vector<std::string>{"second", "first"}));

    // The global binding is no folder, so the runs listed before must go away and not linger from
    // the last choice.
    history.setFolder(QStringLiteral("global"));
    EXPECT_EQ(history.count(), 0);
}

TEST_F(ActivityModelTest, PageGroupsFiltersAndSaysWhyItIsEmpty) {
    ActivityPageModel page;
    page.setTimeZone(QStringLiteral("UTC"));
    page.setLocaleName(QStringLiteral("en_US"));
    page.setServices(&hub());
    EXPECT_EQ(page.emptyText().toStdString(), "Nothing yet.");

    // The hub's clock stands at 2026-01-01T00:00:00Z.
    AuditEntry agentRun = run("ai", project().string(), "2025-12-29T09:00:00Z");
    agentRun.caller = Caller::ai;
    agentRun.agent = "claude";
    log({run("today", project().string(), "2026-01-01T00:00:00Z"), run("yesterday", elsewhere().string()),
         agentRun});
    EXPECT_EQ(page.emptyText().toStdString(), "");
    EXPECT_EQ(column(*page.groups(), "dayTitle"),
              (std::vector<std::string>{"Today", "Yesterday", "Monday, December 29"}));
    // The first entry of the first day group, which is the run at midnight; in en_US that reads 12
    // AM.
    const QVariantMap first = page.groups()->get(0, "entries").toList().at(0).toMap();
    EXPECT_EQ(first.value("time").toString().toStdString(), "12:00\u202FAM");
    EXPECT_EQ(first.value("second").toString().toStdString(), "Ran · fakecli/work · project");

    page.setWho(QStringLiteral("ai"));
    EXPECT_TRUE(page.showsAgentMenu());
    EXPECT_EQ(page.agentOptions().size(), 2);
    EXPECT_EQ(column(*page.groups(), "dayTitle"), (std::vector<std::string>{"Monday, December 29"}));
    // No entry belongs to this agent, yet the text is "Nothing yet." because no search text is
    // set. "No matches." is for a search that finds nothing.
    page.setAgent(QStringLiteral("Codex"));
    EXPECT_EQ(page.emptyText().toStdString(), "Nothing yet.");
    // The agent chosen above is still set, but it counts only together with "ai", so the person's
    // own runs come back.
    page.setWho(QStringLiteral("me"));
    // The person's two runs have the same command and account, so it is the folder that tells them
    // apart, and case is ignored.
    page.setFilter(QStringLiteral("OTHER"));
    EXPECT_EQ(column(*page.groups(), "dayTitle"), (std::vector<std::string>{"Yesterday"}));
    page.setFilter(QStringLiteral("nothing like it"));
    EXPECT_EQ(page.emptyText().toStdString(), "No matches.");
}

TEST_F(ActivityModelTest, LoadReadsTheStoreAndKeepsTheListWhenItCannot) {
    // The hub is asked for before the row is stored, so its model has not seen the row. The page
    // stays empty until load() reads the store.
    hub();
    store->appendAudit(run("stored", project().string()));
    ActivityPageModel page;
    page.setServices(&hub());
    EXPECT_EQ(page.groups()->count(), 0);
    page.load();
    EXPECT_EQ(page.groups()->count(), 1);

    test::RawDatabase raw(home.path() / "lirm.sqlite");
    // With the table gone the next read fails, and the page must keep the row it already shows
    // instead of going blank.
    raw.exec("DROP TABLE audit");
    page.load();
    EXPECT_EQ(page.groups()->count(), 1);
}

TEST_F(ActivityModelTest, WaitingRequestsAreMaskedAndAnsweredInPlace) {
    ActivityPageModel page;
    page.setServices(&hub());
    // The token is part of the command, so the page's line must show *** in its place. The second
    // request has no command, and its line falls back to the reason.
    auto first = test::watch(hub().approvals().request(
        request("req-1", std::string("fakecli deploy --token ") + test::workToken), 300));
    auto second = test::watch(hub().approvals().request(request("req-2", std::nullopt), 300));
    // Requests reach the page through the event loop, so the test waits for both before it looks
    // at them.
    ASSERT_TRUE(test::spinUntil([&] { return page.pending()->count() == 2; }));
    EXPECT_EQ(column(*page.pending(), "requestId"), (std::vector<std::string>{"req-1", "req-2"}));
    EXPECT_EQ(
        column(*page.pending(), "line"),
        (std::vector<std::string>{"fakecli deploy --token ***", "fakecli/work asks before every run."}));

    // Answers only the request with this id: its watcher gets false, and the other one stays in
    // the list.
    page.deny(QStringLiteral("req-1"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first.all().front());
    EXPECT_EQ(column(*page.pending(), "requestId"), (std::vector<std::string>{"req-2"}));

    // A failed owner check leaves the request waiting.
    ApprovalRequest guarded = request("req-3", std::string("fakecli rm"));
    // This flag makes approval depend on the owner check, which the test can switch between
    // refusing and granting.
    guarded.biometric = true;
    auto third = test::watch(hub().approvals().request(guarded, 300));
    ASSERT_TRUE(test::spinUntil([&] { return page.pending()->count() == 2; }));
    ownerAuth->setGrants(false);
    page.approve(QStringLiteral("req-3"));
    // Lets the refused check deliver its answer. Without this turn of the event loop an empty
    // result could just mean that the answer had not arrived yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(third.empty());
    EXPECT_EQ(page.pending()->count(), 2);
    ownerAuth->setGrants(true);
    page.approve(QStringLiteral("req-3"));
    // The granted check also answers later, so the result is waited for before it is read.
    ASSERT_TRUE(test::spinUntil([&] { return !third.empty(); }));
    EXPECT_TRUE(third.all().front());
    EXPECT_EQ(column(*page.pending(), "requestId"), (std::vector<std::string>{"req-2"}));
    page.deny(QStringLiteral("req-2"));
    EXPECT_EQ(page.pending()->count(), 0);
}

} // namespace
} // namespace lirm
