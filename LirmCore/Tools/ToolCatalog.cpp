/*
 * Loads the tool list from the resource folder once and answers lookups over it. all() calls
 * load(), which reads the text, decodes it and reports a failure through the shared handler,
 * leaving an empty list. The lookups take the list as an argument and scan it in file order, so
 * that order decides between several matches.
 */
#include "LirmCore/Tools/ToolCatalog.hpp"

#include "LirmCore/Support/SecureFS.hpp"

#include "LirmCore/Support/Locked.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace lirm::ToolCatalog {

namespace {

// A local static is built on first use, so a handler can be set or a failure told even while other
// static objects are still being initialised.
Locked<FailureHandler>& failureHandler() {
    static Locked<FailureHandler> handler{FailureHandler()};
    return handler;
}

// The catalog is data the screens only list, so a broken file must not stop anything; but an
// empty tools page with no trace anywhere would hide a packaging fault, so the reason is told.
void tellFailure(const std::string& reason) {
    // Works on its own copy, so a handler replaced meanwhile does not change this call.
    const FailureHandler handler = failureHandler().get();
    if (handler) {
        handler(reason);
    } else {
        std::fprintf(stderr, "lirm: %s\n", reason.c_str());
    }
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

} // namespace

File File::fromJSON(const Json& json) {
    using namespace JSONCoding;
    requireObject(json, "tool catalog");
    File file;
    file.version = requiredInt(json, "version");
    file.tools = requiredList<ToolEntry>(json, "tools");
    return file;
}

File decode(std::string_view text) {
    return JSONCoding::decode<File>(text);
}

std::vector<ToolEntry> load(const std::filesystem::path& file) {
    const std::optional<std::string> text = SecureFS::readText(file, 64 << 20);
    if (!text) {
        tellFailure("tool catalog: cannot read " + file.string() + ": " + std::strerror(errno));
        return {};
    }
    try {
        return decode(*text).tools;
    } catch (const Error& error) {
        tellFailure("tool catalog: " + file.string() + " does not decode: " + error.what());
        return {};
    }
}

void setLoadFailureHandler(FailureHandler handler) {
    failureHandler().set(std::move(handler));
}

std::filesystem::path location() {
    return ResourceFolder::named("Tools") / "catalog.json";
}

const std::vector<ToolEntry>& all() {
    // An empty result after a failed load is kept as well: later calls neither read the file again
    // nor tell the handler again.
    static const std::vector<ToolEntry> tools = load(location());
    return tools;
}

std::vector<std::string> categories(const std::vector<ToolEntry>& tools) {
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const ToolEntry& tool : tools) {
        // insert reports true only for a category not seen before; the set filters while the
        // vector keeps the order. Categories B, A, B give B, A.
        if (seen.insert(tool.category).second) {
            out.push_back(tool.category);
        }
    }
    return out;
}

std::optional<ToolEntry> find(std::string_view name, const std::vector<ToolEntry>& tools) {
    // Three full passes, because an id anywhere beats a binary anywhere. If the first entry has
    // the binary "x" and the second has the id "x", "x" finds the second; testing both in one pass
    // would give the first.
    for (const ToolEntry& tool : tools) {
        if (tool.id == name) {
            return tool;
        }
    }
    for (const ToolEntry& tool : tools) {
        if (contains(tool.binaries, name)) {
            return tool;
        }
    }
    for (const ToolEntry& tool : tools) {
        // An entry without a manifest never equals a name here, not even an empty one.
        if (tool.manifest == name) {
            return tool;
        }
    }
    return std::nullopt;
}

std::optional<ToolEntry> entry(const PlatformManifest& platform, const std::vector<ToolEntry>& tools) {
    // Unlike in find(), manifest and id are tested in the same pass, so the earlier entry wins
    // whichever of the two matches.
    for (const ToolEntry& tool : tools) {
        if (tool.manifest == platform.name || tool.id == platform.name) {
            return tool;
        }
    }
    for (const ToolEntry& tool : tools) {
        const bool shares =
            std::any_of(platform.binaries.begin(), platform.binaries.end(),
                        [&](const std::string& binary) { return contains(tool.binaries, binary); });
        if (shares) {
            return tool;
        }
    }
    return std::nullopt;
}

std::optional<std::string> withoutHomebrew(std::string_view command, const std::vector<ToolEntry>& tools) {
    const std::size_t first = command.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view trimmed = command.substr(first, command.find_last_not_of(" \t") - first + 1);
    for (const ToolEntry& tool : tools) {
        // The whole trimmed text must equal what command() builds, quoting included; an added flag
        // or a doubled inner space makes it no match.
        const bool offered =
            std::any_of(tool.install.begin(), tool.install.end(), [&](const ToolInstall& method) {
                return method.needsHomebrew() && method.command() == trimmed;
            });
        if (!offered) {
            continue;
        }
        // A tool with brew "x" and then npm "x" turns " brew install x " into "npm install -g x".
        // If this tool has no other method, the outer loop goes on, as a later entry may offer the
        // same command.
        for (const ToolInstall& method : tool.install) {
            if (!method.needsHomebrew()) {
                return method.command();
            }
        }
    }
    return std::nullopt;
}

} // namespace lirm::ToolCatalog
