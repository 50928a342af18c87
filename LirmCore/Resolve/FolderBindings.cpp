#include "LirmCore/Resolve/FolderBindings.hpp"

#include "LirmCore/Support/Paths.hpp"

#include <algorithm>
#include <filesystem>

namespace lirm {

FolderBindings& FolderBindings::shared() {
    static FolderBindings instance;
    return instance;
}

namespace {

// Whether an absolute path is in standard form already: every component between its
// slashes is a name (not empty, ".", or ".."), and it ends in one unless it is "/".
bool isStandardAbsolute(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return false;
    }
    if (path.size() == 1) {
        return true;
    }
    std::size_t start = 1;
    while (true) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == path.size()) {
            return true;
        }
        start = end + 1;
    }
}

} // namespace

std::string FolderBindings::normalizedPath(std::string_view path) {
    // Nearly every path handed in (each folder of a chain walk, every trust lookup) is
    // in standard form already, which normalizing would only copy twice to find out.
    if (isStandardAbsolute(path)) {
        return std::string(path);
    }
    std::string out;
    if (path.starts_with("/") || path == "~" || path.starts_with("~/")) {
        // The base is never used for an absolute or home-relative path, so this
        // cannot touch the working folder.
        out = LirmPaths::absolute(path, "/");
    } else {
        // A relative working folder is walked as it stands, so it is kept relative.
        out = std::filesystem::path(std::string(path)).lexically_normal().string();
    }
    if (out.size() > 1 && out.back() == '/') {
        out.pop_back();
    }
    return out.empty() ? std::string(".") : out;
}

void FolderBindings::configure(const std::map<std::string, FolderConfig>& bindings, Persist persist) {
    std::map<std::string, FolderConfig> normalized;
    for (const auto& [path, config] : bindings) {
        normalized.insert_or_assign(normalizedPath(path), config);
    }
    std::lock_guard<std::mutex> writing(writeLock_);
    std::lock_guard<std::mutex> guard(lock_);
    map_ = std::move(normalized);
    persist_ = std::move(persist);
    ++revision_;
}

std::optional<FolderConfig> FolderBindings::get(std::string_view path) const {
    const std::string key = normalizedPath(path);
    std::lock_guard<std::mutex> guard(lock_);
    if (auto it = map_.find(key); it != map_.end()) {
        return it->second;
    }
    return std::nullopt;
}

std::optional<FolderConfig> FolderBindings::getNormalized(std::string_view normalized) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (map_.empty()) {
        return std::nullopt;
    }
    if (auto it = map_.find(std::string(normalized)); it != map_.end()) {
        return it->second;
    }
    return std::nullopt;
}

void FolderBindings::set(std::string_view path, const std::optional<FolderConfig>& config) {
    const std::string key = normalizedPath(path);
    std::lock_guard<std::mutex> writing(writeLock_);
    Persist persist;
    {
        std::lock_guard<std::mutex> guard(lock_);
        persist = persist_;
    }
    if (persist) {
        persist(key, config);
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (config) {
        map_.insert_or_assign(key, *config);
    } else {
        map_.erase(key);
    }
    ++revision_;
}

} // namespace lirm
