/*
 * Looks a manifest up by the "name" inside each JSON file of a folder, not by file name, and
 * returns the first that decodes, with its token command beside it. The one-argument form only
 * supplies the resource folder.
 */
#include "LirmCore/Tools/ShippedManifest.hpp"

#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace lirm::ShippedManifest {

std::optional<Shipped> named(std::string_view name, const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".json" && entry.is_regular_file(error)) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the same file win each time two carry one
    // name.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
        const std::optional<std::string> text = SecureFS::readText(file, 16 << 20);
        if (!text) {
            continue;
        }
        try {
            const Json json = JSONCoding::parse(*text);
            // Checked before decoding, so other platforms' manifests are never decoded. A match
            // that fails to decode is skipped and the search goes on.
            if (!json.is_object() || !json.contains("name") || json["name"] != name) {
                continue;
            }
            Shipped shipped{PlatformManifest::fromJSON(json), std::nullopt};
            // An empty or non-text command counts as none; the manifest is still returned.
            if (const auto command = json.find("token_command");
                command != json.end() && command->is_string() && !command->get<std::string>().empty()) {
                shipped.tokenCommand = command->get<std::string>();
            }
            return shipped;
        } catch (const std::exception&) {
            // A damaged file is no manifest.
        }
    }
    return std::nullopt;
}

std::optional<Shipped> named(std::string_view name) {
    return named(name, ResourceFolder::named("Manifests"));
}

} // namespace lirm::ShippedManifest
