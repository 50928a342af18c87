/*
 * Chooses the package source that knows a tool's newest version, builds the address to ask and
 * picks the version out of the answer. LatestSource::of tries the method that matches the detected
 * origin, then the catalog's own hints, then the install methods in order. The chosen kind then
 * steers both address and read, so an answer must be read by the same source that gave its
 * address.
 */
#include "LirmCore/Tools/LatestSource.hpp"

#include "LirmCore/Support/JSONCoding.hpp"

namespace lirm {

namespace {

// An origin of other has no install method to match, so the choice falls to the later rules in
// LatestSource::of.
std::optional<ToolInstall::Via> matchingVia(InstallOrigin origin) {
    switch (origin) {
    case InstallOrigin::brew:
        return ToolInstall::Via::brew;
    case InstallOrigin::cask:
        return ToolInstall::Via::cask;
    case InstallOrigin::npm:
        return ToolInstall::Via::npm;
    case InstallOrigin::other:
        break;
    }
    return std::nullopt;
}

// A formula of a tap (owner/tap/name) has no document of its own at the formulae API.
bool tapQualified(const std::string& pkg) {
    return pkg.find('/') != std::string::npos;
}

// The first method with the matching via decides alone: if it names no package, or names a tap's
// formula, the result is none even when a later method has the same via. The caller then goes on
// to its other rules.
std::optional<LatestSource> fromOrigin(const ToolEntry& tool, InstallOrigin origin) {
    const std::optional<ToolInstall::Via> via = matchingVia(origin);
    if (!via) {
        return std::nullopt;
    }
    for (const ToolInstall& method : tool.install) {
        if (method.via != *via) {
            continue;
        }
        if (!method.pkg) {
            return std::nullopt;
        }
        switch (*via) {
        case ToolInstall::Via::cask:
            return LatestSource{LatestSource::Kind::cask, *method.pkg};
        case ToolInstall::Via::npm:
            return LatestSource{LatestSource::Kind::npm, *method.pkg};
        case ToolInstall::Via::brew:
            if (tapQualified(*method.pkg)) {
                return std::nullopt;
            }
            return LatestSource{LatestSource::Kind::formula, *method.pkg};
        case ToolInstall::Via::script:
        case ToolInstall::Via::release:
            break;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// For example, a tool installed by brew from owner/tap/name whose latest has only a github entry
// gets the github source, since the first rule yields nothing.
std::optional<LatestSource> LatestSource::of(const ToolEntry& tool, InstallOrigin origin) {
    if (std::optional<LatestSource> matched = fromOrigin(tool, origin)) {
        return matched;
    }
    if (tool.latest) {
        if (auto npm = tool.latest->find("npm"); npm != tool.latest->end()) {
            return LatestSource{LatestSource::Kind::npm, npm->second};
        }
        if (auto github = tool.latest->find("github"); github != tool.latest->end()) {
            return LatestSource{LatestSource::Kind::github, github->second};
        }
    }
    for (const ToolInstall& method : tool.install) {
        if (!method.pkg) {
            continue;
        }
        // A break here leaves only the switch, so a tap-qualified formula or a script passes the
        // search on to the next method. A release method's package serves as the GitHub
        // owner/name.
        switch (method.via) {
        case ToolInstall::Via::brew:
            if (!tapQualified(*method.pkg)) {
                return LatestSource{LatestSource::Kind::formula, *method.pkg};
            }
            break;
        case ToolInstall::Via::cask:
            return LatestSource{LatestSource::Kind::cask, *method.pkg};
        case ToolInstall::Via::npm:
            return LatestSource{LatestSource::Kind::npm, *method.pkg};
        case ToolInstall::Via::release:
            return LatestSource{LatestSource::Kind::github, *method.pkg};
        case ToolInstall::Via::script:
            break;
        }
    }
    return std::nullopt;
}

std::string LatestSource::address(const LatestBases& bases) const {
    switch (kind) {
    case LatestSource::Kind::formula:
        return bases.homebrew + "/api/formula/" + name + ".json";
    case LatestSource::Kind::cask:
        return bases.homebrew + "/api/cask/" + name + ".json";
    case LatestSource::Kind::npm: {
        std::string escaped;
        // The registry takes the package as one path segment, so @scope/name is asked for as
        // /@scope%2Fname/latest.
        for (char c : name) {
            if (c == '/') {
                escaped += "%2F";
            } else {
                escaped += c;
            }
        }
        return bases.npm + "/" + escaped + "/latest";
    }
    case LatestSource::Kind::github:
        // Here the slash in owner/name must stay, because it separates two path segments.
        return bases.github + "/repos/" + name + "/releases/latest";
    }
    return {};
}

std::optional<std::string> LatestSource::read(std::string_view body) const {
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    const Json json = Json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    // Points into json, so the text is copied out before json goes out of scope.
    const Json* field = nullptr;
    switch (kind) {
    case LatestSource::Kind::formula:
        if (auto versions = json.find("versions"); versions != json.end() && versions->is_object()) {
            if (auto stable = versions->find("stable"); stable != versions->end()) {
                field = &*stable;
            }
        }
        break;
    case LatestSource::Kind::cask:
    case LatestSource::Kind::npm:
        if (auto version = json.find("version"); version != json.end()) {
            field = &*version;
        }
        break;
    case LatestSource::Kind::github:
        if (auto tag = json.find("tag_name"); tag != json.end()) {
            field = &*tag;
        }
        break;
    }
    // Also covers a null version, such as a formula without a stable release.
    if (field == nullptr || !field->is_string()) {
        return std::nullopt;
    }
    return field->get<std::string>();
}

} // namespace lirm
