/*
 * Exercises the application model that sits between the store and the views: what a reload copies,
 * what it repairs and where it stops, how audit entries noted one at a time keep the shown log and
 * the last-run answers in step, and which setters announce a change. Tests usually write rows
 * through the store first and then call reload, since the model doesn't notice such writes by
 * itself. Tests that damage the database, or need several starting states, build their own store
 * and model for each case. Signals are counted by a small helper that must be connected before the
 * change it counts.
 */
#include "App/Model/AppModel.hpp"

#include "LirmCore/Store/StoreTestSupport.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace lirm {
namespace {

using test::at;
using test::makeAccount;
using test::makeEntry;
using test::makeVarSet;
using test::RawDatabase;

// Every platform gets the same date, so the order of a platform list in these tests can't come
// from it.
Platform makePlatform(std::string id, std::string displayName, std::vector<std::string> binaries) {
    return Platform{PlatformManifest(std::move(id), std::move(displayName), std::move(binaries)), true,
                    at("2025-03-01T12:00:00Z")};
}

// Just the id, the account and the creation time vary; they are what the ordering and grouping
// checks look at.
Credential makeCredential(std::string id, std::string accountId, const char* createdAt) {
    return Credential{std::move(id),      std::move(accountId), "full",        "token",
                      "0123456789abcdef", std::nullopt,         at(createdAt), std::nullopt};
}

// Reduces records to their ids, so a comparison shows order and membership at once.
template <class T> std::vector<std::string> ids(const std::vector<T>& records) {
    std::vector<std::string> out;
    for (const T& record : records) {
        // Decided at compile time for each record type: a Platform has an id() method, the others
        // have an `id` field.
        if constexpr (requires { record.id(); }) {
            out.push_back(record.id());
        } else {
            out.push_back(record.id);
        }
    }
    return out;
}

// Counts the emissions of one change signal.
template <class Signal> std::shared_ptr<int> counter(AppModel& model, Signal signal) {
    // Shared with the connected lambda, which may outlive this function and keeps its own copy. A
    // lambda connected without a context object is called directly, so the count is up to date as
    // soon as the setter returns.
    auto count = std::make_shared<int>(0);
    QObject::connect(&model, signal, [count] { ++*count; });
    return count;
}

class AppModelTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return dir / "lirm.sqlite"; }

    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the store opens its file, and the store must be gone before the directory is.
    test::TempDir dir;
    std::shared_ptr<Store> store = std::make_shared<Store>(Store::init(file().string()));
    AppModel model{store, std::make_shared<MemoryVault>()};
};

TEST_F(AppModelTest, ReloadReadsEveryListInTheStoresOrder) {
    // The rows are saved out of order on purpose, so that a list in insertion order would fail.
    // For example, gh is saved before aws but expected after it, and c2 before c1.
    store->savePlatform(makePlatform("gh", "GitHub", {"gh"}));
    store->savePlatform(makePlatform("aws", "AWS", {"aws"}));
    store->saveAccount(makeAccount("a-work", "gh", "work", at("2025-03-02T00:00:00Z")));
    store->saveAccount(makeAccount("a-home", "gh", "home", at("2025-03-01T00:00:00Z")));
    store->saveAccount(makeAccount("a-prod", "aws", "prod", at("2025-03-03T00:00:00Z")));
    store->saveCredential(makeCredential("c2", "a-work", "2025-03-05T00:00:00Z"));
    store->saveCredential(makeCredential("c1", "a-home", "2025-03-04T00:00:00Z"));
    store->saveCredential(makeCredential("c3", "a-work", "2025-03-06T00:00:00Z"));
    store->saveVarSet(makeVarSet("v2", "staging"));
    store->saveVarSet(makeVarSet("v1", "Common"));
    store->addFolder("/work/b");
    store->addFolder("/work/a");
    const FolderConfig global(true, {{"gh", "work"}}, {"Common"}, {}, std::nullopt);
    store->saveGlobalBinding(global);
    store->appendAudit(makeEntry("e1", at("2025-03-01T00:00:00Z")));
    store->appendAudit(makeEntry("e2", at("2025-03-02T00:00:00Z")));

    EXPECT_TRUE(model.platforms().empty()) << "construction loads nothing";
    // Connected after construction and before the first reload, so each counter sees exactly what
    // the two reloads announce.
    const auto platformsChanged = counter(model, &AppModel::platformsChanged);
    const auto accountsChanged = counter(model, &AppModel::accountsChanged);
    const auto auditChanged = counter(model, &AppModel::auditChanged);
    model.reload();

    EXPECT_EQ(ids(model.platforms()), (std::vector<std::string>{"aws", "gh"}));
    // Grouped by platform first, aws before gh, then by creation time: a-home is from 1 March and
    // a-work from 2 March, while a-prod leads although it is the newest.
    EXPECT_EQ(ids(model.accounts()), (std::vector<std::string>{"a-prod", "a-home", "a-work"}));
    EXPECT_EQ(ids(model.credentials()), (std::vector<std::string>{"c1", "c2", "c3"}));
    // "Common" comes before "staging", although it was saved last and its id isn't what decides
    // here.
    EXPECT_EQ(ids(model.varsets()), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(model.folders(), (std::vector<std::string>{"/work/a", "/work/b"}));
    EXPECT_EQ(model.globalBinding(), global);
    // The log runs newest first, the opposite of the accounts and credentials.
    EXPECT_EQ(ids(model.audit()), (std::vector<std::string>{"e2", "e1"}));
    // Nothing was selected, so the reload picked the first platform of the list.
    EXPECT_EQ(model.selectedPlatform(), "aws");
    EXPECT_FALSE(model.banner());

    EXPECT_EQ(ids(model.accounts("gh")), (std::vector<std::string>{"a-home", "a-work"}));
    EXPECT_EQ(ids(model.credentials(*model.account("a-work"))), (std::vector<std::string>{"c2", "c3"}));
    EXPECT_FALSE(model.account("missing"));

    // A second reload of the same rows announces nothing.
    model.reload();
    // Still 1 after two reloads: the signal depends on the values differing, not on the read
    // having taken place.
    EXPECT_EQ(*platformsChanged, 1);
    EXPECT_EQ(*accountsChanged, 1);
    EXPECT_EQ(*auditChanged, 1);
}

// Each read is assigned before the next runs; the first failure stops the
// reload, leaves the later fields as they were and skips the selection repair.
TEST_F(AppModelTest, ReloadStopsAtTheFirstFailingRead) {
    struct Case {
        const char* table;
        bool credentialsNew; // read before the broken table
        bool varsetsNew;
        bool auditNew;
    };
    // The three tables stand for an early, a middle and a late read. With "account" broken, the
    // platforms are already new but credentials, variable sets and audit stay empty; with "audit"
    // broken, just the audit is missing.
    for (const Case& c : {Case{"account", false, false, false}, Case{"varset", true, false, false},
                          Case{"audit", true, true, false}}) {
        SCOPED_TRACE(c.table);
        // Each case drops a table for good, so it needs a database of its own.
        test::TempDir here;
        const auto path = here / "lirm.sqlite";
        auto own = std::make_shared<Store>(Store::init(path.string()));
        AppModel subject(own, std::make_shared<MemoryVault>());
        own->savePlatform(makePlatform("gh", "GitHub", {"gh"}));
        own->saveAccount(makeAccount("a1", "gh", "work", at("2025-03-01T00:00:00Z")));
        subject.reload();
        // Set after the first reload, which would have replaced it. If the failing reload ran its
        // repair, "gone" would turn into "aws".
        subject.setSelectedPlatform("gone");

        // The second batch has to be saved while all the tables still exist. It is what tells a
        // field that was read again from one that kept its old value.
        own->savePlatform(makePlatform("aws", "AWS", {"aws"}));
        own->saveAccount(makeAccount("a2", "aws", "prod", at("2025-03-02T00:00:00Z")));
        own->saveCredential(makeCredential("c1", "a2", "2025-03-02T00:00:00Z"));
        own->saveVarSet(makeVarSet("v1", "Common"));
        own->appendAudit(makeEntry("e1", at("2025-03-02T00:00:00Z")));
        // A second connection to the same file, closed at the end of the statement, so the model's
        // own store meets the missing table on its next read.
        RawDatabase(path).exec(std::string("DROP TABLE ") + c.table);
        std::string expected;
        // The broken table is read directly to get the store's own error text, so the test doesn't
        // have to spell out a database message.
        try {
            if (std::string(c.table) == "account") {
                own->accounts();
            } else if (std::string(c.table) == "varset") {
                own->varsets();
            } else {
                own->audit(1);
            }
        } catch (const std::exception& error) {
            expected = error.what();
        }
        // An empty text would mean that the read succeeded and the case tests nothing.
        ASSERT_FALSE(expected.empty());

        subject.reload();
        EXPECT_EQ(subject.banner(), expected);
        EXPECT_EQ(ids(subject.platforms()), (std::vector<std::string>{"aws", "gh"}));
        // a1 alone is the old list, kept because its read failed. In the other cases the new list
        // puts a2 (aws) before a1 (gh).
        if (std::string(c.table) == "account") {
            EXPECT_EQ(ids(subject.accounts()), std::vector<std::string>{"a1"});
        } else {
            EXPECT_EQ(ids(subject.accounts()), (std::vector<std::string>{"a2", "a1"}));
        }
        EXPECT_EQ(subject.credentials().size(), c.credentialsNew ? 1u : 0u);
        EXPECT_EQ(subject.varsets().size(), c.varsetsNew ? 1u : 0u);
        EXPECT_EQ(subject.audit().size(), c.auditNew ? 1u : 0u);
        EXPECT_EQ(subject.selectedPlatform(), "gone");
    }
}

TEST_F(AppModelTest, ASuccessfulReloadKeepsTheBanner) {
    // A banner set before the reload, such as one about opening the database, must not vanish just
    // because the reading went well.
    model.setBanner("Could not open the database: x. Using a temporary store.");
    model.reload();
    EXPECT_EQ(model.banner(), "Could not open the database: x. Using a temporary store.");
}

TEST_F(AppModelTest, OnlyTheDatabaseBannerMarksTheStoreTemporaryAndTheMarkStays) {
    // The start alone, and on the next line the ending alone: neither is enough to mark the store
    // as temporary.
    model.setBanner("Could not open the database");
    model.setBanner("Server failed: Using a temporary store.");
    EXPECT_FALSE(model.storeIsTemporary());

    model.setBanner("Could not open the database: disk full. Using a temporary store.");
    EXPECT_TRUE(model.storeIsTemporary());
    // Clearing or replacing the message doesn't change which store is in use, so the mark has to
    // outlast it.
    model.setBanner(std::nullopt);
    model.setBanner("Server failed: address in use");
    EXPECT_TRUE(model.storeIsTemporary());
}

TEST_F(AppModelTest, ReloadRepairsOnlyASelectionThatFindsNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> selected;
        bool withPlatforms;
        std::optional<std::string> expected;
    };
    // A selection counts as valid when the platform lookup finds something, even through an
    // executable. It is then kept as written: "gh" is not rewritten to "github".
    const Case cases[] = {
        {"no platforms", "gh", false, std::nullopt},
        {"nothing selected", std::nullopt, true, "aws"},
        {"removed platform", "fly", true, "aws"},
        {"display name of a platform", "github", true, "github"},
        {"executable of a platform", "gh", true, "gh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto own = std::make_shared<Store>(Store::inMemory());
        if (c.withPlatforms) {
            // Saved before aws but listed after it, so a repaired selection is "aws", the first in
            // the list and not the first saved.
            own->savePlatform(makePlatform("github", "GitHub", {"gh"}));
            own->savePlatform(makePlatform("aws", "AWS", {"aws"}));
        }
        AppModel subject(own, std::make_shared<MemoryVault>());
        subject.setSelectedPlatform(c.selected);
        subject.reload();
        EXPECT_EQ(subject.selectedPlatform(), c.expected);
    }
}

TEST_F(AppModelTest, NoteAuditReplacesInPlaceOrPushesTheOldestOut) {
    // All the entries carry the same time, so their order can come only from the order in which
    // they are noted.
    for (int i = 0; i < 300; ++i) {
        model.noteAudit(makeEntry("e" + std::to_string(i), at("2025-03-01T00:00:00Z")));
    }
    ASSERT_EQ(model.audit().size(), 300u);
    EXPECT_EQ(model.audit().front().id, "e299");
    EXPECT_EQ(model.audit().back().id, "e0");

    // The log holds 300 entries, so number 301 goes in front and e0 falls off the end.
    model.noteAudit(makeEntry("e300", at("2025-03-01T00:00:00Z")));
    ASSERT_EQ(model.audit().size(), 300u);
    EXPECT_EQ(model.audit().front().id, "e300");
    EXPECT_EQ(model.audit().back().id, "e1");

    // An exec entry whose exit code arrives later keeps its place.
    AuditEntry finished = model.audit()[5];
    finished.exitCode = 3;
    // Position 5 holds e295. Its id is already in the log, so the entry is replaced there: nothing
    // moves to the front and nothing is pushed out.
    model.noteAudit(finished);
    ASSERT_EQ(model.audit().size(), 300u);
    EXPECT_EQ(model.audit()[5].id, finished.id);
    EXPECT_EQ(model.audit()[5].exitCode, 3);
    EXPECT_EQ(model.audit().front().id, "e300");

    // Connected just now, so that the earlier, real changes aren't counted.
    const auto changed = counter(model, &AppModel::auditChanged);
    model.noteAudit(finished);
    EXPECT_EQ(*changed, 0) << "the same entry again changes nothing";
}

// The plain reading of the shown log: the first run (newest first) that names the account.
std::optional<Date> firstRunNaming(const AppModel& model, const std::string& ref) {
    for (const AuditEntry& entry : model.audit()) {
        // Logins, tokens and denied calls also name accounts but are not runs.
        if ((entry.action == "exec" || entry.action == "run") &&
            std::find(entry.accounts.begin(), entry.accounts.end(), ref) != entry.accounts.end()) {
            return entry.time;
        }
    }
    return std::nullopt;
}

AuditEntry entryOf(std::string id, const char* time, std::string action, std::vector<std::string> accounts) {
    AuditEntry entry = makeEntry(std::move(id), at(time), std::move(action));
    entry.accounts = std::move(accounts);
    return entry;
}

// After each step, every account's lastRun is compared with a plain search of the whole shown log.
// An answer that isn't updated on an insert, a replacement, a push-out or a reload shows up at the
// step that broke it.
TEST_F(AppModelTest, LastRunFollowsTheShownLogThroughEveryChange) {
    // These two rows stay out of sight until the reload step, where s1 gives aws/prod a last run
    // again.
    store->appendAudit(entryOf("s1", "2025-02-01T08:00:00Z", "exec", {"aws/prod"}));
    store->appendAudit(entryOf("s2", "2025-02-02T08:00:00Z", "login", {"gh/work"}));

    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // Runs on across the calls, so that each id is new. A repeated id would replace an entry in
    // place and push nothing out.
    int filled = 0;
    // Fills the log with logins, which take up room without becoming anyone's last run.
    const auto fillWithLogins = [&](int count) {
        for (int i = 0; i < count; ++i) {
            model.noteAudit(
                entryOf("fill" + std::to_string(filled++), "2025-03-09T00:00:00Z", "login", {"gh/work"}));
        }
    };
    // Each step works on the log the previous ones left, so their order matters. Before the first
    // fill there are 8 entries: 296 more make 304 and push out a1 to a4, with gh/personal's only
    // run, a2. The next two push out a5 and b1, gh/work's last run, and the two after that b2 and
    // c1.
    const std::vector<Step> steps{
        {"nothing shown yet", [] {}},
        {"a log of runs, logins and tokens",
         [this] {
             model.setAudit({
                 entryOf("a5", "2025-03-05T10:00:00Z", "login", {"gh/work"}),
                 entryOf("a4", "2025-03-04T10:00:00Z", "exec", {"gh/work", "aws/prod"}),
                 entryOf("a3", "2025-03-03T10:00:00Z", "token", {"gh/personal"}),
                 entryOf("a2", "2025-03-02T10:00:00Z", "run", {"gh/personal"}),
                 entryOf("a1", "2025-03-01T10:00:00Z", "exec", {"gh/work"}),
             });
         }},
        {"a new run in front",
         [this] { model.noteAudit(entryOf("b1", "2025-03-06T10:00:00Z", "run", {"gh/personal"})); }},
        {"a new login in front",
         [this] { model.noteAudit(entryOf("b2", "2025-03-07T10:00:00Z", "login", {"gh/personal"})); }},
        {"an exit code arrives",
         [this] {
             AuditEntry finished = *model.auditEntry("a4");
             finished.exitCode = 1;
             model.noteAudit(finished);
         }},
        {"a run becomes something else in place",
         [this] {
             // gh/work falls back from a4 (4 March) to a1 (1 March), and aws/prod has no run left.
             model.noteAudit(entryOf("a4", "2025-03-04T10:00:00Z", "denied", {"gh/work", "aws/prod"}));
         }},
        {"a run in place names other accounts",
         [this] { model.noteAudit(entryOf("b1", "2025-03-06T10:00:00Z", "run", {"gh/work"})); }},
        {"a run in place moves in time",
         [this] { model.noteAudit(entryOf("a1", "2025-03-08T10:00:00Z", "exec", {"gh/work"})); }},
        {"a run naming one account twice",
         [this] {
             // The account is listed twice in one entry. It must still get this run as its last
             // one, and lose it completely once the entry is pushed out.
             model.noteAudit(entryOf("c1", "2025-03-08T11:00:00Z", "exec", {"gh/ops", "gh/ops"}));
         }},
        {"older runs pushed out, one account's only run among them", [&] { fillWithLogins(296); }},
        {"the newer runs pushed out", [&] { fillWithLogins(2); }},
        {"the run naming one account twice pushed out", [&] { fillWithLogins(2); }},
        {"read again from the store", [this] { model.reload(); }},
        {"a run after the reload",
         [this] { model.noteAudit(entryOf("d1", "2025-03-10T10:00:00Z", "exec", {"gh/work"})); }},
        {"the log emptied", [this] { model.setAudit({}); }},
    };
    // The first matching entry of the list counts, not the latest time: when a1 moves to 8 March
    // it still lies behind b1, so gh/work keeps b1's 6 March. "gh/never" appears in no entry and
    // must stay empty throughout.
    const std::vector<std::string> refs{"gh/work", "gh/personal", "aws/prod", "gh/ops", "gh/never"};
    std::set<std::string> everUsed;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        for (const std::string& ref : refs) {
            const std::optional<Date> expected = firstRunNaming(model, ref);
            EXPECT_EQ(model.lastRun(ref), expected) << ref;
            if (expected) {
                // Guards against a test that passes because both sides were empty at every step.
                everUsed.insert(ref);
            }
        }
    }
    // Every account but the one never run had a last run at some step.
    EXPECT_EQ(everUsed, (std::set<std::string>{"gh/work", "gh/personal", "aws/prod", "gh/ops"}));
}

TEST_F(AppModelTest, PlatformAndManifestLookups) {
    // Listed in this order (by display name): "A Hub" before "B GitHub".
    store->savePlatform(makePlatform("hub", "A Hub", {"gh", "hub"}));
    // "gh" is this platform's id and also an executable of "hub", which is listed earlier, so the
    // two kinds of lookup below give different answers for it.
    store->savePlatform(makePlatform("gh", "B GitHub", {"gh"}));
    store->savePlatform(makePlatform("google-cloud", "Google Cloud SDK", {"gcloud"}));
    model.reload();

    struct Case {
        const char* text;
        std::optional<std::string> platform;
    };
    // An id is tried before the other ways to match. Names are compared without regard to case,
    // but executables are not, so "Gcloud" finds nothing while "gcloud" does.
    const Case cases[] = {
        {"gh", "gh"},                     // an exact id wins over an earlier platform's binary
        {"b github", "gh"},               // display name in other letter case
        {"Google Cloud", "google-cloud"}, // its slug is an id
        {"gcloud", "google-cloud"},       // an executable
        {"hub", "hub"},
        {"Gcloud", std::nullopt}, // executables match exactly
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto found = model.platform(c.text);
        EXPECT_EQ(found ? std::optional<std::string>(found->id()) : std::nullopt, c.platform);
    }

    // By executable only: the first platform listing it, from a full path or a bare name.
    EXPECT_EQ(model.manifest("/usr/local/bin/gh")->name, "hub");
    EXPECT_EQ(model.manifest("gcloud")->name, "google-cloud");
    EXPECT_EQ(model.manifest("/opt/google/gcloud")->name, "google-cloud");
    EXPECT_FALSE(model.manifest("/usr/bin/git"));

    // Keyed by platform id, so no manifest hides another although two of them list the executable
    // gh.
    const auto manifests = model.manifests();
    EXPECT_EQ(manifests.size(), 3u);
    EXPECT_EQ(manifests.at("google-cloud").displayName, "Google Cloud SDK");
}

TEST_F(AppModelTest, EqualValuesNotifyNobody) {
    const auto routeChanged = counter(model, &AppModel::routeChanged);
    const auto bannerChanged = counter(model, &AppModel::bannerChanged);
    const auto terminalsChanged = counter(model, &AppModel::showTerminalsChanged);

    // A new model already shows the accounts route, so this call is silent. Of the next three, the
    // repeated one is silent too, which leaves 2.
    model.setRoute(Route::accounts()); // already shown
    model.setRoute(Route::platform("gh"));
    model.setRoute(Route::platform("gh"));
    model.setRoute(Route::platform("aws"));
    EXPECT_EQ(*routeChanged, 2);
    EXPECT_EQ(model.route(), Route::platform("aws"));

    model.setBanner("Server failed: x");
    model.setBanner("Server failed: x");
    model.setBanner(std::nullopt);
    // Setting the text and clearing it count; the repeated text doesn't.
    EXPECT_EQ(*bannerChanged, 2);

    // False is already the starting value.
    model.setShowTerminals(false);
    EXPECT_EQ(*terminalsChanged, 0);
}

TEST(Route, PayloadCountsOnlyForTheCasesThatHaveOne) {
    EXPECT_EQ(Route(), Route::accounts());
    EXPECT_NE(Route::accounts(), Route::home());
    EXPECT_NE(Route::varset("a"), Route::varset("b"));
    // The payload is the same, but the case differs, so the routes do too.
    EXPECT_NE(Route::varset("a"), Route::folder("a"));
    // Equal routes must hash alike, or a hashed container would lose them.
    EXPECT_EQ(std::hash<Route>{}(Route::folder("/x")), std::hash<Route>{}(Route::folder("/x")));
}

TEST(SidebarItem, TextsRoundTripExactly) {
    // Walks the full list of items, so one whose text doesn't convert back fails here.
    for (SidebarItem item : allSidebarItems) {
        EXPECT_EQ(sidebarItemFromString(toString(item)), item);
    }
    EXPECT_EQ(toString(SidebarItem::envScan), "envScan");
    // The text is matched exactly, including its letter case. "folder" names a kind of route but
    // no sidebar item.
    EXPECT_FALSE(sidebarItemFromString("EnvScan"));
    EXPECT_FALSE(sidebarItemFromString("folder"));
}

} // namespace
} // namespace lirm
