#include "LirmCore/Store/Database.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace lirm {

namespace {

// Prepared statements are kept per SQL text: the store sends the same few texts over
// and over, and preparing costs more than running them. The bound keeps a caller that
// builds many different texts from growing the cache without end.
constexpr std::size_t statementCacheLimit = 64;
constexpr int busyTimeoutMilliseconds = 5000;
constexpr char sqliteMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                  'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

DatabaseError errorFrom(sqlite3* db, int code, std::string_view context = {}) {
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    if (!context.empty()) {
        message = std::string(context) + ": " + message;
    }
    return DatabaseError(code, message);
}

std::string describeErrno(int errorNumber) {
    return std::strerror(errorNumber);
}

// Makes sure the file exists before SQLite sees it, so a new database is created
// with mode 0600 and never exists with a wider one, and refuses a file that is
// already there but is not a SQLite database before anything could write to it.
void prepareFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST) {
        throw DatabaseError(SQLITE_CANTOPEN,
                            "Cannot create the database file " + path + ": " + describeErrno(errno));
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw DatabaseError(SQLITE_CANTOPEN,
                            "Cannot open the database file " + path + ": " + describeErrno(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        throw DatabaseError(SQLITE_CANTOPEN,
                            "Cannot open the database file " + path + ": it is not a regular file");
    }
    char header[sizeof sqliteMagic] = {};
    ssize_t got = 0;
    while (got < static_cast<ssize_t>(sizeof header)) {
        const ssize_t n = ::read(fd, header + got, sizeof header - static_cast<std::size_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += n;
    }
    ::close(fd);
    // An empty file is a database that has never been written; anything else must
    // start with SQLite's header.
    if (info.st_size > 0 && (got != static_cast<ssize_t>(sizeof header) ||
                             std::memcmp(header, sqliteMagic, sizeof header) != 0)) {
        throw DatabaseError(SQLITE_NOTADB,
                            "The file " + path + " is not a SQLite database; it was left unchanged");
    }
}

} // namespace

// --- connection ---------------------------------------------------------------------

struct DatabaseAccess::Connection {
    sqlite3* db = nullptr;
    std::string path;
    std::unordered_map<std::string, sqlite3_stmt*> statements;

    ~Connection() {
        clearStatements();
        if (db != nullptr) {
            sqlite3_close_v2(db);
        }
    }

    void clearStatements() {
        for (auto& [sql, statement] : statements) {
            sqlite3_finalize(statement);
        }
        statements.clear();
    }

    sqlite3_stmt* prepare(std::string_view sql) {
        auto found = statements.find(std::string(sql));
        if (found != statements.end()) {
            return found->second;
        }
        if (statements.size() >= statementCacheLimit) {
            clearStatements();
        }
        sqlite3_stmt* statement = compile(sql, SQLITE_PREPARE_PERSISTENT);
        statements.emplace(std::string(sql), statement);
        return statement;
    }

    // SQLite carries out a pragma that sets a value, and reads the one it reports, while
    // it prepares the statement: a cached pragma would neither set nor read again.
    static bool isPragma(std::string_view sql) {
        const std::size_t start = sql.find_first_not_of(" \t\r\n");
        if (start == std::string_view::npos || sql.size() - start < 6) {
            return false;
        }
        std::string word(sql.substr(start, 6));
        for (char& c : word) {
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        }
        return word == "PRAGMA";
    }

    // The caller finalizes the statement.
    sqlite3_stmt* compile(std::string_view sql, unsigned int flags) {
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        const int rc =
            sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &statement, &tail);
        if (rc != SQLITE_OK) {
            throw errorFrom(db, rc);
        }
        if (statement == nullptr) {
            throw DatabaseError(SQLITE_MISUSE, "An empty statement cannot be run");
        }
        // A second statement after the first would be silently ignored.
        const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            sqlite3_finalize(statement);
            throw DatabaseError(SQLITE_MISUSE, "Only one statement can be run at a time");
        }
        return statement;
    }

    // A statement without arguments or rows, from the cache unless it is a pragma
    // (transaction control is run for every access).
    void exec(const char* sql) {
        const bool cached = !isPragma(sql);
        sqlite3_stmt* statement = cached ? prepare(sql) : compile(sql, 0);
        const int rc = sqlite3_step(statement);
        const std::optional<DatabaseError> error =
            rc != SQLITE_DONE && rc != SQLITE_ROW ? std::optional(errorFrom(db, rc)) : std::nullopt;
        if (cached) {
            sqlite3_reset(statement);
        } else {
            sqlite3_finalize(statement);
        }
        if (error) {
            throw *error;
        }
    }
};

namespace {

// Leaves a cached statement ready for its next use, or finalizes one that is not
// cached, whatever happened.
struct StatementReset {
    sqlite3_stmt* statement;
    bool cached;
    ~StatementReset() {
        if (!cached) {
            sqlite3_finalize(statement);
            return;
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

std::string columnText(sqlite3_stmt* statement, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text == nullptr) {
        return {};
    }
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
}

} // namespace

// --- access -------------------------------------------------------------------------

template <class Body>
void DatabaseAccess::run(std::string_view sql, const SQLArguments& arguments, Body&& eachRow) {
    const bool cached = !Connection::isPragma(sql);
    sqlite3_stmt* statement = cached ? connection_.prepare(sql) : connection_.compile(sql, 0);
    StatementReset reset{statement, cached};
    if (readOnly_ && sqlite3_stmt_readonly(statement) == 0) {
        throw DatabaseError(SQLITE_READONLY, "A read access cannot change the database");
    }
    if (static_cast<int>(arguments.size()) != sqlite3_bind_parameter_count(statement)) {
        throw DatabaseError(SQLITE_RANGE, "The statement takes " +
                                              std::to_string(sqlite3_bind_parameter_count(statement)) +
                                              " arguments, " + std::to_string(arguments.size()) + " given");
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        int rc = SQLITE_OK;
        const auto& value = arguments[i].value();
        if (const auto* text = std::get_if<std::string>(&value)) {
            // The arguments outlive the statement's run, so SQLite need not copy them.
            rc =
                sqlite3_bind_text64(statement, index, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else if (const auto* real = std::get_if<double>(&value)) {
            rc = sqlite3_bind_double(statement, index, *real);
        } else {
            rc = sqlite3_bind_int64(statement, index, std::get<std::int64_t>(value));
        }
        if (rc != SQLITE_OK) {
            throw errorFrom(connection_.db, rc);
        }
    }
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            eachRow(statement);
        } else if (rc == SQLITE_DONE) {
            return;
        } else {
            throw errorFrom(connection_.db, rc);
        }
    }
}

void DatabaseAccess::execute(std::string_view sql, const SQLArguments& arguments) {
    run(sql, arguments, [](sqlite3_stmt*) {});
}

std::vector<std::string> DatabaseAccess::fetchTexts(std::string_view sql, const SQLArguments& arguments) {
    std::vector<std::string> out;
    run(sql, arguments, [&](sqlite3_stmt* statement) { out.push_back(columnText(statement, 0)); });
    return out;
}

std::optional<std::string> DatabaseAccess::fetchText(std::string_view sql, const SQLArguments& arguments) {
    std::optional<std::string> out;
    bool first = true;
    run(sql, arguments, [&](sqlite3_stmt* statement) {
        if (first && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
            out = columnText(statement, 0);
        }
        first = false;
    });
    return out;
}

std::vector<DatabaseRow> DatabaseAccess::fetchRows(std::string_view sql, const SQLArguments& arguments) {
    std::vector<DatabaseRow> out;
    run(sql, arguments, [&](sqlite3_stmt* statement) {
        DatabaseRow row;
        const int count = sqlite3_column_count(statement);
        row.columns.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            std::optional<std::string> value;
            if (sqlite3_column_type(statement, i) != SQLITE_NULL) {
                value = columnText(statement, i);
            }
            row.columns.emplace_back(sqlite3_column_name(statement, i), std::move(value));
        }
        out.push_back(std::move(row));
    });
    return out;
}

long long DatabaseAccess::changes() const {
    return sqlite3_changes64(connection_.db);
}

std::optional<std::string> DatabaseRow::text(std::string_view column) const {
    for (const auto& [name, value] : columns) {
        if (name == column) {
            return value;
        }
    }
    return std::nullopt;
}

// --- queue --------------------------------------------------------------------------

struct DatabaseQueue::State {
    std::mutex mutex;
    DatabaseAccess::Connection connection;
    bool writeAheadLog = false;
    // The connection's "synchronous" level as last set by the queue; 0 until the first
    // write sets it, since SQLite's build may choose another default for each journal mode.
    int synchronous = 0;
};

DatabaseQueue::DatabaseQueue(std::unique_ptr<State> state) : state_(std::move(state)) {}
DatabaseQueue::DatabaseQueue(DatabaseQueue&&) noexcept = default;
DatabaseQueue& DatabaseQueue::operator=(DatabaseQueue&&) noexcept = default;
DatabaseQueue::~DatabaseQueue() = default;

std::mutex& DatabaseQueue::mutex() {
    return state_->mutex;
}

DatabaseAccess::Connection& DatabaseQueue::connection() {
    return state_->connection;
}

const std::string& DatabaseQueue::path() const {
    return state_->connection.path;
}

DatabaseQueue DatabaseQueue::open(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        throw DatabaseError(0, "Cannot use the database path: it contains a NUL character");
    }
    if (path.empty()) {
        throw DatabaseError(SQLITE_CANTOPEN, "Cannot open the database: no file was named");
    }
    prepareFile(path);

    auto state = std::make_unique<State>();
    state->connection.path = path;
    // A relative path must never be taken for one of SQLite's special names
    // (":memory:", "file:" URIs).
    const std::string sqlitePath = path.front() == '/' ? path : "./" + path;
    sqlite3* db = nullptr;
    // The file exists by now, so SQLite is not allowed to create one of its own.
    const int rc =
        sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    state->connection.db = db;
    if (rc != SQLITE_OK) {
        throw errorFrom(db, rc, "Cannot open the database file " + path);
    }
    sqlite3_busy_timeout(db, busyTimeoutMilliseconds);
    // Reading the schema cookie makes SQLite check the header of a non-empty file
    // before anything is written to it.
    try {
        state->connection.exec("PRAGMA schema_version");
    } catch (const DatabaseError& error) {
        if (error.code() == SQLITE_NOTADB) {
            throw DatabaseError(SQLITE_NOTADB,
                                "The file " + path + " is not a SQLite database; it was left unchanged");
        }
        throw DatabaseError(error.code(), "Cannot read the database file " + path + ": " + error.what());
    }
    return DatabaseQueue(std::move(state));
}

DatabaseQueue DatabaseQueue::inMemory() {
    auto state = std::make_unique<State>();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(
        ":memory:", &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_MEMORY, nullptr);
    state->connection.db = db;
    if (rc != SQLITE_OK) {
        throw errorFrom(db, rc, "Cannot open a database in memory");
    }
    return DatabaseQueue(std::move(state));
}

void DatabaseQueue::useWriteAheadLog() {
    std::lock_guard lock(mutex());
    auto& connection = this->connection();
    if (connection.path.empty()) {
        return;
    }
    // Best effort: a database that cannot switch (another process holds it open, a
    // file system without shared memory) keeps working in its current journal mode.
    try {
        DatabaseAccess access(connection, false);
        const std::optional<std::string> mode = access.fetchText("PRAGMA journal_mode=WAL");
        state_->writeAheadLog = mode && *mode == "wal";
        // SQLite may pick another level for the new journal mode; the next write sets its own.
        state_->synchronous = 0;
    } catch (const DatabaseError&) {
    }
}

void DatabaseQueue::applyDurability(Durability durability) {
    if (connection().path.empty()) {
        return;
    }
    // FULL flushes the log at every commit. NORMAL flushes it only at checkpoints, which
    // in a rollback journal could leave a damaged file after a power cut, so only the
    // write-ahead log is ever relaxed.
    const bool relax = durability == Durability::relaxed && state_->writeAheadLog;
    const int wanted = relax ? 1 : 2;
    if (state_->synchronous == wanted) {
        return;
    }
    // The level cannot change inside a transaction, so it is set before BEGIN.
    connection().exec(relax ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL");
    state_->synchronous = wanted;
}

void DatabaseQueue::begin() {
    connection().exec("BEGIN IMMEDIATE");
}

void DatabaseQueue::commit() {
    connection().exec("COMMIT");
}

void DatabaseQueue::rollback() {
    // Some failures (a full disk, an interrupt) end the transaction themselves.
    if (sqlite3_get_autocommit(connection().db) == 0) {
        sqlite3_exec(connection().db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// --- migrations ---------------------------------------------------------------------

namespace {

const std::string& createRecordTable() {
    static const std::string sql = "CREATE TABLE IF NOT EXISTS " +
                                   std::string(DatabaseMigrator::recordTable) +
                                   " (identifier TEXT PRIMARY KEY NOT NULL)";
    return sql;
}

const std::string& selectRecord() {
    static const std::string sql =
        "SELECT identifier FROM " + std::string(DatabaseMigrator::recordTable) + " WHERE identifier = ?";
    return sql;
}

const std::string& insertRecord() {
    static const std::string sql =
        "INSERT INTO " + std::string(DatabaseMigrator::recordTable) + " (identifier) VALUES (?)";
    return sql;
}

} // namespace

void DatabaseMigrator::registerMigration(std::string identifier,
                                         std::function<void(DatabaseAccess&)> migrate) {
    migrations_.emplace_back(std::move(identifier), std::move(migrate));
}

std::vector<std::string> DatabaseMigrator::appliedIdentifiers(DatabaseQueue& db) {
    return db.read([](DatabaseAccess& access) -> std::vector<std::string> {
        if (!access.fetchText("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?",
                              {recordTable})) {
            return {};
        }
        return access.fetchTexts("SELECT identifier FROM " + std::string(recordTable) + " ORDER BY rowid");
    });
}

void DatabaseMigrator::migrate(DatabaseQueue& db) const {
    const std::vector<std::string> applied = appliedIdentifiers(db);
    for (const auto& [identifier, body] : migrations_) {
        if (std::find(applied.begin(), applied.end(), identifier) != applied.end()) {
            continue;
        }
        try {
            // The record table is created in the same transaction as the first
            // migration, so a database whose first migration fails is left untouched.
            db.write([&](DatabaseAccess& access) {
                access.execute(createRecordTable());
                if (access.fetchText(selectRecord(), {identifier})) {
                    return;
                }
                body(access);
                access.execute(insertRecord(), {identifier});
            });
        } catch (const DatabaseError& error) {
            const std::string which = db.path().empty() ? "The database" : "The database " + db.path();
            throw DatabaseError(error.code(), which + " could not be updated (step \"" + identifier +
                                                  "\"): " + error.what());
        }
    }
}

} // namespace lirm
