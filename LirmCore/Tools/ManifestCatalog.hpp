#pragma once
// The platform manifests shipped with the application (the direct *.json entries of the
// resource folder's Manifests), the name search that finds one for a word a person, an agent
// or the tool catalog uses, the manifest for a binary the catalog does not know, and single
// manifests to and from JSON text.
//
// Nothing is cached: builtin() reads and decodes the folder at every call (it is small). A
// file that cannot be read or does not decode is left out silently; a missing folder gives an
// empty list. Only decode and encode throw (JSONError). Safe from any thread.
#include "LirmCore/Models/PlatformManifest.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::ManifestCatalog {

// What prefill answers: the manifest, and whether it came from the catalog.
struct Prefill {
    PlatformManifest manifest;
    bool builtin = false;
};

// Every manifest of the resource folder's Manifests, as load() gives them.
std::vector<PlatformManifest> builtin();

// Every regular file of the folder itself (no subfolder) whose extension is exactly ".json"
// and that decodes, taken in file-name order and then sorted, stably, by display name in a
// case-insensitive comparison of the user's locale.
std::vector<PlatformManifest> load(const std::filesystem::path& folder);

// The first manifest that matches the name, trimmed and lower-cased (the key), in these passes
// over the list, each from its start: name equal to the key's slug or to the key; display
// name, lower-cased, equal to the key; binaries holding the key as stored; display name's slug
// equal to the key's (non-empty) slug; and, for a key of three characters or more, display
// name, lower-cased, beginning with the key. A blank name finds nothing.
std::optional<PlatformManifest> find(std::string_view name, const std::vector<PlatformManifest>& list);
// The same over builtin().
std::optional<PlatformManifest> find(std::string_view name);

// The catalog's manifest for the binary (builtin true), else PlatformManifest::defaults for it
// (builtin false).
Prefill prefill(std::string_view binary);

// One manifest from its JSON text, with the manifest's defaults for missing keys.
PlatformManifest decode(std::string_view json);
// One manifest as pretty-printed JSON text (sorted keys, slashes unescaped).
std::string encode(const PlatformManifest& manifest);

} // namespace lirm::ManifestCatalog
