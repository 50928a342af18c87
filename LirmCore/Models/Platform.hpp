#pragma once
// An added platform as the store keeps it: its manifest, whether that came from the
// built-in catalogue, and when it was added.
//
// JSON: {"builtin", "createdAt", "manifest"}, all three required; the manifest in its own
// form with its defaults. fromJSON throws JSONError.
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <string>

namespace lirm {

struct Platform {
    PlatformManifest manifest;
    bool builtin = false;
    Date createdAt;

    const std::string& id() const { return manifest.name; }
    const std::string& name() const { return manifest.name; }
    const std::string& displayName() const { return manifest.displayName; }

    bool operator==(const Platform&) const = default;

    Json toJSON() const;
    static Platform fromJSON(const Json& json);
};

} // namespace lirm
