#include "LirmCore/Tools/ToolInstall.hpp"

#include "LirmCore/Support/Shell.hpp"

namespace lirm {

namespace {

// The catalog is our own data, but these names end up on a command line that a shell runs:
// quoting costs nothing for a plain name ("@scope/pkg", "owner/tap/formula" stay bare) and
// keeps an odd one from becoming a second command.
std::string quotedPackage(const std::optional<std::string>& pkg) {
    if (!pkg || pkg->empty()) {
        return "";
    }
    return Shell::quote(*pkg);
}

} // namespace

std::string_view toString(ToolInstall::Via via) {
    switch (via) {
    case ToolInstall::Via::brew:
        return "brew";
    case ToolInstall::Via::cask:
        return "cask";
    case ToolInstall::Via::npm:
        return "npm";
    case ToolInstall::Via::script:
        return "script";
    }
    return "brew";
}

std::optional<ToolInstall::Via> toolInstallViaFromString(std::string_view text) {
    for (ToolInstall::Via via : allToolInstallVias) {
        if (toString(via) == text) {
            return via;
        }
    }
    return std::nullopt;
}

std::string ToolInstall::command() const {
    switch (via) {
    case Via::brew:
        return "brew install " + quotedPackage(pkg);
    case Via::cask:
        return "brew install --cask " + quotedPackage(pkg);
    case Via::npm:
        return "npm install -g " + quotedPackage(pkg);
    case Via::script:
        return cmd.value_or("");
    }
    return "";
}

std::optional<std::string> ToolInstall::updateCommand() const {
    switch (via) {
    case Via::brew:
        return "brew upgrade " + quotedPackage(pkg);
    case Via::cask:
        return "brew upgrade --cask " + quotedPackage(pkg);
    case Via::npm:
        // The tag belongs to the same word as the name, so it is quoted with it.
        return "npm install -g " + Shell::quote(pkg.value_or("") + "@latest");
    case Via::script:
        return std::nullopt;
    }
    return std::nullopt;
}

std::string_view ToolInstall::label() const {
    switch (via) {
    case Via::brew:
        return "Homebrew";
    case Via::cask:
        return "Homebrew (app)";
    case Via::npm:
        return "npm";
    case Via::script:
        return "Official installer";
    }
    return "Homebrew";
}

Json ToolInstall::toJSON() const {
    Json json = Json::object();
    json["via"] = std::string(toString(via));
    JSONCoding::setOptional(json, "pkg", pkg);
    JSONCoding::setOptional(json, "cmd", cmd);
    return json;
}

ToolInstall ToolInstall::fromJSON(const Json& json) {
    using namespace JSONCoding;
    requireObject(json, "install method");
    const std::string text = requiredString(json, "via");
    auto via = toolInstallViaFromString(text);
    if (!via) {
        throw JSONError("Unknown install method \"" + text + "\".");
    }
    return ToolInstall(*via, optionalString(json, "pkg"), optionalString(json, "cmd"));
}

} // namespace lirm

std::size_t std::hash<lirm::ToolInstall>::operator()(const lirm::ToolInstall& install) const noexcept {
    auto mix = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    std::size_t seed = std::hash<int>()(static_cast<int>(install.via));
    seed = mix(seed, install.pkg ? std::hash<std::string>()(*install.pkg) : 0x51ed);
    seed = mix(seed, install.cmd ? std::hash<std::string>()(*install.cmd) : 0x51ed);
    return seed;
}
