/*
 * Keeps an in-memory record of decisions on file contents and import notes, and hands each changed
 * record to a hook for storing. Callers hash the bytes they read with contentHash and pass path
 * and hash to state, trust or refuse; paths go through key first, so different spellings of one
 * path can meet in one entry. Edits run through change, which serializes them, while lookups take
 * only the short lock and return copies. configure has to supply the stored record and the hook
 * first; until then the record is empty and edits stay in memory.
 */
#include "LirmCore/Resolve/FolderTrust.hpp"

#include "LirmCore/Resolve/FolderBindings.hpp"

#include <array>
#include <filesystem>
#include <openssl/evp.h>
#include <system_error>
#include <utility>

namespace lirm {

namespace {

std::map<std::string, std::string> optionalMap(const Json& json, std::string_view key) {
    return JSONCoding::optionalStringMap(json, key).value_or(std::map<std::string, std::string>{});
}

} // namespace

Json FolderTrustRecord::toJSON() const {
    Json imports = Json::object();
    for (const auto& [folder, file] : imported) {
        imports[folder] = Json{{"sha256", file.sha256}, {"config", file.config.toJSON()}};
    }
    return Json{{"trusted", Json(trusted)}, {"refused", Json(refused)}, {"imported", imports}};
}

FolderTrustRecord FolderTrustRecord::fromJSON(const Json& json) {
    JSONCoding::requireObject(json, "folder trust");
    FolderTrustRecord record;
    record.trusted = optionalMap(json, "trusted");
    record.refused = optionalMap(json, "refused");
    if (const Json* imports = JSONCoding::optionalMember(json, "imported")) {
        JSONCoding::requireObject(*imports, "imported files");
        for (const auto& [folder, file] : imports->items()) {
            JSONCoding::requireObject(file, "imported file");
            const Json* config = JSONCoding::optionalMember(file, "config");
            // Unlike the three top-level members, config is required in each entry: one entry
            // without it makes the whole record fail to load.
            if (config == nullptr) {
                throw JSONError("The member \"config\" is missing.");
            }
            // Folder keys are taken as stored, without passing through key, so they must already
            // be in standard form for a lookup to find them.
            record.imported.emplace(folder, ImportedFile{JSONCoding::requiredString(file, "sha256"),
                                                         FolderConfig::fromJSON(*config)});
        }
    }
    return record;
}

FolderTrust& FolderTrust::shared() {
    static FolderTrust instance;
    return instance;
}

std::string FolderTrust::contentHash(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        // Without a hash nothing can match a trusted content, which is the safe side.
        return {};
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3A gives "3" and then "a".
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0F];
    }
    return hex;
}

std::string FolderTrust::key(std::string_view path) {
    // Only a bare "~" or a leading "~/" counts as the home form; "~x/y" is treated as relative and
    // lands below the current folder.
    if (path.starts_with("/") || path == "~" || path.starts_with("~/")) {
        return FolderBindings::normalizedPath(path);
    }
    // A relative path means nothing once the current folder changes, so it is pinned now.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(std::string(path), error);
    return FolderBindings::normalizedPath(error ? "/" + std::string(path) : absolute.string());
}

void FolderTrust::configure(FolderTrustRecord record, Persist persist) {
    // Same lock order as in change. Waiting for a running change keeps its older copy from
    // overwriting the record set here.
    std::lock_guard<std::mutex> writing(writeLock_);
    std::lock_guard<std::mutex> guard(lock_);
    record_ = std::move(record);
    persist_ = std::move(persist);
}

FileTrust FolderTrust::state(std::string_view filePath, std::string_view sha256) const {
    if (sha256.empty()) {
        return FileTrust::unknown;
    }
    const std::string file = key(filePath);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = record_.trusted.find(file); it != record_.trusted.end() && it->second == sha256) {
        return FileTrust::trusted;
    }
    if (auto it = record_.refused.find(file); it != record_.refused.end() && it->second == sha256) {
        return FileTrust::refused;
    }
    return FileTrust::unknown;
}

// Edits a copy and installs it only after the hook returns, so an exception from edit or hook
// leaves record_ untouched. Readers go on seeing the old record meanwhile. The hook must not call
// back into a changing method or configure: writeLock_ is still held and is not recursive.
void FolderTrust::change(const std::function<void(FolderTrustRecord&)>& edit) {
    std::lock_guard<std::mutex> writing(writeLock_);
    FolderTrustRecord next;
    Persist persist;
    {
        std::lock_guard<std::mutex> guard(lock_);
        next = record_;
        persist = persist_;
    }
    edit(next);
    if (persist) {
        persist(next);
    }
    std::lock_guard<std::mutex> guard(lock_);
    record_ = std::move(next);
}

void FolderTrust::trust(std::string_view filePath, std::string_view sha256) {
    const std::string file = key(filePath);
    change([&](FolderTrustRecord& record) {
        record.trusted.insert_or_assign(file, std::string(sha256));
        record.refused.erase(file);
    });
}

void FolderTrust::refuse(std::string_view filePath, std::string_view sha256) {
    const std::string file = key(filePath);
    change([&](FolderTrustRecord& record) { record.refused.insert_or_assign(file, std::string(sha256)); });
}

void FolderTrust::noteImported(std::string_view folder, std::string_view sha256, const FolderConfig& config) {
    const std::string at = key(folder);
    change([&](FolderTrustRecord& record) {
        record.imported.insert_or_assign(at, ImportedFile{std::string(sha256), config});
    });
}

void FolderTrust::forgetImported(std::string_view folder) {
    const std::string at = key(folder);
    {
        // Skips the hook when there is nothing to forget. The inner scope must end before change,
        // which takes lock_ again; if the entry vanishes in between, erase simply does nothing.
        std::lock_guard<std::mutex> guard(lock_);
        if (!record_.imported.contains(at)) {
            return;
        }
    }
    change([&](FolderTrustRecord& record) { record.imported.erase(at); });
}

std::optional<ImportedFile> FolderTrust::imported(std::string_view folder) const {
    const std::string at = key(folder);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = record_.imported.find(at); it != record_.imported.end()) {
        return it->second;
    }
    return std::nullopt;
}

FolderTrustRecord FolderTrust::record() const {
    std::lock_guard<std::mutex> guard(lock_);
    return record_;
}

} // namespace lirm
