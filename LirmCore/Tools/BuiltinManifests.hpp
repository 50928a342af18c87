#pragma once
// The platform manifests shipped with the application (Manifests/*.json in the resource
// folder) and the name search that finds one for a word a person, an agent or the tool
// catalog uses.
//
// all() is read once per process, on first use from any thread, and never again. A file that
// does not decode is left out; a missing folder gives an empty list. Nothing here throws.
#include "LirmCore/Models/PlatformManifest.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lirm::BuiltinManifests {

// Every manifest of the resource folder's Manifests, sorted by display name.
const std::vector<PlatformManifest>& all();

// Every *.json of the folder that decodes, sorted by display name (then by name).
std::vector<PlatformManifest> load(const std::filesystem::path& folder);

// The first manifest that matches the name, trimmed and lower-cased (the key), in these passes
// over the list: name equal to the key's slug or to the key; display name, lower-cased, equal to
// the key; binaries holding the key; display name's slug equal to the key's slug; and, for a key
// of more than two characters, display name, lower-cased, beginning with the key.
std::optional<PlatformManifest> find(std::string_view name, const std::vector<PlatformManifest>& list);
inline std::optional<PlatformManifest> find(std::string_view name) {
    return find(name, all());
}

} // namespace lirm::BuiltinManifests
