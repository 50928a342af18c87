/*
 * Describes one way to install a tool and turns it into the shell command that installs or updates
 * it. The kind, via, decides which of the optional fields a command uses; for a release, pkg holds
 * the repository. JSON goes through the same kind names in both directions, and the hash at the
 * end covers the kind and the five optional texts.
 */
#include "LirmCore/Tools/ToolInstall.hpp"

#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"

namespace lirm {

namespace {

// The catalog is our own data, but these names end up on a command line that a shell runs:
// quoting costs nothing for a plain name ("@scope/pkg", "owner/tap/formula" stay bare) and
// keeps an odd one from becoming a second command.
std::string quotedPackage(const std::optional<std::string>& pkg) {
    // A missing or empty package adds no word at all, so command() then ends after "brew install
    // ".
    if (!pkg || pkg->empty()) {
        return "";
    }
    return Shell::quote(*pkg);
}

// Used for the release installer, whose four arguments are told apart by position: a missing one
// is still passed to Shell::quote as empty text instead of being left out here.
std::string quoted(const std::optional<std::string>& text) {
    return Shell::quote(text.value_or(""));
}

} // namespace

std::filesystem::path releaseInstaller() {
    return ResourceFolder::named("Tools") / "install-release.sh";
}

ToolInstall ToolInstall::release(std::string repo, std::string asset, std::string sums, std::string bin) {
    ToolInstall method(Via::release, std::move(repo), std::nullopt);
    method.asset = std::move(asset);
    method.sums = std::move(sums);
    method.bin = std::move(bin);
    return method;
}

std::string_view toString(ToolInstall::Via via) {
    // There is no default case, so compilers can warn when a new kind is not handled; the return
    // after the switch serves only values outside the enumeration.
    switch (via) {
    case ToolInstall::Via::brew:
        return "brew";
    case ToolInstall::Via::cask:
        return "cask";
    case ToolInstall::Via::npm:
        return "npm";
    case ToolInstall::Via::script:
        return "script";
    case ToolInstall::Via::release:
        return "release";
    }
    return "brew";
}

std::optional<ToolInstall::Via> toolInstallViaFromString(std::string_view text) {
    // Searching through toString keeps the spellings in one place. A new kind must be in
    // allToolInstallVias as well, or its name is not recognised when the catalog is read.
    for (ToolInstall::Via via : allToolInstallVias) {
        if (toString(via) == text) {
            return via;
        }
    }
    return std::nullopt;
}

// ToolCatalog::withoutHomebrew compares a given command with this text, so changing the wording or
// quoting changes which commands it recognises.
std::string ToolInstall::command() const {
    switch (via) {
    case Via::brew:
        return "brew install " + quotedPackage(pkg);
    case Via::cask:
        return "brew install --cask " + quotedPackage(pkg);
    case Via::npm:
        return "npm install -g " + quotedPackage(pkg);
    case Via::script:
        // Passed on unquoted because it is a whole piece of shell text, where quoting would turn
        // it into a single word.
        return cmd.value_or("");
    case Via::release:
        // Run through sh, so the installer file needs no execute permission. The order is
        // repository, asset, sums, bin.
        return "sh " + Shell::quote(releaseInstaller().string()) + " " + quoted(pkg) + " " + quoted(asset) +
               " " + quoted(sums) + " " + quoted(bin);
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
    // These kinds have no update command of their own; a caller needs another source, such as the
    // entry's update text.
    case Via::script:
    case Via::release:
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
    case Via::release:
        return "Release archive";
    }
    return "Homebrew";
}

Json ToolInstall::toJSON() const {
    Json json = Json::object();
    json["via"] = std::string(toString(via));
    JSONCoding::setOptional(json, "pkg", pkg);
    JSONCoding::setOptional(json, "cmd", cmd);
    JSONCoding::setOptional(json, "asset", asset);
    JSONCoding::setOptional(json, "sums", sums);
    JSONCoding::setOptional(json, "bin", bin);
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
    // Each optional key is kept whatever the kind, so encoding the method again writes it back.
    ToolInstall method(*via, optionalString(json, "pkg"), optionalString(json, "cmd"));
    method.asset = optionalString(json, "asset");
    method.sums = optionalString(json, "sums");
    method.bin = optionalString(json, "bin");
    return method;
}

} // namespace lirm

std::size_t std::hash<lirm::ToolInstall>::operator()(const lirm::ToolInstall& install) const noexcept {
    // The shifted seed makes the result depend on order, so the same text in cmd and in asset
    // normally gives different hashes.
    auto mix = [](std::size_t seed, std::size_t value) {
        return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
    };
    std::size_t seed = std::hash<int>()(static_cast<int>(install.via));
    // A missing field mixes in a fixed number instead of being skipped, so each field keeps its
    // own step. Fields hashed here must also count in equality, or equal methods could get
    // different hashes.
    seed = mix(seed, install.pkg ? std::hash<std::string>()(*install.pkg) : 0x51ed);
    for (const auto* field : {&install.cmd, &install.asset, &install.sums, &install.bin}) {
        seed = mix(seed, *field ? std::hash<std::string>()(**field) : 0x51ed);
    }
    return seed;
}
