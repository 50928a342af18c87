/*
 * Reads platform manifests from JSON files and looks one up by a loosely typed name. load() skips
 * entries it cannot use and sorts the rest; all() keeps the result for the shipped folder in a
 * static. find() tries its tests from strict to loose and copies the first hit, so the order of
 * the list decides between equal matches.
 */
#include "LirmCore/Tools/BuiltinManifests.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <system_error>

namespace lirm::BuiltinManifests {

namespace {

namespace fs = std::filesystem;


// The pointer leads into list, so it is valid only as long as the list is unchanged.
const PlatformManifest* firstWhere(const std::vector<PlatformManifest>& list,
                                   const std::function<bool(const PlatformManifest&)>& test) {
    auto found = std::find_if(list.begin(), list.end(), test);
    return found == list.end() ? nullptr : &*found;
}

} // namespace

std::vector<PlatformManifest> load(const fs::path& folder) {
    std::vector<PlatformManifest> manifests;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return manifests;
    }
    for (const fs::directory_entry& entry : entries) {
        // A failed type query counts as not a regular file, so the entry is skipped.
        if (entry.path().extension() != ".json" || !entry.is_regular_file(error)) {
            continue;
        }
        auto text = SecureFS::readText(entry.path());
        if (!text) {
            continue;
        }
        try {
            manifests.push_back(JSONCoding::decode<PlatformManifest>(*text));
        } catch (const Error&) {
            // One damaged file costs that platform only, not the whole catalog.
        }
    }
    // Directory order is unspecified; the name breaks ties so that equal display names keep a
    // fixed order.
    std::sort(manifests.begin(), manifests.end(), [](const PlatformManifest& a, const PlatformManifest& b) {
        return a.displayName != b.displayName ? a.displayName < b.displayName : a.name < b.name;
    });
    return manifests;
}

const std::vector<PlatformManifest>& all() {
    static const std::vector<PlatformManifest> manifests = load(ResourceFolder::named("Manifests"));
    return manifests;
}

std::optional<PlatformManifest> find(std::string_view name, const std::vector<PlatformManifest>& list) {
    const std::string key = Unicode::lowercased(Unicode::trimmedWhitespace(name));
    const std::string slug = Slug::make(key);
    if (key.empty()) {
        return std::nullopt;
    }
    // Each test runs over the whole list before the next, so an exact name late in the list wins
    // over an earlier display name that merely begins with the key.
    const std::vector<std::function<bool(const PlatformManifest&)>> passes = {
        [&](const PlatformManifest& m) { return m.name == slug || m.name == key; },
        [&](const PlatformManifest& m) { return Unicode::lowercased(m.displayName) == key; },
        [&](const PlatformManifest& m) {
            return std::find(m.binaries.begin(), m.binaries.end(), key) != m.binaries.end();
        },
        [&](const PlatformManifest& m) { return Slug::make(m.displayName) == slug; },
        [&](const PlatformManifest& m) {
            return Unicode::characterCount(key) > 2 && Unicode::lowercased(m.displayName).starts_with(key);
        },
    };
    for (const auto& pass : passes) {
        if (const PlatformManifest* found = firstWhere(list, pass)) {
            return *found;
        }
    }
    return std::nullopt;
}

} // namespace lirm::BuiltinManifests
