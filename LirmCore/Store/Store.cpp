/*
 * Keeps records as JSON text in SQLite tables and turns them back into typed values on the way
 * out. Saving encodes first and then writes one row by key in a transaction of its own; listing
 * fetches the text in one access, decodes it after the database lock is released and sorts in
 * memory where SQL gives no order. Log entries can also wait in a queue in memory, which the next
 * log write moves into the audit table. The queue has its own lock, taken inside a database access
 * or alone but never held while one starts, so the two locks cannot deadlock.
 */
#include "LirmCore/Store/Store.hpp"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

namespace lirm {

StoreError StoreError::notFound(const std::string& what) {
    return StoreError(Kind::notFound, "Not found: " + what);
}

StoreError StoreError::conflict(const std::string& text) {
    return StoreError(Kind::conflict, text);
}

namespace {

// Fractions are kept: a time 1500 ms after the epoch gives 1.5, which is the form the REAL columns
// hold.
double secondsSince1970(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// Names users read in lists sort the way their language sorts them, ignoring case.
// The POSIX locale's tailoring puts every capital before every small letter, which
// is not ignoring case, so it falls back to the root order.
class NameOrder {
public:
    NameOrder() {
        UErrorCode status = U_ZERO_ERROR;
        // The view covers the whole C string from ICU, so passing its data() on as a terminated
        // string is valid.
        const std::string_view locale = uloc_getDefault();
        const bool posix = locale == "c" || locale == "C" || locale.find("POSIX") != std::string_view::npos;
        collator_ = ucol_open(posix ? "" : locale.data(), &status);
        if (U_FAILURE(status)) {
            // ICU calls do nothing when the status they are given already holds a failure, so it
            // has to be cleared before the second attempt.
            status = U_ZERO_ERROR;
            collator_ = ucol_open("", &status);
        }
        if (U_SUCCESS(status) && collator_ != nullptr) {
            // Secondary strength compares letters and accents but not case: "ada" and "Ada" tie
            // and are then ordered by id, while "Ada" and "Adá" stay different.
            ucol_setStrength(collator_, UCOL_SECONDARY);
        }
    }
    ~NameOrder() {
        if (collator_ != nullptr) {
            ucol_close(collator_);
        }
    }
    // The destructor closes the collator, so a copy would close the same one twice.
    NameOrder(const NameOrder&) = delete;
    NameOrder& operator=(const NameOrder&) = delete;

    // Negative, zero or positive.
    int compare(std::string_view a, std::string_view b) const {
        // With no collator at all, names are still ordered, by their bytes, so a list can be shown
        // without ICU data.
        if (collator_ == nullptr) {
            return a.compare(b);
        }
        UErrorCode status = U_ZERO_ERROR;
        const UCollationResult result = ucol_strcollUTF8(collator_, a.data(), static_cast<int32_t>(a.size()),
                                                         b.data(), static_cast<int32_t>(b.size()), &status);
        if (U_FAILURE(status)) {
            return a.compare(b);
        }
        return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
    }

private:
    UCollator* collator_ = nullptr;
};

// Equal names fall back to the id, so the same rows always come back in one order.
template <class T, class Name, class Id> void sortByName(std::vector<T>& items, Name name, Id id) {
    // One collator serves the whole sort; opening one per comparison would be far more costly.
    const NameOrder order;
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const int byName = order.compare(name(a), name(b));
        if (byName != 0) {
            return byName < 0;
        }
        return id(a) < id(b);
    });
}

} // namespace

// --- construction -------------------------------------------------------------------

std::string_view Store::tableName(Table table) {
    // These names are joined into SQL text, because a table name cannot be a bound parameter. They
    // come from this fixed list, not from input.
    switch (table) {
    case Table::platform:
        return "platform";
    case Table::account:
        return "account";
    case Table::credential:
        return "credential";
    case Table::varset:
        return "varset";
    }
    return "platform";
}

// Migrations are recorded by identifier, so editing the body of one that a database has already
// applied changes nothing there. A schema change needs a new identifier, registered after the
// existing ones.
void Store::migrate(DatabaseQueue& queue) {
    DatabaseMigrator migrator;
    migrator.registerMigration("v1", [](DatabaseAccess& access) {
        for (const Table table : {Table::platform, Table::account, Table::credential, Table::varset}) {
            access.execute("CREATE TABLE " + std::string(tableName(table)) +
                           " (id TEXT PRIMARY KEY NOT NULL, json TEXT NOT NULL)");
        }
        access.execute("CREATE TABLE folder (path TEXT PRIMARY KEY NOT NULL, added REAL NOT NULL)");
        access.execute("CREATE TABLE setting (key TEXT PRIMARY KEY NOT NULL, json TEXT NOT NULL)");
        // AUTOINCREMENT keeps seq rising and never reuses a number, even after rows are deleted,
        // so seq gives the order of insertion. The UNIQUE id is what the ON CONFLICT(id) clause in
        // writeAudit relies on.
        access.execute("CREATE TABLE audit (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, "
                       "time REAL NOT NULL, json TEXT NOT NULL)");
    });
    migrator.registerMigration("v2-folder-binding", [](DatabaseAccess& access) {
        access.execute("CREATE TABLE folder_binding (path TEXT PRIMARY KEY NOT NULL, json TEXT NOT NULL)");
    });
    migrator.migrate(queue);
}

Store Store::init(const std::string& path) {
    DatabaseQueue queue = DatabaseQueue::open(path);
    migrate(queue);
    queue.useWriteAheadLog();
    // Runs after the switch to write-ahead logging, which can create the side files. They hold
    // database content too, so they get the same owner-only mode, as does a main file that existed
    // with a wider one. Those not present are skipped, and a failed chmod does not stop the
    // opening.
    for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0) {
            (void)::chmod(file.c_str(), 0600);
        }
    }
    return Store(std::move(queue));
}

Store Store::inMemory() {
    DatabaseQueue queue = DatabaseQueue::inMemory();
    migrate(queue);
    return Store(std::move(queue));
}

// --- shared record operations -------------------------------------------------------

template <class T> std::vector<T> Store::all(Table table) {
    // The rows come back in no promised order, so each caller sorts the result.
    const std::string sql = "SELECT json FROM " + std::string(tableName(table));
    const std::vector<std::string> texts =
        db.read([&](DatabaseAccess& access) { return access.fetchTexts(sql); });
    std::vector<T> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        try {
            out.push_back(JSONCoding::decode<T>(text));
        } catch (const std::exception&) {
            // A damaged row stays in the table until it is overwritten or deleted by id.
        }
    }
    return out;
}

// Saving the same id twice leaves one row holding the second JSON. The write uses the default
// durability, so it is on the disk when this returns.
void Store::upsert(Table table, const std::string& id, const std::string& json) {
    const std::string sql = "INSERT INTO " + std::string(tableName(table)) +
                            " (id, json) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET json = excluded.json";
    db.write([&](DatabaseAccess& access) { access.execute(sql, {id, json}); });
}

// An id that is not in the table deletes nothing and is not an error.
void Store::remove(Table table, const std::string& id) {
    const std::string sql = "DELETE FROM " + std::string(tableName(table)) + " WHERE id = ?";
    db.write([&](DatabaseAccess& access) { access.execute(sql, {id}); });
}

// --- records ------------------------------------------------------------------------

std::vector<Account> Store::accounts() {
    std::vector<Account> out = all<Account>(Table::account);
    // Groups accounts by platform, oldest first within each. The id settles equal times, since
    // std::sort may otherwise return ties in a different order.
    std::sort(out.begin(), out.end(), [](const Account& a, const Account& b) {
        if (a.platform != b.platform) {
            return a.platform < b.platform;
        }
        if (a.createdAt != b.createdAt) {
            return a.createdAt < b.createdAt;
        }
        return a.id < b.id;
    });
    return out;
}

std::vector<Credential> Store::credentials() {
    std::vector<Credential> out = all<Credential>(Table::credential);
    std::sort(out.begin(), out.end(), [](const Credential& a, const Credential& b) {
        if (a.createdAt != b.createdAt) {
            return a.createdAt < b.createdAt;
        }
        return a.id < b.id;
    });
    return out;
}

std::vector<VarSet> Store::varsets() {
    std::vector<VarSet> out = all<VarSet>(Table::varset);
    sortByName(
        out, [](const VarSet& set) -> const std::string& { return set.name; },
        [](const VarSet& set) -> const std::string& { return set.id; });
    return out;
}

void Store::saveAccount(const Account& account) {
    upsert(Table::account, account.id, JSONCoding::encodeString(account));
}

void Store::saveCredential(const Credential& credential) {
    upsert(Table::credential, credential.id, JSONCoding::encodeString(credential));
}

void Store::saveVarSet(const VarSet& set) {
    upsert(Table::varset, set.id, JSONCoding::encodeString(set));
}

void Store::addFolder(const std::string& path) {
    const double now = secondsSince1970(std::chrono::system_clock::now());
    db.write([&](DatabaseAccess& access) {
        // OR IGNORE makes adding a known path harmless: the row stays and keeps its first added
        // time.
        access.execute("INSERT OR IGNORE INTO folder (path, added) VALUES (?, ?)", {path, now});
    });
}

std::vector<Platform> Store::platforms() {
    std::vector<Platform> out = all<Platform>(Table::platform);
    sortByName(
        out, [](const Platform& platform) -> const std::string& { return platform.displayName(); },
        [](const Platform& platform) -> const std::string& { return platform.id(); });
    return out;
}

void Store::savePlatform(const Platform& platform) {
    upsert(Table::platform, platform.id(), JSONCoding::encodeString(platform));
}

void Store::deletePlatform(const std::string& id) {
    remove(Table::platform, id);
}

void Store::deleteAccount(const std::string& id) {
    remove(Table::account, id);
}

void Store::deleteCredential(const std::string& id) {
    remove(Table::credential, id);
}

void Store::deleteVarSet(const std::string& id) {
    remove(Table::varset, id);
}

// --- folders ------------------------------------------------------------------------

std::map<std::string, FolderConfig> Store::folderBindings() {
    std::map<std::string, FolderConfig> out;
    std::vector<DatabaseRow> rows;
    try {
        rows = db.read(
            [](DatabaseAccess& access) { return access.fetchRows("SELECT path, json FROM folder_binding"); });
    } catch (const std::exception&) {
        return out;
    }
    for (const DatabaseRow& row : rows) {
        const std::optional<std::string> path = row.text("path");
        const std::optional<std::string> json = row.text("json");
        if (!path || !json) {
            continue;
        }
        try {
            out.insert_or_assign(*path, JSONCoding::decode<FolderConfig>(*json));
        } catch (const std::exception&) {
        }
    }
    return out;
}

// No config means delete: the row goes away instead of holding an empty binding. An engaged config
// is stored even when it is empty.
void Store::saveFolderBinding(const std::string& path, const std::optional<FolderConfig>& config) {
    if (config) {
        const std::string json = JSONCoding::encodeString(*config);
        db.write([&](DatabaseAccess& access) {
            access.execute("INSERT INTO folder_binding (path, json) VALUES (?, ?) "
                           "ON CONFLICT(path) DO UPDATE SET json = excluded.json",
                           {path, json});
        });
    } else {
        db.write([&](DatabaseAccess& access) {
            access.execute("DELETE FROM folder_binding WHERE path = ?", {path});
        });
    }
}

std::vector<std::string> Store::folders() {
    // SQLite compares these paths byte by byte, so "/Zed" comes before "/alpha", unlike the name
    // lists sorted through NameOrder.
    return db.read(
        [](DatabaseAccess& access) { return access.fetchTexts("SELECT path FROM folder ORDER BY path"); });
}

// Touches the folder table alone; a binding for the same path stays until saveFolderBinding is
// called without a config.
void Store::removeFolder(const std::string& path) {
    db.write([&](DatabaseAccess& access) { access.execute("DELETE FROM folder WHERE path = ?", {path}); });
}

// --- settings -----------------------------------------------------------------------

std::optional<std::string> Store::settingJSON(std::string_view key) {
    try {
        return db.read([&](DatabaseAccess& access) {
            return access.fetchText("SELECT json FROM setting WHERE key = ?", {key});
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Store::setSettingJSON(std::string_view key, const Json& value) {
    const std::string json = JSONCoding::encodeString(value);
    db.write([&](DatabaseAccess& access) {
        access.execute("INSERT INTO setting (key, json) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET json = "
                       "excluded.json",
                       {key, json});
    });
}

FolderConfig Store::globalBinding() {
    return setting<FolderConfig>("global-binding").value_or(FolderConfig::empty());
}

void Store::saveGlobalBinding(const FolderConfig& config) {
    setSetting("global-binding", config);
}

// The mutex is already held when this returns and is released when the caller's lock object is
// destroyed, so dropping the result unlocks at once. The functions in this file do not take it: it
// orders only callers that ask for it, and a thread must not ask twice.
std::unique_lock<std::mutex> Store::lockUpdates() {
    return std::unique_lock(*updates);
}

// --- activity log -------------------------------------------------------------------

Store::~Store() {
    // The queue pointer can be empty, and writeQueuedAudit dereferences it without a check.
    if (!queued) {
        return;
    }
    // An exception leaving a destructor would end the program.
    try {
        writeQueuedAudit();
    } catch (const std::exception&) {
        // Nobody is left to tell; the entries are lost as a crash would lose them.
    }
}

void Store::writeAudit(DatabaseAccess& access, const AuditEntry& entry) {
    const std::string json = JSONCoding::encodeString(entry);
    const double time = secondsSince1970(entry.time);
    // An upsert that ends in its update branch still takes the next number of the
    // AUTOINCREMENT sequence. Every run is written twice (started, then finished), so
    // those gaps would let the trim below keep only about half the log. Updating first
    // means an existing id never reaches the insert.
    access.execute("UPDATE audit SET json = ? WHERE id = ?", {json, entry.id});
    if (access.changes() == 0) {
        access.execute(
            "INSERT INTO audit (id, time, json) VALUES (?, ?, ?) ON CONFLICT(id) DO UPDATE SET json = "
            "excluded.json",
            {entry.id, time, json});
    }
}

void Store::writeQueued(DatabaseAccess& access) {
    // Taken inside the access: a reader that misses an entry in the queue then waits
    // for this transaction and finds it in the table.
    std::vector<AuditEntry> entries;
    {
        std::lock_guard lock(queued->lock);
        // Swapping keeps the queue locked only for a moment, so threads calling queueAudit do not
        // wait while the rows are written.
        entries.swap(queued->entries);
    }
    // Queue order matters when an id was queued twice: the later version updates the row the
    // earlier one made.
    for (const AuditEntry& entry : entries) {
        writeAudit(access, entry);
    }
}

void Store::appendAudit(const AuditEntry& entry) {
    // Entries come with every command run; waiting for the disk at each would slow every
    // run down. The next durable write flushes the entries written before it.
    try {
        db.write(Durability::relaxed, [&](DatabaseAccess& access) {
            // Older queued entries go first. They get lower numbers, and a queued earlier version
            // of this same id cannot overwrite the newer one.
            writeQueued(access);
            writeAudit(access, entry);
            // "Newest" is the most recently inserted, not the latest time. 5000 is auditCapacity.
            access.execute("DELETE FROM audit WHERE seq <= (SELECT MAX(seq) FROM audit) - 5000");
        });
    } catch (...) {
        // Counts failed transactions, not entries, and the caller still gets the exception.
        ++queued->failures;
        throw;
    }
}

// Only memory is touched, so the caller never waits for the disk. The result is true just for the
// entry that ends an empty queue: of three queued in a row the first gets true, the others false,
// until a write empties it again.
bool Store::queueAudit(AuditEntry entry) {
    std::lock_guard lock(queued->lock);
    const bool wasEmpty = queued->entries.empty();
    queued->entries.push_back(std::move(entry));
    return wasEmpty;
}

void Store::writeQueuedAudit() {
    {
        std::lock_guard lock(queued->lock);
        if (queued->entries.empty()) {
            return;
        }
    }
    try {
        db.write(Durability::relaxed, [&](DatabaseAccess& access) {
            writeQueued(access);
            access.execute("DELETE FROM audit WHERE seq <= (SELECT MAX(seq) FROM audit) - 5000");
        });
    } catch (...) {
        ++queued->failures;
        throw;
    }
}

unsigned long long Store::auditFailures() const {
    return queued->failures.load();
}

std::optional<AuditEntry> Store::auditEntry(const std::string& id) {
    {
        std::lock_guard lock(queued->lock);
        const auto& entries = queued->entries;
        // Searched from the back because one id can be queued more than once, and the last one
        // queued is the newest. A queued version also wins over the row in the table, which may be
        // older.
        const auto found = std::find_if(entries.rbegin(), entries.rend(),
                                        [&](const AuditEntry& entry) { return entry.id == id; });
        if (found != entries.rend()) {
            return *found;
        }
    }
    try {
        const std::optional<std::string> json = db.read([&](DatabaseAccess& access) {
            return access.fetchText("SELECT json FROM audit WHERE id = ?", {id});
        });
        if (!json) {
            return std::nullopt;
        }
        return JSONCoding::decode<AuditEntry>(*json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<AuditEntry> Store::audit(long long limit) {
    // Moves waiting entries into the table so the query sees them; if that fails, the error
    // reaches the caller and nothing is read. It has to finish before the read begins, as one
    // access cannot run inside another.
    writeQueuedAudit();
    const std::vector<std::string> texts = db.read([&](DatabaseAccess& access) {
        // The limit counts rows before decoding: asking for 10 when one of them is damaged returns
        // 9. SQLite takes a negative limit as no limit.
        return access.fetchTexts("SELECT json FROM audit ORDER BY seq DESC LIMIT ?", {limit});
    });
    std::vector<AuditEntry> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        try {
            out.push_back(JSONCoding::decode<AuditEntry>(text));
        } catch (const std::exception&) {
        }
    }
    return out;
}

} // namespace lirm
