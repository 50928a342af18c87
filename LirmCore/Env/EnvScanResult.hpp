#pragma once
// The result of an env folder scan (EnvScanner::scan). Every record travels as JSON with its
// field names as keys; absent optionals are left out. No record ever holds a secret value:
// secrets show only as a preview and a fingerprint.
#include "LirmCore/Support/JSONCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lirm {

// One entry of one env file.
struct EnvKeyReport {
    std::string key;
    // "platform", "secret", "reference" or "config".
    std::string classification;
    // Platform entries: the platform id and the env role.
    std::optional<std::string> platform;
    std::optional<std::string> role;
    // Secret entries: the classifier's reason; reference entries: the reference text.
    std::optional<std::string> reason;
    // A secret entry, or a platform entry whose role is secret.
    bool secret = false;
    // What may be shown of the value: EnvScanner::secretPreview for secrets, else the
    // value's first 120 characters.
    std::string preview;
    // Secret entries with a non-empty value: Hashing::fingerprint of the value.
    std::optional<std::string> fingerprint;
    // The entry's first line, 1-based.
    long long line = 0;
    // Whether the value was ever committed, when the history was searched for it.
    std::optional<bool> inGitHistory;

    bool operator==(const EnvKeyReport&) const = default;
    Json toJSON() const;
    static EnvKeyReport fromJSON(const Json& json);
};

// One env file.
struct EnvFileReport {
    // The file's absolute path.
    std::string path;
    std::vector<EnvKeyReport> entries;
    // git answered for the file's folder.
    bool inGitRepo = false;
    // Whether git ignores the file; absent when git was not asked or did not answer.
    std::optional<bool> gitignored;
    std::vector<std::string> warnings;

    // The path without its last component (not written to JSON).
    std::string folder() const;

    bool operator==(const EnvFileReport&) const = default;
    Json toJSON() const;
    static EnvFileReport fromJSON(const Json& json);
};

// One secret value found in more than one place.
struct DuplicateGroup {
    std::string fingerprint;
    // "<file path>:<key>", ascending.
    std::vector<std::string> locations;

    bool operator==(const DuplicateGroup&) const = default;
    Json toJSON() const;
    static DuplicateGroup fromJSON(const Json& json);
};

struct EnvScanResult {
    std::string root;
    // In path order.
    std::vector<EnvFileReport> files;
    // By fingerprint, ascending.
    std::vector<DuplicateGroup> duplicates;

    bool operator==(const EnvScanResult&) const = default;
    Json toJSON() const;
    static EnvScanResult fromJSON(const Json& json);
};

} // namespace lirm
