#include "LirmCore/Tools/ManifestCatalog.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ResourceFolder.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

namespace lirm::ManifestCatalog {

namespace {

namespace fs = std::filesystem;

const PlatformManifest* firstWhere(const std::vector<PlatformManifest>& list,
                                   const std::function<bool(const PlatformManifest&)>& test) {
    auto found = std::find_if(list.begin(), list.end(), test);
    return found == list.end() ? nullptr : &*found;
}

// "AWS", "Neon", "npm": the order a person reads in a list, whatever the letter case.
void sortByDisplayName(std::vector<PlatformManifest>& manifests) {
    // A "C" or "POSIX" environment gives ICU's en_US_POSIX, whose order is the ASCII table's
    // (every capital before every small letter); the root order is what such a user reads.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") {
        locale = icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);
        std::stable_sort(
            manifests.begin(), manifests.end(), [&](const PlatformManifest& a, const PlatformManifest& b) {
                UErrorCode compared = U_ZERO_ERROR;
                return collator->compare(icu::UnicodeString::fromUTF8(a.displayName),
                                         icu::UnicodeString::fromUTF8(b.displayName), compared) == UCOL_LESS;
            });
        return;
    }
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const PlatformManifest& a, const PlatformManifest& b) {
                         return Unicode::lowercased(a.displayName) < Unicode::lowercased(b.displayName);
                     });
}

} // namespace

std::vector<PlatformManifest> load(const fs::path& folder) {
    std::vector<PlatformManifest> manifests;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        return manifests;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : entries) {
        if (entry.path().extension() == ".json" && entry.is_regular_file(error)) {
            files.push_back(entry.path());
        }
    }
    // The directory's own order differs between file systems; equal display names keep this one.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const auto text = SecureFS::readText(file, 16 << 20);
        if (!text) {
            continue;
        }
        try {
            manifests.push_back(decode(*text));
        } catch (const Error&) {
            // One damaged file costs that platform only, not the whole catalog.
        }
    }
    sortByDisplayName(manifests);
    return manifests;
}

std::vector<PlatformManifest> builtin() {
    return load(ResourceFolder::named("Manifests"));
}

std::optional<PlatformManifest> find(std::string_view name, const std::vector<PlatformManifest>& list) {
    const std::string key = Unicode::lowercased(Unicode::trimmedWhitespace(name));
    if (key.empty()) {
        return std::nullopt;
    }
    const std::string slug = Slug::make(key);
    const std::vector<std::function<bool(const PlatformManifest&)>> passes = {
        [&](const PlatformManifest& m) { return m.name == slug || m.name == key; },
        [&](const PlatformManifest& m) { return Unicode::lowercased(m.displayName) == key; },
        [&](const PlatformManifest& m) {
            return std::find(m.binaries.begin(), m.binaries.end(), key) != m.binaries.end();
        },
        // An empty slug (a key without ASCII letters or digits) would equal the slug of
        // every display name written in another script.
        [&](const PlatformManifest& m) { return !slug.empty() && Slug::make(m.displayName) == slug; },
        [&](const PlatformManifest& m) {
            return Unicode::characterCount(key) > 2 && Unicode::lowercased(m.displayName).starts_with(key);
        },
    };
    for (const auto& pass : passes) {
        if (const PlatformManifest* found = firstWhere(list, pass)) {
            return *found;
        }
    }
    return std::nullopt;
}

std::optional<PlatformManifest> find(std::string_view name) {
    return find(name, builtin());
}

Prefill prefill(std::string_view binary) {
    if (auto found = find(binary)) {
        return Prefill{std::move(*found), true};
    }
    return Prefill{PlatformManifest::defaults(binary), false};
}

PlatformManifest decode(std::string_view json) {
    return JSONCoding::decode<PlatformManifest>(json);
}

std::string encode(const PlatformManifest& manifest) {
    return JSONCoding::encodeString(manifest, true);
}

} // namespace lirm::ManifestCatalog
