#pragma once
// The application-side folder bindings: one shared, thread-safe map from normalized
// folder path to FolderConfig, mirrored from the store. Every change goes through the
// persist hook (the store) first and reaches the map only when the hook succeeded.
// The map's lock is never held while the hook runs, so a get() during a slow store
// write sees the old binding; set() calls are serialized among themselves, so the
// store and the map always end with the same binding for a path.
#include "LirmCore/Models/FolderConfig.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class FolderBindings {
public:
    // Called with the normalized path and the new configuration (absent: removal)
    // before the map changes. May throw; the error reaches set()'s caller. It must
    // not call set() or configure() of the same instance.
    using Persist = std::function<void(const std::string& path, const std::optional<FolderConfig>& config)>;

    FolderBindings() = default;
    FolderBindings(const FolderBindings&) = delete;
    FolderBindings& operator=(const FolderBindings&) = delete;

    // The one instance the application uses, created empty and without a hook on first use.
    static FolderBindings& shared();

    // The key of the map: "~" expanded, repeated separators collapsed, "." removed, ".."
    // applied (in an absolute path), no trailing separator; the root stays "/". A
    // relative path stays relative ("" becomes ".").
    static std::string normalizedPath(std::string_view path);

    // Replaces the whole map (each binding under its normalized path; of two paths with
    // the same key the later in map order wins) and the hook. Never fails.
    void configure(const std::map<std::string, FolderConfig>& bindings, Persist persist);

    // A copy of the binding stored under the normalized path.
    std::optional<FolderConfig> get(std::string_view path) const;
    // The same for a path already in normalizedPath form, which is used as it stands.
    std::optional<FolderConfig> getNormalized(std::string_view normalized) const;

    // Stores (or, for an absent configuration, removes) the binding: the hook first,
    // then the map. When the hook throws, the map is left as it was and the error
    // propagates.
    void set(std::string_view path, const std::optional<FolderConfig>& config);

    // Moves on with every change of the map (configure() and set()), so that what is
    // derived from the bindings can tell whether it is still current.
    std::uint64_t revision() const { return revision_.load(); }

private:
    // Held across hook call and map update, so that two racing set() calls reach the
    // store and the map in the same order.
    std::mutex writeLock_;
    // Guards map_ and persist_; held only while reading or changing them.
    mutable std::mutex lock_;
    std::map<std::string, FolderConfig> map_;
    Persist persist_;
    std::atomic<std::uint64_t> revision_{1};
};

} // namespace lirm
