#pragma once
// Every persistent record of the system in one SQLite database: platforms, accounts,
// credential metadata, variable sets, folder bindings and the global binding,
// remembered folders, settings and the activity log (the newest 5,000 entries).
// Records are stored as compact JSON keyed by their identifier; secret values never
// come here.
//
// Every operation is one access through the single database queue, so any thread may
// call the store and each write (an append with its trim included) is one transaction.
// Records, bindings, folders and settings are on the disk when their save returns; an
// appended activity entry survives a crash of the application, and in a power cut only
// the entries appended since the last other save can be lost. A queued activity entry
// is read back at once but reaches the disk only with the next write of the log (or
// when the store goes): a crash before then loses it.
// Lists skip rows that do not read and break ties by id, so the same rows always come
// back in the same order. Writes and the failing lists throw DatabaseError or JSONError;
// folderBindings, globalBinding, setting and auditEntry never fail.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Store/Database.hpp"
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace lirm {

class StoreError : public Error {
public:
    enum class Kind { notFound, conflict };

    // "Not found: " + what.
    static StoreError notFound(const std::string& what);
    // The text itself.
    static StoreError conflict(const std::string& text);

    Kind kind() const { return kind_; }

private:
    StoreError(Kind kind, const std::string& message) : Error(message), kind_(kind) {}
    Kind kind_;
};

class Store {
public:
    // The activity log keeps this many of the most recently inserted entries.
    static constexpr long long auditCapacity = 5000;

    // Opens or creates the database file, applies the migrations, switches it to
    // write-ahead logging and gives the file and its companions mode 0600. Throws
    // DatabaseError when the file cannot be opened or migrated; such a file is left
    // exactly as it was.
    static Store init(const std::string& path);
    // A new private, empty database in memory with the same tables.
    static Store inMemory();

    std::vector<Account> accounts();       // by platform, then createdAt, then id
    std::vector<Credential> credentials(); // by createdAt, then id
    std::vector<VarSet> varsets();         // by name (localized, ignoring case), then id
    void saveAccount(const Account& account);
    void saveCredential(const Credential& credential);
    void saveVarSet(const VarSet& set);
    // Remembers the folder now; a remembered folder keeps its first time.
    void addFolder(const std::string& path);
    std::vector<Platform> platforms(); // by display name (localized, ignoring case), then id
    void savePlatform(const Platform& platform);
    void deletePlatform(const std::string& id);
    // Removes the account row only; its credentials are the caller's to delete.
    void deleteAccount(const std::string& id);
    void deleteCredential(const std::string& id);
    void deleteVarSet(const std::string& id);
    std::map<std::string, FolderConfig> folderBindings();
    // Absent removes the folder's binding.
    void saveFolderBinding(const std::string& path, const std::optional<FolderConfig>& config);
    // Remembered paths in byte order.
    std::vector<std::string> folders();
    // Forgets the folder; its binding stays.
    void removeFolder(const std::string& path);

    // The stored value read as T: a record with fromJSON, Date, bool, a number type or
    // std::string. Absent when there is no row or the value does not read as T.
    template <class T> std::optional<T> setting(std::string_view key);
    template <class T> void setSetting(std::string_view key, const T& value);

    // The stored global binding, else the empty one.
    FolderConfig globalBinding();
    void saveGlobalBinding(const FolderConfig& config);

    Store(Store&&) noexcept = default;
    Store& operator=(Store&&) noexcept = default;
    // Writes the entries still queued; a failure loses them.
    ~Store();

    // Appends the entry, or replaces the JSON of the entry with its id (which keeps
    // its place and time), then trims the log to auditCapacity entries. Queued entries
    // are written first, in the same transaction, so the later write of an id wins.
    void appendAudit(const AuditEntry& entry);
    // Holds the entry for writeQueuedAudit() without touching the database; every read
    // of the log sees it from now on. True when the queue was empty before, that is
    // when whoever writes the queue has to be woken.
    bool queueAudit(AuditEntry entry);
    // Writes every queued entry in one transaction, in queue order, as appendAudit
    // would. Any thread. On failure the entries taken are lost and the error is thrown.
    void writeQueuedAudit();
    // A queued entry first, else the stored one.
    std::optional<AuditEntry> auditEntry(const std::string& id);
    // How many writes of the log have failed so far; each may have lost the entries it
    // wrote and the queued ones it took. Any thread.
    unsigned long long auditFailures() const;
    // At most limit entries, most recently inserted first; a negative limit gives all.
    // Writes the queue first.
    std::vector<AuditEntry> audit(long long limit);

    // Held for the whole of a run that reads records, decides, and then saves several of
    // them (an env import), so that two such runs on one store never interleave and each
    // sees what the one before it saved. The store's own operations do not take it, so
    // they may be called while it is held; it is not re-entrant.
    [[nodiscard]] std::unique_lock<std::mutex> lockUpdates();

private:
    // Lets the store's tests read the connection's settings through the queue.
    friend class StoreProbe;

    // The four record tables; each case's text is the table's name, and the only
    // text ever put into a statement by the store.
    enum class Table { platform, account, credential, varset };

    explicit Store(DatabaseQueue db) : db(std::move(db)) {}
    static std::string_view tableName(Table table);
    static void migrate(DatabaseQueue& queue);

    template <class T> std::vector<T> all(Table table);
    void upsert(Table table, const std::string& id, const std::string& json);
    void remove(Table table, const std::string& id);

    std::optional<std::string> settingJSON(std::string_view key);
    void setSettingJSON(std::string_view key, const Json& value);

    struct AuditQueue {
        std::mutex lock;
        std::vector<AuditEntry> entries;
        std::atomic<unsigned long long> failures{0};
    };
    // Inside an access of db: takes the queue and writes it.
    void writeAudit(DatabaseAccess& access, const AuditEntry& entry);
    void writeQueued(DatabaseAccess& access);

    DatabaseQueue db;
    // Shared, so that the store stays movable.
    std::shared_ptr<std::mutex> updates = std::make_shared<std::mutex>();
    // Null only in a moved-from store.
    std::shared_ptr<AuditQueue> queued = std::make_shared<AuditQueue>();
};

// --- settings -----------------------------------------------------------------------

namespace StoreDetail {

template <class T> std::optional<T> readSetting(const Json& json) {
    if constexpr (requires { T::fromJSON(json); }) {
        return T::fromJSON(json);
    } else if constexpr (std::is_same_v<T, Date>) {
        if (!json.is_string()) {
            return std::nullopt;
        }
        return JSONCoding::tryParseDate(json.get<std::string>());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) {
            return std::nullopt;
        }
        return json.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        // A number that does not fit T is not a T.
        if (json.is_number_unsigned()) {
            const auto number = json.get<unsigned long long>();
            return std::in_range<T>(number) ? std::optional<T>(static_cast<T>(number)) : std::nullopt;
        }
        if (json.is_number_integer()) {
            const auto number = json.get<long long>();
            return std::in_range<T>(number) ? std::optional<T>(static_cast<T>(number)) : std::nullopt;
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!json.is_number()) {
            return std::nullopt;
        }
        return json.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) {
            return std::nullopt;
        }
        return json.get<std::string>();
    } else {
        return json.get<T>();
    }
}

template <class T> Json writeSetting(const T& value) {
    if constexpr (requires { value.toJSON(); }) {
        return value.toJSON();
    } else if constexpr (std::is_same_v<T, Date>) {
        return JSONCoding::dateJSON(value);
    } else {
        return Json(value);
    }
}

} // namespace StoreDetail

template <class T> std::optional<T> Store::setting(std::string_view key) {
    const std::optional<std::string> text = settingJSON(key);
    if (!text) {
        return std::nullopt;
    }
    try {
        return StoreDetail::readSetting<T>(JSONCoding::parse(*text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <class T> void Store::setSetting(std::string_view key, const T& value) {
    setSettingJSON(key, StoreDetail::writeSetting(value));
}

} // namespace lirm
