/*
 * Exercises the SQLite wrapper, where DatabaseQueue owns the connection and hands a DatabaseAccess
 * to the callback given to read or write. A write runs its callback as one transaction, which is
 * committed when the callback returns and rolled back when it throws. DatabaseMigrator runs named
 * steps on such a queue and records their names in a table of its own. In-memory databases serve
 * the cases about statements, and files in a temporary folder those about paths, modes, journals
 * and reopening.
 */
#include "LirmCore/Store/Database.hpp"

#include "StoreTestSupport.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace lirm;
using namespace lirm::test;
using namespace std::string_literals;

namespace {

// The primary key gives the tests an easy way to make a statement fail. Column v has no type, so
// numbers keep the form in which they were bound.
DatabaseQueue queueWithTable() {
    DatabaseQueue db = DatabaseQueue::inMemory();
    db.write([](DatabaseAccess& access) { access.execute("CREATE TABLE t (k TEXT PRIMARY KEY, v)"); });
    return db;
}

std::vector<std::string> keys(DatabaseQueue& db) {
    return db.read([](DatabaseAccess& access) { return access.fetchTexts("SELECT k FROM t ORDER BY k"); });
}

} // namespace

TEST(Database, WriteIsOneTransactionRolledBackOnAnyFailure) {
    DatabaseQueue db = queueWithTable();
    db.write([](DatabaseAccess& access) {
        // Committed by itself, so it must survive the failed writes below and also provides the
        // duplicate key for one of them.
        access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {"kept", 1});
    });

    // A statement that fails undoes the statements before it.
    EXPECT_THROW(db.write([](DatabaseAccess& access) {
        access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {"a", 1});
        // The key "kept" exists already, so this insert fails and takes "a" with it, although that
        // insert had succeeded.
        access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {"kept", 2});
    }),
                 DatabaseError);
    // So does an exception of the caller's own.
    EXPECT_THROW(db.write([](DatabaseAccess& access) {
        access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {"b", 1});
        throw std::runtime_error("caller gave up");
    }),
                 std::runtime_error);
    EXPECT_EQ(keys(db), std::vector<std::string>{"kept"});

    // The queue is usable again after a failure.
    db.write([](DatabaseAccess& access) { access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {"c", 1}); });
    EXPECT_EQ(keys(db), (std::vector<std::string>{"c", "kept"}));
}

TEST(Database, ArgumentsAreBoundNeverSpliced) {
    DatabaseQueue db = queueWithTable();
    const std::string hostile = "x'); DROP TABLE t; --";
    // The s suffix makes a string of three characters. As a plain C string it would end at the NUL
    // and be just "a".
    const std::string withNul = "a\0b"s;
    db.write([&](DatabaseAccess& access) {
        access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {hostile, 2.5});
        access.execute("INSERT INTO t (k, v) VALUES (?, ?)", {withNul, 7LL});
    });
    EXPECT_EQ(
        db.read([&](DatabaseAccess& a) { return a.fetchText("SELECT v FROM t WHERE k = ?", {hostile}); }),
        "2.5");
    // Finds the row only if 7 is bound as a number: in a column without a type, SQLite does not
    // treat the text "7" as equal to the integer 7.
    EXPECT_EQ(db.read([&](DatabaseAccess& a) { return a.fetchText("SELECT k FROM t WHERE v = ?", {7}); }),
              withNul);
    // No matching row gives nullopt and not an empty string.
    EXPECT_EQ(db.read([](DatabaseAccess& a) { return a.fetchText("SELECT k FROM t WHERE v = 99"); }),
              std::nullopt);

    // Sorted as numbers, 2.5 comes before 7, so the row with the quoted text is first.
    const auto rows = db.read([](DatabaseAccess& a) { return a.fetchRows("SELECT k, v FROM t ORDER BY v"); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("k"), hostile);
    EXPECT_EQ(rows[1].text("v"), "7");
    EXPECT_EQ(rows[1].text("missing"), std::nullopt);
}

TEST(Database, RefusesWhatWouldGoWrongSilently) {
    DatabaseQueue db = queueWithTable();
    // A read access never changes the database.
    EXPECT_THROW(db.read([](DatabaseAccess& a) { a.execute("INSERT INTO t (k) VALUES ('r')"); }),
                 DatabaseError);
    // A second statement in one text would be ignored; a missing argument would be NULL.
    EXPECT_THROW(
        db.write([](DatabaseAccess& a) { a.execute("INSERT INTO t (k) VALUES ('x'); DELETE FROM t"); }),
        DatabaseError);
    EXPECT_THROW(db.write([](DatabaseAccess& a) { a.execute("INSERT INTO t (k, v) VALUES (?, ?)", {"x"}); }),
                 DatabaseError);
    // The first statement of the refused pair is valid alone, so an empty table shows that it was
    // not run and kept.
    EXPECT_TRUE(keys(db).empty());

    // A NUL would cut the path short and open another file.
    TempDir dir;
    // The suffix keeps the NUL inside the path. SQLite's C interface would read only as far as
    // "a.sqlite".
    EXPECT_THROW(DatabaseQueue::open((dir / "a.sqlite").string() + "\0.other"s), DatabaseError);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.sqlite"));
}

TEST(Database, RelativePathsAreFilesNeverSpecialNames) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    // The relative name below resolves against the current folder. That is shared by the whole
    // process, so it is put back afterwards.
    std::filesystem::current_path(dir.path());
    {
        // SQLite itself takes this name for a database in memory, so the wrapper has to pass it on
        // as a path for a file to appear.
        DatabaseQueue db = DatabaseQueue::open(":memory:");
        db.write([](DatabaseAccess& a) { a.execute("CREATE TABLE t (k)"); });
    }
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::exists(dir / ":memory:"));
}

TEST(Database, NewFileIsPrivateFromTheStart) {
    TempDir dir;
    // With the mask at zero nothing is filtered from the mode of a new file, so 0600 can only come
    // from the way it is created.
    const mode_t previous = ::umask(0);
    DatabaseQueue db = DatabaseQueue::open((dir / "new.sqlite").string());
    ::umask(previous);
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new.sqlite").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// NORMAL in a rollback journal can damage the file in a power cut, so only the
// write-ahead log relaxes. A pragma is carried out when it is prepared, so it must
// take effect (and read back) each time, not once from a cached statement.
TEST(Database, RelaxedWritesRelaxOnlyInTheWriteAheadLog) {
    TempDir dir;
    DatabaseQueue db = DatabaseQueue::open((dir / "d.sqlite").string());
    // Reads the setting the last write left on the connection. The value 2 is FULL and 1 is
    // NORMAL.
    auto level = [&] { return db.read([](DatabaseAccess& a) { return a.fetchText("PRAGMA synchronous"); }); };
    auto insert = [](DatabaseAccess& a) { a.execute("INSERT INTO t (k) VALUES (NULL)"); };
    db.write(Durability::relaxed, [](DatabaseAccess& a) { a.execute("CREATE TABLE t (k)"); });
    EXPECT_EQ(level(), "2") << "relaxed in a rollback journal";

    db.useWriteAheadLog();
    for (int round = 0; round < 2; ++round) {
        db.write(Durability::relaxed, insert);
        EXPECT_EQ(level(), "1");
        // A write without a durability argument has to raise the level again, or one relaxed write
        // would weaken those after it.
        db.write(insert);
        EXPECT_EQ(level(), "2");
    }
}

TEST(DatabaseMigrator, AppliesEachMigrationOnceInOrder) {
    TempDir dir;
    const std::string path = (dir / "m.sqlite").string();
    // Collects a name each time a migration body runs, so a repeat would show up here as an extra
    // entry.
    std::vector<std::string> ran;
    DatabaseMigrator migrator;
    migrator.registerMigration("one", [&](DatabaseAccess& a) {
        ran.push_back("one");
        a.execute("CREATE TABLE one (x)");
    });
    migrator.registerMigration("two", [&](DatabaseAccess& a) {
        ran.push_back("two");
        a.execute("CREATE TABLE two (x)");
    });
    {
        DatabaseQueue db = DatabaseQueue::open(path);
        migrator.migrate(db);
        migrator.migrate(db);
    }
    // A fresh connection to the same file: the migrator can skip both steps only if their names
    // were stored in the database.
    DatabaseQueue db = DatabaseQueue::open(path);
    migrator.migrate(db);
    EXPECT_EQ(ran, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), (std::vector<std::string>{"one", "two"}));
}

TEST(DatabaseMigrator, FailingMigrationIsRolledBackAndNamed) {
    DatabaseQueue db = DatabaseQueue::inMemory();
    DatabaseMigrator migrator;
    migrator.registerMigration("good", [](DatabaseAccess& a) { a.execute("CREATE TABLE good (x)"); });
    migrator.registerMigration("bad", [](DatabaseAccess& a) {
        a.execute("CREATE TABLE half (x)");
        // The table exists from the first migration, so this fails after "half" was created within
        // the same migration.
        a.execute("CREATE TABLE good (x)");
    });
    try {
        migrator.migrate(db);
        FAIL() << "the second migration should fail";
    } catch (const DatabaseError& error) {
        EXPECT_NE(std::string(error.what()).find("\"bad\""), std::string::npos) << error.what();
        // SQLite's own reason stays in the message next to the migration's name.
        EXPECT_NE(std::string(error.what()).find("already exists"), std::string::npos) << error.what();
    }
    EXPECT_EQ(DatabaseMigrator::appliedIdentifiers(db), std::vector<std::string>{"good"});
    // "half" is missing while "good" remains, so each migration is undone or kept separately from
    // the one before it.
    EXPECT_EQ(db.read([](DatabaseAccess& a) {
        return a.fetchTexts("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    }),
              (std::vector<std::string>{"good", std::string(DatabaseMigrator::recordTable)}));
}
