#pragma once
// A thin typed layer over SQLite 3: one connection behind one lock, so every access
// runs alone and blocks its caller until it is done.
//
// - DatabaseQueue::open creates a missing file with mode 0600 and never writes to an
//   existing file before it is known to be a SQLite database; a file that is not one
//   fails with DatabaseError and is left exactly as it was.
// - write(f) runs f inside one transaction: committed when f returns, rolled back and
//   rethrown when f throws. read(f) runs f on committed data and refuses statements
//   that would change the database.
// - A write is durable unless it asks for less: its commit is on the disk when write
//   returns. A relaxed write of a database in write-ahead logging survives a crash of
//   the application but may be lost with the newest relaxed commits in a power cut
//   (the next durable commit or checkpoint flushes it); it never damages the database.
// - Statements take positional arguments (text, double, integer); text is always bound
//   as a parameter, never spliced into the SQL.
// - DatabaseMigrator applies named migrations once per database, in registration
//   order, each in a transaction of its own, recorded in the table "lirm_migrations".
// Never call the queue from inside one of its accesses: the lock is not re-entrant.
#include "LirmCore/Support/Error.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lirm {

// What SQLite or the layer reported; code() is the SQLite result code (0 when the
// layer itself refused, for instance a path holding NUL).
class DatabaseError : public Error {
public:
    DatabaseError(int code, const std::string& message) : Error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// One positional argument.
class SQLValue {
public:
    SQLValue(std::string text) : value_(std::move(text)) {}
    SQLValue(std::string_view text) : value_(std::string(text)) {}
    SQLValue(const char* text) : value_(std::string(text)) {}
    SQLValue(double number) : value_(number) {}
    SQLValue(long long number) : value_(static_cast<std::int64_t>(number)) {}
    SQLValue(long number) : value_(static_cast<std::int64_t>(number)) {}
    SQLValue(int number) : value_(static_cast<std::int64_t>(number)) {}

    const std::variant<std::string, double, std::int64_t>& value() const { return value_; }

private:
    std::variant<std::string, double, std::int64_t> value_;
};

using SQLArguments = std::vector<SQLValue>;

// What a committed write survives.
enum class Durability {
    // A power cut: the log is flushed to the disk before the commit returns.
    durable,
    // A crash of the application; a power cut may lose it. Only a database in
    // write-ahead logging relaxes: in a rollback journal it could damage the file.
    relaxed,
};

// One fetched row; every column read as text (NULL reads as absent).
class DatabaseRow {
public:
    // Absent when the column is NULL or the row has no column of that name.
    std::optional<std::string> text(std::string_view column) const;

    std::vector<std::pair<std::string, std::optional<std::string>>> columns;
};

// The statements of one access; handed to the function given to read or write and
// valid only while it runs.
class DatabaseAccess {
public:
    void execute(std::string_view sql, const SQLArguments& arguments = {});
    // Every row's first column as text (NULL rows read as the empty text).
    std::vector<std::string> fetchTexts(std::string_view sql, const SQLArguments& arguments = {});
    // The first row's first column; absent when there is no row or it is NULL.
    std::optional<std::string> fetchText(std::string_view sql, const SQLArguments& arguments = {});
    std::vector<DatabaseRow> fetchRows(std::string_view sql, const SQLArguments& arguments = {});
    // Rows changed by the last statement.
    long long changes() const;

private:
    friend class DatabaseQueue;
    struct Connection;
    DatabaseAccess(Connection& connection, bool readOnly) : connection_(connection), readOnly_(readOnly) {}

    template <class Body> void run(std::string_view sql, const SQLArguments& arguments, Body&& eachRow);

    Connection& connection_;
    bool readOnly_;
};

class DatabaseQueue {
public:
    // Opens the file, creating it with mode 0600 when missing.
    static DatabaseQueue open(const std::string& path);
    // A new private database in memory; nothing is written to disk.
    static DatabaseQueue inMemory();

    DatabaseQueue(DatabaseQueue&&) noexcept;
    DatabaseQueue& operator=(DatabaseQueue&&) noexcept;
    ~DatabaseQueue();

    template <class F> auto write(F&& body) -> decltype(body(std::declval<DatabaseAccess&>())) {
        return write(Durability::durable, std::forward<F>(body));
    }

    template <class F>
    auto write(Durability durability, F&& body) -> decltype(body(std::declval<DatabaseAccess&>())) {
        std::lock_guard lock(mutex());
        DatabaseAccess access(connection(), false);
        applyDurability(durability);
        begin();
        try {
            if constexpr (std::is_void_v<decltype(body(access))>) {
                body(access);
                commit();
            } else {
                auto result = body(access);
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    template <class F> auto read(F&& body) -> decltype(body(std::declval<DatabaseAccess&>())) {
        std::lock_guard lock(mutex());
        DatabaseAccess access(connection(), true);
        return body(access);
    }

    // Switches a file database to write-ahead logging where it can (a database that
    // cannot switch keeps its journal mode; this never fails). Call it only once the
    // file is known to be a database the caller owns, after its migrations: the switch
    // writes to the file. A database in memory is left as it is. Only after the switch
    // do relaxed writes relax.
    void useWriteAheadLog();

    // The file's path; empty for a database in memory.
    const std::string& path() const;

private:
    struct State;
    explicit DatabaseQueue(std::unique_ptr<State> state);
    std::mutex& mutex();
    DatabaseAccess::Connection& connection();
    void applyDurability(Durability durability);
    void begin();
    void commit();
    void rollback();

    std::unique_ptr<State> state_;
};

class DatabaseMigrator {
public:
    // The layer's own record of applied migrations inside each database.
    static constexpr std::string_view recordTable = "lirm_migrations";

    void registerMigration(std::string identifier, std::function<void(DatabaseAccess&)> migrate);
    // Runs every registered migration not yet recorded in this database, in
    // registration order, each with its record in one transaction. A failing
    // migration is rolled back and reported as DatabaseError naming it; the ones
    // before it stay applied.
    void migrate(DatabaseQueue& db) const;
    // The identifiers recorded as applied in this database.
    static std::vector<std::string> appliedIdentifiers(DatabaseQueue& db);

private:
    std::vector<std::pair<std::string, std::function<void(DatabaseAccess&)>>> migrations_;
};

} // namespace lirm
