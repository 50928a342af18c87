#pragma once
// Which `.lirm.toml` contents the user has trusted. A folder's file comes with the
// folder (a cloned repository brings its own), so it binds nothing until the user has
// trusted that exact content once; a file that changes is untrusted again until the
// user approves the new content. A refusal is remembered for that content, so the
// same content is not asked about again; changed content is.
//
// The record (one settings value of the store, written through the persist hook before
// memory changes, as FolderBindings does) keys every file by its path in standard form
// and holds the SHA-256 of the content trusted or refused, and, per folder, the file
// content its application-side binding was imported from, so that a later change of
// the file can be told apart from the user's own edits of the binding.
//
// A decision is looked up by the hash of the very bytes the loader read, never by what
// the file's time stamps suggest it holds: two contents can share every stamp.
//
// Thread-safe: one shared instance, one lock, never held while the hook runs.
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

enum class FileTrust {
    trusted, // the user trusted exactly this content
    unknown, // new or changed: nobody has decided on this content yet
    refused, // the user refused exactly this content
};

// The file content an application-side binding was imported from.
struct ImportedFile {
    std::string sha256;
    FolderConfig config = FolderConfig::empty();

    bool operator==(const ImportedFile&) const = default;
};

struct FolderTrustRecord {
    // File path (standard form) to the SHA-256 (lower-case hex) of its trusted content.
    std::map<std::string, std::string> trusted;
    // File path to the SHA-256 of the content the user refused.
    std::map<std::string, std::string> refused;
    // Folder path (standard form) to the file content its binding was imported from.
    std::map<std::string, ImportedFile> imported;

    bool operator==(const FolderTrustRecord&) const = default;

    // {"imported": {folder: {"config": .., "sha256": ..}}, "refused": {..}, "trusted": {..}};
    // a missing member reads as empty. fromJSON throws JSONError for any other shape.
    Json toJSON() const;
    static FolderTrustRecord fromJSON(const Json& json);
};

class FolderTrust {
public:
    using Persist = std::function<void(const FolderTrustRecord& record)>;

    // The store's settings key of the record.
    static constexpr std::string_view settingKey = "folders.trust";

    FolderTrust() = default;
    FolderTrust(const FolderTrust&) = delete;
    FolderTrust& operator=(const FolderTrust&) = delete;

    // The one instance the application uses; empty and without a hook on first use.
    static FolderTrust& shared();

    // The SHA-256 of the text's bytes in lower-case hex (64 digits).
    static std::string contentHash(std::string_view text);
    // The key of a path: made absolute against the current folder, then in standard form.
    static std::string key(std::string_view path);

    // Replaces the record and the hook. Never fails.
    void configure(FolderTrustRecord record, Persist persist);

    FileTrust state(std::string_view filePath, std::string_view sha256) const;

    // Records the user's decision on this content (the hook first; its error propagates
    // and memory stays as it was). Trusting drops a refusal of the file, refusing leaves
    // the trust of earlier content, which no longer matches anyway.
    void trust(std::string_view filePath, std::string_view sha256);
    void refuse(std::string_view filePath, std::string_view sha256);

    // Notes that the folder's binding was imported from this content; forgetImported
    // drops the note. Both go through the hook.
    void noteImported(std::string_view folder, std::string_view sha256, const FolderConfig& config);
    void forgetImported(std::string_view folder);
    std::optional<ImportedFile> imported(std::string_view folder) const;

    FolderTrustRecord record() const;

private:
    void change(const std::function<void(FolderTrustRecord&)>& edit);

    // Serializes changes, so the store and memory end with the same record.
    std::mutex writeLock_;
    // Guards record_ and persist_; held only while reading or changing them.
    mutable std::mutex lock_;
    FolderTrustRecord record_;
    Persist persist_;
};

} // namespace lirm
