#pragma once
// The built-in catalog of command-line tools the application can install, update and watch:
// Tools/catalog.json in the resource folder, read once per process and never written.
//
// The file is decoded all or nothing: a missing file, text that is not JSON, a missing required
// key or a wrong type anywhere, or an unknown install method leaves the catalog empty for the
// rest of the process, and the reason goes to the load-failure handler (by default one line on
// standard error). The lookups never fail; they answer none.
//
// all() may first be read from any thread; the load happens once and every reader sees the same
// list. Everything else is a pure function of its arguments.
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::ToolCatalog {

// The whole file.
struct File {
    long long version = 0;
    std::vector<ToolEntry> tools;

    static File fromJSON(const Json& json);
};

// Decodes the file's text; throws JSONError.
File decode(std::string_view text);

// The tools of the file at that path, in file order; empty (after telling the load-failure
// handler why) when the file cannot be read or does not decode.
std::vector<ToolEntry> load(const std::filesystem::path& file);

// Told with a one-line reason whenever load fails (all() loads once). Set it before the first use
// of all(), e.g. to the application's log; an empty handler restores the default.
using FailureHandler = std::function<void(const std::string& reason)>;
void setLoadFailureHandler(FailureHandler handler);

// The resource folder's Tools/catalog.json.
std::filesystem::path location();

// The catalog, in display order.
const std::vector<ToolEntry>& all();

// The distinct categories, each once, in order of first appearance.
std::vector<std::string> categories(const std::vector<ToolEntry>& tools);
inline std::vector<std::string> categories() {
    return categories(all());
}

// The entry whose id equals the name, else the first whose binaries hold it, else the first
// whose manifest equals it; exact, case-sensitive comparison, catalog order.
std::optional<ToolEntry> find(std::string_view name, const std::vector<ToolEntry>& tools);
inline std::optional<ToolEntry> find(std::string_view name) {
    return find(name, all());
}

// The tool behind a platform: the first entry whose manifest or id equals the platform's name,
// else the first that shares an executable with it.
std::optional<ToolEntry> entry(const PlatformManifest& platform, const std::vector<ToolEntry>& tools);
inline std::optional<ToolEntry> entry(const PlatformManifest& platform) {
    return entry(platform, all());
}

// For a Homebrew install command of the catalog (a brew or cask method's command, spaces and
// tabs around it ignored): the command of that tool's first method that needs no Homebrew;
// none when the command is no catalog method's, or its tool installs only with Homebrew.
std::optional<std::string> withoutHomebrew(std::string_view command, const std::vector<ToolEntry>& tools);
inline std::optional<std::string> withoutHomebrew(std::string_view command) {
    return withoutHomebrew(command, all());
}

} // namespace lirm::ToolCatalog
