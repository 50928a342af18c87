#pragma once
// Records and a raw SQLite handle for the store's tests: the raw handle builds files
// the way an older version or a damaged disk would leave them, and reads columns the
// store does not return.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Store/Store.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sqlite3.h>
#include <string>

namespace lirm {

// The store's own connection, as the store left it after its last access.
class StoreProbe {
public:
    // "2" (FULL) or "1" (NORMAL).
    static std::string synchronous(Store& store) {
        return store.db.read(
            [](DatabaseAccess& access) { return access.fetchText("PRAGMA synchronous").value_or("?"); });
    }
};

} // namespace lirm

namespace lirm::test {

inline Date at(const char* text) {
    return JSONCoding::parseDate(text);
}

inline Account makeAccount(std::string id, std::string platform, std::string name, Date createdAt) {
    return Account{std::move(id),
                   std::move(platform),
                   std::move(name),
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   true,
                   false,
                   "/config",
                   Policy{ApproveMode::risky, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::unverified,
                   createdAt,
                   std::nullopt};
}

inline Credential makeCredential(std::string id, Date createdAt) {
    return Credential{std::move(id),      "acc",        "full",    "token",
                      "0123456789abcdef", std::nullopt, createdAt, std::nullopt};
}

inline VarSet makeVarSet(std::string id, std::string name) {
    return VarSet{std::move(id), std::move(name), {}, {}, at("2025-03-01T12:00:00Z")};
}

inline Platform makePlatform(std::string name, std::string displayName) {
    return Platform{PlatformManifest(std::move(name), std::move(displayName)), true,
                    at("2025-03-01T12:00:00Z")};
}

inline AuditEntry makeEntry(std::string id, Date time, std::string action = "run",
                            std::string decision = "allowed") {
    return AuditEntry{std::move(id), time,         Caller::shim, std::move(action), std::nullopt,
                      std::nullopt,  {},           {},           std::nullopt,      std::move(decision),
                      std::nullopt,  std::nullopt, std::nullopt};
}

// A second connection straight to the file, outside the store.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
    }
    ~RawDatabase() { sqlite3_close(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        }
        sqlite3_free(message);
    }

    // The first column of every row, joined by ",".
    std::string column(const std::string& sql) {
        std::string out;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            out += (out.empty() ? "" : ",") + std::string(text ? text : "NULL");
        }
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace lirm::test
