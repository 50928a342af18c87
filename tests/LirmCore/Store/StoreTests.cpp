/*
 * Exercises the store through its own calls and, where the stored form matters, through a second
 * raw SQLite connection to the same file. The fixture is built anew for each test and gives it one
 * database path; tests that need no file use in-memory stores. The tests move from opening and
 * migrating, over records, folders, bindings and settings, to the activity log with its direct and
 * queued writes. A test that proves something reached the file ends the first store's block before
 * it opens the next one, because leaving the block is what closes the store.
 */
#include "LirmCore/Store/Store.hpp"

#include "StoreTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace lirm;
using namespace lirm::test;

namespace {

class StoreFile : public ::testing::Test {
protected:
    // Has to stay above path: members are initialized in the order they are declared, and path is
    // built from home.path().
    IsolatedHome home;
    std::filesystem::path path = home.path() / "lirm.sqlite";
    std::string file() const { return path.string(); }
};

// Gives the table names as one comma-separated string in name order, the form of allTables. The
// list includes SQLite's own sqlite_sequence, which exists because audit uses AUTOINCREMENT.
std::string tables(const std::filesystem::path& path) {
    RawDatabase raw(path);
    return raw.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
}

// Ordering by rowid gives the order in which the identifiers were inserted, so the string shows
// the sequence in which migrations were recorded and not just which ones exist.
std::string migrations(const std::filesystem::path& path) {
    RawDatabase raw(path);
    return raw.column("SELECT identifier FROM lirm_migrations ORDER BY rowid");
}

// Keeps only the permission bits: a regular file's 0100600 becomes 0600. A file that cannot be
// examined gives 0, so a comparison with 0600 fails with a readable value instead of an exception.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Takes records that offer id() as a method as well as those with a plain id field; the requires
// test picks the branch at compile time. The order of the items is kept, so comparing the result
// also checks sorting.
template <class T> std::vector<std::string> ids(const std::vector<T>& items) {
    std::vector<std::string> out;
    for (const T& item : items) {
        if constexpr (requires { item.id(); }) {
            out.push_back(item.id());
        } else {
            out.push_back(item.id);
        }
    }
    return out;
}

// The umask belongs to the whole process, so it is put back in the destructor, which also runs
// when an ASSERT leaves the test early.
class UmaskGuard {
public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Must stay in name order, since it is compared as text with what tables() returns. A migration
// that adds a table has to be reflected here.
const std::string allTables =
    "account,audit,credential,folder,folder_binding,lirm_migrations,platform,setting,sqlite_sequence,varset";

} // namespace

// --- opening and migrations ---------------------------------------------------------

TEST_F(StoreFile, NewFileGetsEveryTableAndReopeningKeepsRows) {
    {
        // The block closes this store before the file is looked at and opened again, so the rows
        // found later come from disk.
        Store store = Store::init(file());
        store.saveVarSet(makeVarSet("s1", "shared"));
        store.appendAudit(makeEntry("e1", at("2025-03-01T12:00:00Z")));
    }
    EXPECT_EQ(tables(path), allTables);
    EXPECT_EQ(migrations(path), "v1,v2-folder-binding");

    // A second open would fail on "table already exists" if it ran a migration again.
    Store store = Store::init(file());
    EXPECT_EQ(ids(store.varsets()), std::vector<std::string>{"s1"});
    EXPECT_TRUE(store.auditEntry("e1"));
    EXPECT_EQ(migrations(path), "v1,v2-folder-binding");
}

TEST_F(StoreFile, FileWithOnlyTheFirstMigrationGetsFolderBindings) {
    {
        RawDatabase raw(path);
        // Builds by hand what the first migration leaves behind. These four tables share one
        // shape, an id and its JSON; the others have columns of their own.
        for (const char* table : {"platform", "account", "credential", "varset"}) {
            raw.exec("CREATE TABLE " + std::string(table) +
                     " (id TEXT PRIMARY KEY NOT NULL, json TEXT NOT NULL)");
        }
        raw.exec("CREATE TABLE folder (path TEXT PRIMARY KEY NOT NULL, added REAL NOT NULL)");
        raw.exec("CREATE TABLE setting (key TEXT PRIMARY KEY NOT NULL, json TEXT NOT NULL)");
        raw.exec("CREATE TABLE audit (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
                 "time REAL NOT NULL, json TEXT NOT NULL)");
        raw.exec("CREATE TABLE lirm_migrations (identifier TEXT PRIMARY KEY NOT NULL)");
        // Marks the first step as done, so that opening runs only the second. Without this row the
        // first step would run too and meet tables that already exist.
        raw.exec("INSERT INTO lirm_migrations (identifier) VALUES ('v1')");
        raw.exec("INSERT INTO folder (path, added) VALUES ('/src/app', 1700000000.5)");
        raw.exec("INSERT INTO varset (id, json) VALUES ('s1', '" +
                 JSONCoding::encodeString(makeVarSet("s1", "old")) + "')");
    }
    Store store = Store::init(file());
    EXPECT_EQ(tables(path), allTables);
    EXPECT_EQ(migrations(path), "v1,v2-folder-binding");
    // The rows from before the update must still be there: adding the binding table may not
    // recreate or empty the older ones.
    EXPECT_EQ(store.folders(), std::vector<std::string>{"/src/app"});
    EXPECT_EQ(ids(store.varsets()), std::vector<std::string>{"s1"});
    // A save and a read show that the new table has the columns the store uses, which its name in
    // the list alone would not.
    store.saveFolderBinding("/src/app", FolderConfig::empty());
    EXPECT_EQ(store.folderBindings().size(), 1u);
}

TEST_F(StoreFile, FileAndCompanionsArePrivate) {
    // With mask 022 a file created as 0666 comes out as 0644. A result of 0600 therefore has to
    // come from the store and not from a strict mask in the environment of the test run.
    const UmaskGuard umask(022);
    struct Case {
        const char* name;
        bool existsBefore;
    };
    // One file is created by the store, the other exists already with mode 0644 and has to be
    // narrowed on opening.
    for (const Case& c : {Case{"fresh.sqlite", false}, Case{"wide.sqlite", true}}) {
        const auto db = home.path() / c.name;
        if (c.existsBefore) {
            // The temporary connection closes at the end of this statement, before the mode is
            // changed and the store opens the file.
            RawDatabase(db).exec("CREATE TABLE unrelated (x)");
            std::filesystem::permissions(db, std::filesystem::perms(0644));
        }
        Store store = Store::init(db.string());
        store.appendAudit(makeEntry("e1", at("2025-03-01T12:00:00Z")));
        EXPECT_EQ(modeOf(db), 0600u) << c.name;
        // Write-ahead logging keeps both companions while the store is open; there is
        // no -journal, and its absence is no error.
        for (const char* suffix : {"-wal", "-shm"}) {
            EXPECT_TRUE(std::filesystem::exists(db.string() + suffix)) << c.name << suffix;
            EXPECT_EQ(modeOf(db.string() + suffix), 0600u) << c.name << suffix;
        }
        EXPECT_FALSE(std::filesystem::exists(db.string() + "-journal"));
    }
}

TEST_F(StoreFile, FileThatIsNoStoreIsReportedAndLeftUntouched) {
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    // The length is given because the sixteenth byte is a zero, which belongs to the header. Built
    // from the bare literal, the string would end after fifteen bytes.
    const std::string magic("SQLite format 3\0", 16);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* says;
    };
    // The first two cases lack the SQLite header, the third has it but nothing usable after it,
    // and the last is a valid database in which the first migration cannot succeed. The third only
    // has to name the file in its message, so it does not depend on the exact wording.
    const std::vector<Case> cases = {
        {"random bytes", [&](const auto& p) { writeFile(p, noise); }, "not a SQLite database"},
        {"short text", [](const auto& p) { writeFile(p, "hello\n"); }, "not a SQLite database"},
        {"header then noise", [&](const auto& p) { writeFile(p, magic + noise); }, "lirm.sqlite"},
        {"table of the wrong shape",
         [](const auto& p) {
             // The account table already exists, so step v1 fails partway into a database that can
             // be written. Whatever the step did before that has to be rolled back for the byte
             // comparison below to hold.
             RawDatabase raw(p);
             raw.exec("CREATE TABLE account (id INTEGER, name TEXT)");
             raw.exec("INSERT INTO account VALUES (1, 'work')");
         },
         "lirm.sqlite could not be updated (step \"v1\")"},
    };
    for (const Case& c : cases) {
        // Clears the file of the previous case. In the first round there is none, which remove
        // reports by its return value and not as an error.
        std::filesystem::remove(path);
        c.make(path);
        // Wide on purpose: a store that narrowed the mode before it knew the file was its own
        // would show in the check for 0644 below.
        std::filesystem::permissions(path, std::filesystem::perms(0644));
        // An old time, so any write would show in the modification time.
        const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        // Comes after the file is written and before the store sees it, since writing would set
        // the time anew. The array holds the access time first, then the modification time.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
        const std::string before = readFile(path);

        try {
            // Only a DatabaseError is caught. If the call returns, the next line reports it; an
            // exception of another type leaves the test, and the framework reports that as a
            // failure.
            Store::init(file());
            ADD_FAILURE() << c.name << ": opened";
        } catch (const DatabaseError& error) {
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
                << c.name << ": " << error.what();
        }

        EXPECT_EQ(readFile(path), before) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mtim.tv_sec, 1000000000) << c.name;
        EXPECT_EQ(info.st_mode & 07777, 0644u) << c.name;
        // No companion may stay behind either, not even from the migration that was begun and
        // given up in the last case.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            EXPECT_FALSE(std::filesystem::exists(file() + suffix)) << c.name << suffix;
        }
    }
}

TEST_F(StoreFile, FolderInsteadOfFileIsReported) {
    std::filesystem::create_directory(path);
    // The failure must be the store's own error type, as for a damaged file, and the folder must
    // still be there afterwards.
    EXPECT_THROW(Store::init(file()), DatabaseError);
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

// Each in-memory store has a database of its own. If they shared one, tests using them could see
// each other's rows.
TEST(Store, InMemoryStoresAreSeparate) {
    Store first = Store::inMemory();
    Store second = Store::inMemory();
    first.saveVarSet(makeVarSet("s1", "one"));
    first.addFolder("/a");
    EXPECT_EQ(first.varsets().size(), 1u);
    EXPECT_TRUE(second.varsets().empty());
    EXPECT_TRUE(second.folders().empty());
}

// --- records ------------------------------------------------------------------------

TEST_F(StoreFile, SavingAnExistingIdReplacesTheRow) {
    Store store = Store::init(file());
    store.saveAccount(makeAccount("a1", "gh", "work", at("2025-03-01T12:00:00Z")));
    store.saveAccount(makeAccount("a1", "gh", "personal", at("2025-03-01T12:00:00Z")));
    const auto accounts = store.accounts();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0].name, "personal");
    // Counts in the table itself, so an old row that was merely hidden when loading would be
    // noticed.
    EXPECT_EQ(RawDatabase(path).column("SELECT count(*) FROM account"), "1");
}

TEST_F(StoreFile, ListsSortAndBreakTiesById) {
    {
        Store store = Store::init(file());
        // Saved so that row order alone would give the wrong answer.
        store.saveAccount(makeAccount("c", "gh", "later", at("2025-03-04T00:00:00Z")));
        store.saveAccount(makeAccount("b", "gh", "tie-b", at("2025-03-03T00:00:00Z")));
        store.saveAccount(makeAccount("z", "aws", "prod", at("2025-03-09T00:00:00Z")));
        store.saveAccount(makeAccount("a", "gh", "tie-a", at("2025-03-03T00:00:00Z")));

        store.saveCredential(makeCredential("y", at("2025-03-02T00:00:00Z")));
        store.saveCredential(makeCredential("x", at("2025-03-02T00:00:00Z")));
        store.saveCredential(makeCredential("w", at("2025-03-01T00:00:00Z")));

        store.saveVarSet(makeVarSet("3", "gamma"));
        store.saveVarSet(makeVarSet("2", "Alpha"));
        store.saveVarSet(makeVarSet("1", "beta"));
        store.saveVarSet(makeVarSet("0", "alpha"));

        store.savePlatform(makePlatform("gamma", "gamma"));
        store.savePlatform(makePlatform("b2", "beta"));
        store.savePlatform(makePlatform("b1", "Beta"));
        store.savePlatform(makePlatform("alpha", "Alpha"));
    }
    // Reopened: the order is the same for every load.
    Store store = Store::init(file());
    // Accounts go by platform first, so z of aws leads although its date is the latest. Within gh
    // the date decides, and a and b, both of 3 March, fall back to the id.
    EXPECT_EQ(ids(store.accounts()), (std::vector<std::string>{"z", "a", "b", "c"}));
    EXPECT_EQ(ids(store.credentials()), (std::vector<std::string>{"w", "x", "y"}));
    // Names compare without regard to case: "alpha" and "Alpha" tie and their ids 0 and 2 decide.
    // A comparison by bytes would put 2 before 0.
    EXPECT_EQ(ids(store.varsets()), (std::vector<std::string>{"0", "2", "1", "3"}));
    EXPECT_EQ(ids(store.platforms()), (std::vector<std::string>{"alpha", "b1", "b2", "gamma"}));
}

TEST_F(StoreFile, DamagedRowsAreSkippedAndStillDeletable) {
    Store store = Store::init(file());
    store.saveAccount(makeAccount("good", "gh", "work", at("2025-03-01T12:00:00Z")));
    store.appendAudit(makeEntry("e1", at("2025-03-01T12:00:00Z")));
    {
        // These rows are written past the store while it is open, since its own save calls would
        // only produce JSON it can read.
        RawDatabase raw(path);
        raw.exec("INSERT INTO account (id, json) VALUES ('bad', 'not json')");
        // Valid JSON, but without the other fields of an account, so it fails in decoding and not
        // in parsing.
        raw.exec("INSERT INTO account (id, json) VALUES ('half', '{\"id\":\"half\"}')");
        raw.exec("INSERT INTO audit (id, time, json) VALUES ('e2', 0, '{}')");
        raw.exec("INSERT INTO folder_binding (path, json) VALUES ('/bad', '[1]')");
        // Names one field only. It must not be applied in part: the check below expects the whole
        // empty binding, whose inherit is true, and not the false given here.
        raw.exec("INSERT INTO setting (key, json) VALUES ('global-binding', '{\"inherit\":false}')");
    }
    EXPECT_EQ(ids(store.accounts()), std::vector<std::string>{"good"});
    EXPECT_EQ(store.audit(10).size(), 1u);
    EXPECT_FALSE(store.auditEntry("e2"));
    EXPECT_TRUE(store.folderBindings().empty());
    EXPECT_EQ(store.globalBinding(), FolderConfig::empty());

    // Deleting goes by the id column and needs no readable JSON, so an entry that no list shows
    // can still be removed. An id that is not there is no error.
    store.deleteAccount("bad");
    store.deleteAccount("never-there");
    // The row "half" is still in the table: loading skips what it cannot decode but does not clean
    // it up.
    EXPECT_EQ(RawDatabase(path).column("SELECT id FROM account ORDER BY id"), "good,half");
}

TEST(Store, DeletesRemoveOnlyTheirRow) {
    Store store = Store::inMemory();
    store.savePlatform(makePlatform("gh", "GitHub"));
    store.savePlatform(makePlatform("aws", "AWS"));
    store.saveCredential(makeCredential("c1", at("2025-03-01T00:00:00Z")));
    store.saveVarSet(makeVarSet("s1", "one"));
    store.deletePlatform("gh");
    store.deleteCredential("c1");
    store.deleteVarSet("s1");
    EXPECT_EQ(ids(store.platforms()), std::vector<std::string>{"aws"});
    EXPECT_TRUE(store.credentials().empty());
    EXPECT_TRUE(store.varsets().empty());
}

TEST(Store, RecordsComeBackAsSaved) {
    Store store = Store::inMemory();
    Account account = makeAccount("a1", "gh", "work", at("2025-03-01T12:00:00Z"));
    // The fields, a variable with a value and a secret without one make sure that nested and
    // absent parts survive the way through JSON as well.
    account.fields = {{"git_email", "me@example.com"}};
    VarSet set = makeVarSet("s1", "shared");
    set.upsert(Var("API_URL", VarKind::config, "https://example.com/x"));
    set.upsert(Var("TOKEN", VarKind::secret));
    const Platform platform = makePlatform("gh", "GitHub");
    store.saveAccount(account);
    store.saveVarSet(set);
    store.savePlatform(platform);
    ASSERT_EQ(store.accounts().size(), 1u);
    EXPECT_EQ(store.accounts()[0], account);
    EXPECT_EQ(store.accounts()[0].createdAt, account.createdAt);
    EXPECT_EQ(store.varsets(), std::vector<VarSet>{set});
    EXPECT_EQ(store.platforms(), std::vector<Platform>{platform});
}

// --- folders, bindings, settings ----------------------------------------------------

TEST_F(StoreFile, FoldersKeepTheirFirstTimeAndSortByBytes) {
    Store store = Store::init(file());
    store.addFolder("/a/b");
    const std::string added = RawDatabase(path).column("SELECT added FROM folder");
    // Long enough for the clock to move on, so a second addFolder that wrote the time again would
    // give a different value.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    store.addFolder("/a/b");
    EXPECT_EQ(RawDatabase(path).column("SELECT added FROM folder"), added);

    store.addFolder("/a/a");
    store.addFolder("/a/B");
    // Capital B is byte 0x42 and comes before a (0x61) and b (0x62). An order that ignored case
    // would put /a/a first.
    EXPECT_EQ(store.folders(), (std::vector<std::string>{"/a/B", "/a/a", "/a/b"}));

    store.saveFolderBinding("/a/a", FolderConfig::empty());
    store.removeFolder("/a/a");
    store.removeFolder("/not/remembered");
    EXPECT_EQ(store.folders(), (std::vector<std::string>{"/a/B", "/a/b"}));
    // Forgetting a folder leaves its binding alone; the two live in separate tables and are
    // removed by separate calls.
    EXPECT_EQ(store.folderBindings().count("/a/a"), 1u);
}

TEST(Store, FolderBindingsAreStoredAndRemoved) {
    Store store = Store::inMemory();
    FolderConfig bound(false, {{"gh", "work"}}, {"shared"}, {{"MODE", "dev"}}, std::nullopt);
    store.saveFolderBinding("/src/app", bound);
    store.saveFolderBinding("/src/lib", FolderConfig::empty());
    // The second save under the same path has to replace the first. The size of 2 below counts the
    // two paths, not the three saves.
    bound.accounts["gh"] = "personal";
    store.saveFolderBinding("/src/app", bound);

    auto bindings = store.folderBindings();
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings.at("/src/app"), bound);

    // Passing no value removes the binding, and for a path that was never bound it does nothing.
    // Saving FolderConfig::empty() is different: it keeps a row, which is why /src/lib is still
    // listed.
    store.saveFolderBinding("/src/app", std::nullopt);
    store.saveFolderBinding("/never/bound", std::nullopt);
    bindings = store.folderBindings();
    EXPECT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings.count("/src/lib"), 1u);
}

TEST(Store, GlobalBindingDefaultsToTheEmptyBinding) {
    Store store = Store::inMemory();
    EXPECT_EQ(store.globalBinding(), FolderConfig::empty());
    EXPECT_TRUE(store.globalBinding().inherit);
    // inherit is false here because the default is true, so a store that kept returning the
    // default could not pass.
    const FolderConfig saved(false, {{"gh", "work"}}, {}, {}, std::nullopt);
    store.saveGlobalBinding(saved);
    EXPECT_EQ(store.globalBinding(), saved);
}

TEST(Store, SettingsReadOnlyAsTheirOwnType) {
    Store store = Store::inMemory();
    EXPECT_FALSE(store.setting<bool>("missing"));

    store.setSetting("text", std::string("on"));
    store.setSetting("flag", true);
    // Chosen to lie above 32767, the largest value of a 16-bit short, while fitting the wider
    // types.
    store.setSetting("count", 70000);
    store.setSetting("since", at("2025-03-01T12:00:00Z"));
    store.setSetting("text", std::string("off"));

    // The optional is compared with a plain value, which is unequal when the setting is absent.
    // One check thus covers both presence and content.
    EXPECT_EQ(store.setting<std::string>("text"), "off");
    EXPECT_EQ(store.setting<bool>("flag"), true);
    EXPECT_EQ(store.setting<long long>("count"), 70000);
    EXPECT_EQ(store.setting<Date>("since"), at("2025-03-01T12:00:00Z"));

    // A value of another type reads as absent and is neither converted nor reported by an
    // exception: "off" is not false, and true is not 1.
    EXPECT_FALSE(store.setting<bool>("text"));
    EXPECT_FALSE(store.setting<int>("flag"));
    EXPECT_FALSE(store.setting<short>("count")); // does not fit
    EXPECT_FALSE(store.setting<std::string>("count"));
    EXPECT_FALSE(store.setting<FolderConfig>("text"));
}

// --- activity log -------------------------------------------------------------------

TEST_F(StoreFile, ActivityLogKeepsTheNewestFiveThousand) {
    Store store = Store::init(file());
    const Date start = at("2025-03-01T00:00:00Z");
    // The loop includes 5000 and so writes 5001 entries, one more than the log keeps. That one is
    // e0, the first written.
    for (int i = 0; i <= 5000; ++i) {
        store.appendAudit(makeEntry("e" + std::to_string(i), start + std::chrono::seconds(i)));
    }
    // A negative limit means all entries and 0 means none. The newest comes first.
    auto all = store.audit(-1);
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all.front().id, "e5000");
    EXPECT_EQ(all.back().id, "e1");
    EXPECT_FALSE(store.auditEntry("e0"));
    EXPECT_TRUE(store.audit(0).empty());

    const auto newest = store.audit(300);
    ASSERT_EQ(newest.size(), 300u);
    EXPECT_EQ(newest.front().id, "e5000");
    // Counting 300 down from e5000 ends at 5000 - 299 = 4701.
    EXPECT_EQ(newest.back().id, "e4701");

    // An entry written again (a finished command's exit code) keeps its place and time
    // column and is not a new entry.
    RawDatabase raw(path);
    const std::string before = raw.column("SELECT seq || ' ' || time FROM audit WHERE id = 'e2'");
    // Given a time 100 hours after the start, so a rewrite that touched the time column would
    // change the string read before.
    AuditEntry finished = makeEntry("e2", start + std::chrono::hours(100));
    finished.exitCode = 3;
    store.appendAudit(finished);
    EXPECT_EQ(raw.column("SELECT seq || ' ' || time FROM audit WHERE id = 'e2'"), before);
    EXPECT_EQ(store.auditEntry("e2")->exitCode, 3);
    EXPECT_EQ(store.audit(-1).size(), 5000u);

    // The next new entry trims the oldest one, which is still e1.
    store.appendAudit(makeEntry("e5001", start));
    EXPECT_FALSE(store.auditEntry("e1"));
    all = store.audit(-1);
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all.front().id, "e5001");
    EXPECT_EQ(all.back().id, "e2");
    EXPECT_FALSE(store.auditEntry("no-such-id"));
}

// Queued entries are read back at once, the later write of an id wins whichever way it
// came, and what is still queued reaches the file when the store goes.
TEST_F(StoreFile, QueuedActivityEntriesAreReadAtOnceAndWrittenInOrder) {
    const Date start = at("2025-03-01T00:00:00Z");
    {
        Store store = Store::init(file());
        // The result tells the caller whether the writer has to be woken. It is true only when the
        // queue was empty before, so a burst of entries asks for one wake-up.
        EXPECT_TRUE(store.queueAudit(makeEntry("q1", start)));
        EXPECT_FALSE(store.queueAudit(makeEntry("q2", start))) << "only the first entry wakes the writer";
        RawDatabase raw(path);
        // The raw connection sees only the file. Zero rows here, with q1 readable on the next
        // line, shows that the store adds its queue to what it reads.
        EXPECT_EQ(raw.column("SELECT COUNT(*) FROM audit"), "0");
        ASSERT_TRUE(store.auditEntry("q1"));

        // A finished run's exit code written directly while its start is still queued.
        AuditEntry finished = *store.auditEntry("q1");
        finished.exitCode = 7;
        store.appendAudit(finished);
        EXPECT_EQ(store.auditEntry("q1")->exitCode, 7);

        // And the other way round: queued after the stored one, read back queued.
        AuditEntry again = *store.auditEntry("q2");
        again.exitCode = 2;
        store.queueAudit(again);
        EXPECT_EQ(store.auditEntry("q2")->exitCode, 2);
        store.writeQueuedAudit();
        // Four entries were handed over for two ids, and each id ends as one row.
        EXPECT_EQ(raw.column("SELECT COUNT(*) FROM audit"), "2");
        EXPECT_TRUE(store.queueAudit(makeEntry("q3", start))) << "an empty queue wakes again";
        store.queueAudit(makeEntry("q4", start));
        const auto all = store.audit(-1);
        // Two entries are stored and two still queued; the list joins them, with the queued ones
        // as the newest.
        ASSERT_EQ(all.size(), 4u);
        EXPECT_EQ(all.front().id, "q4");
        // Left in the queue on purpose along with q3 and q4. No write is requested before the
        // block ends, so the five entries found after reopening depend on the store writing its
        // queue as it is destroyed.
        store.queueAudit(makeEntry("q5", start));
    }
    Store reopened = Store::init(file());
    ASSERT_EQ(reopened.audit(-1).size(), 5u);
    EXPECT_EQ(reopened.audit(-1).front().id, "q5");
    EXPECT_EQ(reopened.auditEntry("q1")->exitCode, 7);
    EXPECT_EQ(reopened.auditEntry("q2")->exitCode, 2);
}

// A finished run's entry queued while its start still waits: one row in the start's
// place, with the later JSON, and no number of the sequence spent on it.
TEST_F(StoreFile, AnEntryQueuedAgainBeforeItIsWrittenIsOneRowWithTheLaterJSON) {
    const Date start = at("2025-03-01T00:00:00Z");
    Store store = Store::init(file());
    store.queueAudit(makeEntry("run", start));
    store.queueAudit(makeEntry("other", start));
    // Built afresh and not copied from the queued entry, so the two are matched by their id alone.
    AuditEntry finished = makeEntry("run", start);
    finished.exitCode = 4;
    store.queueAudit(finished);
    EXPECT_EQ(store.auditEntry("run")->exitCode, 4);
    store.writeQueuedAudit();
    EXPECT_EQ(RawDatabase(path).column("SELECT seq || ' ' || id FROM audit ORDER BY seq"), "1 run,2 other");
    EXPECT_EQ(store.auditEntry("run")->exitCode, 4);
}

// Every failed write of the log counts, whichever way it came.
TEST_F(StoreFile, FailedWritesOfTheLogAreCounted) {
    Store store = Store::init(file());
    const AuditEntry entry = makeEntry("e1", at("2025-03-01T00:00:00Z"));
    store.appendAudit(entry);
    EXPECT_EQ(store.auditFailures(), 0u);
    // Done from another connection while the store is open, so the writes that follow fail inside
    // the store.
    RawDatabase(path).exec("DROP TABLE audit");
    EXPECT_THROW(store.appendAudit(entry), DatabaseError);
    EXPECT_EQ(store.auditFailures(), 1u);
    // Queueing does not touch the table, so it neither throws nor counts. The failure shows, and
    // is counted once, when the queue is written.
    store.queueAudit(entry);
    EXPECT_THROW(store.writeQueuedAudit(), DatabaseError);
    EXPECT_EQ(store.auditFailures(), 2u);
    // Does not throw again although the table is still missing: the failed write has left the
    // queue empty, and its entry is not tried a second time.
    store.writeQueuedAudit();
    EXPECT_EQ(store.auditFailures(), 2u) << "an empty queue writes nothing";
}

// A power cut may take activity entries appended since the last other save, never a
// saved record: each record write commits with the log flushed (FULL), an append
// without waiting for the disk (NORMAL).
TEST_F(StoreFile, RecordWritesAreDurableActivityAppendsRelaxed) {
    Store store = Store::init(file());
    ASSERT_EQ(RawDatabase(path).column("PRAGMA journal_mode"), "wal");
    const Account account = makeAccount("a1", "gh", "work", at("2025-03-01T00:00:00Z"));
    // The order matters: records are saved before the calls that delete them, so each deletion has
    // a row to remove.
    const std::vector<std::pair<const char*, std::function<void()>>> recordWrites = {
        {"saveAccount", [&] { store.saveAccount(account); }},
        {"saveCredential", [&] { store.saveCredential(makeCredential("c1", at("2025-03-01T00:00:00Z"))); }},
        {"saveVarSet", [&] { store.saveVarSet(makeVarSet("v1", "shop")); }},
        {"savePlatform", [&] { store.savePlatform(makePlatform("gh", "GitHub")); }},
        {"addFolder", [&] { store.addFolder("/p"); }},
        {"removeFolder", [&] { store.removeFolder("/p"); }},
        {"saveFolderBinding", [&] { store.saveFolderBinding("/p", FolderConfig::empty()); }},
        {"setSetting", [&] { store.setSetting("flag", true); }},
        {"saveGlobalBinding", [&] { store.saveGlobalBinding(FolderConfig::empty()); }},
        {"deleteAccount", [&] { store.deleteAccount("a1"); }},
        {"deleteCredential", [&] { store.deleteCredential("c1"); }},
        {"deleteVarSet", [&] { store.deleteVarSet("v1"); }},
        {"deletePlatform", [&] { store.deletePlatform("gh"); }},
    };
    int entry = 0;
    for (const auto& [name, write] : recordWrites) {
        store.appendAudit(makeEntry("e" + std::to_string(++entry), at("2025-03-01T00:00:00Z")));
        // The append first brings the level down to 1. Otherwise a 2 left by the previous record
        // write would let the next one pass without setting it. The level belongs to a connection,
        // so it is asked of the store's own and not of a raw one.
        EXPECT_EQ(StoreProbe::synchronous(store), "1") << "append before " << name;
        write();
        EXPECT_EQ(StoreProbe::synchronous(store), "2") << name;
    }
    // A finished command's exit code rewrites its entry: still an append.
    store.appendAudit(makeEntry("e1", at("2025-03-01T00:00:00Z")));
    EXPECT_EQ(StoreProbe::synchronous(store), "1");
}

TEST_F(StoreFile, ConcurrentWritesAreSerialized) {
    Store store = Store::init(file());
    constexpr int threads = 4;
    constexpr int perThread = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&store, t] {
            for (int i = 0; i < perThread; ++i) {
                // Thread and round together make the id unique, as in t2-40, so no append turns
                // into a rewrite of another thread's entry.
                const std::string id = "t" + std::to_string(t) + "-" + std::to_string(i);
                store.appendAudit(makeEntry(id, at("2025-03-01T00:00:00Z")));
                // Rounds 0, 10 and so on up to 140 also add a folder, 15 for each thread and 60 in
                // all, so that other writes and reads mix with the appends.
                if (i % 10 == 0) {
                    store.addFolder("/" + id);
                    (void)store.audit(20);
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const auto all = store.audit(-1);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    std::set<std::string> unique;
    for (const auto& entry : all) {
        unique.insert(entry.id);
    }
    EXPECT_EQ(unique.size(), all.size());
    EXPECT_EQ(store.folders().size(), static_cast<std::size_t>(threads * perThread / 10));
    // The highest number equals the 600 entries, so no number was skipped or spent twice. The
    // total stays below 5000, so nothing has been trimmed.
    EXPECT_EQ(RawDatabase(path).column("SELECT max(seq) FROM audit"), std::to_string(threads * perThread));
}
