#pragma once
// One tool of the built-in catalog: what it is, which executables it provides, how it installs,
// and, for a tool whose logins the application can manage, which platform manifest describes it.
//
// JSON keys are the field names. Required: id, name, category, summary, binaries, install,
// homepage; optional (missing or null): manifest, account, update, version, latest. Keys not
// listed are ignored. fromJSON throws JSONError; encoding writes the optional keys only when
// present. Two entries are equal when all twelve fields are.
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Support/JSONValue.hpp"
#include "LirmCore/Tools/ToolInstall.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct ToolEntry {
    // Stable identifier; also the tool's identity in lists.
    std::string id;
    std::string name;
    // Group heading on the tools page.
    std::string category;
    std::string summary;
    // Executable names, the main one first; may be empty.
    std::vector<std::string> binaries;
    // In the catalog's order of preference.
    std::vector<ToolInstall> install;
    std::string homepage;
    // Name of a built-in platform manifest describing the tool's logins.
    std::optional<std::string> manifest;
    // A partial platform manifest (manifest keys), for a tool no built-in manifest fits.
    std::optional<JSONValue> account;
    // The update command when no install method matches how the tool was installed.
    std::optional<std::string> update;
    // Arguments that print the version, separated by spaces; "--version" when missing.
    std::optional<std::string> version;
    // Where to look the newest release up: "npm" (package) or "github" (owner/repo).
    std::optional<std::map<std::string, std::string>> latest;

    // The first binary, or id when there is none.
    const std::string& primaryBinary() const;
    // version (or "--version") split at spaces, empty pieces dropped.
    std::vector<std::string> versionArgs() const;
    // manifest or account is present.
    bool supportsAccounts() const;

    // The platform that logins of this tool use: the built-in manifest named by `manifest`
    // (found with the manifest name search) with its install replaced by `install` when given;
    // otherwise the `account` object completed with the entry's id (name), name (display_name),
    // binaries and homepage (docs), and `install` when given, its null members dropped so that
    // they take the manifest's defaults. None when neither gives a manifest that decodes.
    std::optional<PlatformManifest> platformManifest(const std::optional<std::string>& install,
                                                     const std::vector<PlatformManifest>& builtin) const;
    // The same against the shipped manifests.
    std::optional<PlatformManifest> platformManifest(const std::optional<std::string>& install) const;

    bool operator==(const ToolEntry&) const = default;

    Json toJSON() const;
    static ToolEntry fromJSON(const Json& json);
};

} // namespace lirm
