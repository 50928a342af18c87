/*
 * Converts catalog entries from and to JSON and derives from them what other code needs: the main
 * executable, the version arguments and the platform manifest for logins. A manifest comes from
 * the built-in list or is assembled as JSON from the entry's partial account object and decoded
 * like any other manifest.
 */
#include "LirmCore/Tools/ToolEntry.hpp"

#include "LirmCore/Tools/ManifestCatalog.hpp"

namespace lirm {

const std::string& ToolEntry::primaryBinary() const {
    // The reference points into this entry, so it must not outlive it or be kept across a change
    // to binaries.
    return binaries.empty() ? id : binaries.front();
}

std::vector<std::string> ToolEntry::versionArgs() const {
    // The default replaces only a missing version; one that is present but empty gives no
    // arguments at all.
    const std::string text = version.value_or("--version");
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // Two spaces in a row make end equal start, and the piece is skipped: "version  --short"
        // gives "version" and "--short".
        if (end > start) {
            args.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return args;
}

bool ToolEntry::supportsAccounts() const {
    return manifest.has_value() || account.has_value();
}

std::optional<PlatformManifest>
ToolEntry::platformManifest(const std::optional<std::string>& install,
                            const std::vector<PlatformManifest>& builtin) const {
    if (manifest) {
        // A manifest name that is not found is no failure yet: the account object below still gets
        // its turn.
        if (auto found = ManifestCatalog::find(*manifest, builtin)) {
            if (install) {
                found->install = *install;
            }
            return found;
        }
    }
    if (!account) {
        return std::nullopt;
    }
    auto object = account->objectValue();
    if (!object) {
        return std::nullopt;
    }
    (*object)["name"] = id;
    (*object)["display_name"] = name;
    // The entry's own id, name, binaries and homepage are written over the same keys in the
    // account object, so the catalog entry wins over the partial manifest.
    JSONValue::Array executables;
    for (const std::string& binary : binaries) {
        executables.emplace_back(binary);
    }
    (*object)["binaries"] = JSONValue(std::move(executables));
    (*object)["docs"] = homepage;
    // Without a given command, an "install" key of the account object stays as it is.
    if (install) {
        (*object)["install"] = *install;
    }
    // A null in the catalog stands for "the manifest's default", not for an empty value.
    std::erase_if(*object, [](const auto& member) { return member.second.isNull(); });
    try {
        return JSONValue(std::move(*object)).decode<PlatformManifest>();
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::optional<PlatformManifest> ToolEntry::platformManifest(const std::optional<std::string>& install) const {
    return platformManifest(install, ManifestCatalog::builtin());
}

Json ToolEntry::toJSON() const {
    Json json = Json::object();
    json["id"] = id;
    json["name"] = name;
    json["category"] = category;
    json["summary"] = summary;
    json["binaries"] = Json(binaries);
    json["install"] = JSONCoding::listJSON(install);
    json["homepage"] = homepage;
    JSONCoding::setOptional(json, "manifest", manifest);
    if (account) {
        json["account"] = account->toJSON();
    }
    JSONCoding::setOptional(json, "update", update);
    JSONCoding::setOptional(json, "version", version);
    if (latest) {
        json["latest"] = Json(*latest);
    }
    return json;
}

ToolEntry ToolEntry::fromJSON(const Json& json) {
    using namespace JSONCoding;
    requireObject(json, "tool entry");
    ToolEntry entry;
    entry.id = requiredString(json, "id");
    entry.name = requiredString(json, "name");
    entry.category = requiredString(json, "category");
    entry.summary = requiredString(json, "summary");
    entry.binaries = requiredStringList(json, "binaries");
    entry.install = requiredList<ToolInstall>(json, "install");
    entry.homepage = requiredString(json, "homepage");
    entry.manifest = optionalString(json, "manifest");
    // Kept as plain JSON and not decoded as a manifest here, so manifest keys that do not fit
    // leave the catalog loadable; platformManifest() then answers none for this tool.
    if (const Json* account = optionalMember(json, "account")) {
        entry.account = JSONValue::fromJSON(*account);
    }
    entry.update = optionalString(json, "update");
    entry.version = optionalString(json, "version");
    entry.latest = optionalStringMap(json, "latest");
    return entry;
}

} // namespace lirm
