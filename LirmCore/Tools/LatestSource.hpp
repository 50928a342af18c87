#pragma once
// Where the newest published version of a catalog tool is looked up, and how the answer of
// that package source is read: a Homebrew formula or cask (Homebrew's formulae JSON API), an
// npm package (the npm registry) or a GitHub repository's latest release (GitHub's REST API).
//
// Pure functions of their arguments: the application sends the request; nothing here throws.
#include "LirmCore/Tools/InstallOrigin.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm {

// The three base addresses, without a trailing "/".
struct LatestBases {
    std::string homebrew = "https://formulae.brew.sh";
    std::string npm = "https://registry.npmjs.org";
    std::string github = "https://api.github.com";
};

struct LatestSource {
    enum class Kind { formula, cask, npm, github };

    Kind kind = Kind::formula;
    // The formula or cask name, the npm package (possibly @scope/name), or owner/name.
    std::string name;

    // The first rule that gives a source wins: the install method that matches how the tool
    // was installed (a tap-qualified formula, owner/tap/name, is not looked up at Homebrew);
    // the catalog's "npm" and then "github" entry of `latest`; the first brew (without "/"),
    // cask or npm method that names a package. None when nothing fits.
    static std::optional<LatestSource> of(const ToolEntry& tool, InstallOrigin origin);

    // The address to ask; the name is inserted as it stands, except that an npm package's "/"
    // becomes "%2F".
    std::string address(const LatestBases& bases) const;

    // The version field of a 200 answer's body, unchanged ("versions"."stable" of a formula,
    // "version" of a cask or an npm package, "tag_name" of a release); none when the body is
    // not a JSON object or the field is missing or not a string.
    std::optional<std::string> read(std::string_view body) const;

    bool operator==(const LatestSource&) const = default;
};

} // namespace lirm
