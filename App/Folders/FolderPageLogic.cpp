/*
 * Turns bindings, accounts and sets into the texts and choices of the folder editor, and makes
 * edited bindings for the caller to keep or drop. The editing functions take the binding by value,
 * change that copy and return it, so the caller's own binding changes only when it assigns the
 * result. No state is kept between calls, and nothing here saves. Naming a folder's own set takes
 * two steps: ownSetBaseName makes the stem from the folder, then uniqueSetName adds a number when
 * the stem is taken.
 */
#include "App/Folders/FolderPageLogic.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Resolve/Resolver.hpp"

#include <algorithm>
#include <utility>

namespace lirm::FolderPageLogic {

// "/home/me/api/" gives "api", "//" gives "/", and an empty view gives an empty string.
std::string lastComponent(std::string_view folder) {
    // Stopping at one character keeps the root as "/" and keeps back() from being called on an
    // empty view.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder == "/") {
        return "/";
    }
    const auto slash = folder.rfind('/');
    return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

std::string title(std::string_view folder) {
    return folder == global ? "All folders" : lastComponent(folder);
}

std::string ownSetBaseName(std::string_view folder) {
    if (folder == global) {
        return "all-folders";
    }
    std::string slug = Slug::make(lastComponent(folder));
    // A slug is ASCII, so bytes are characters here.
    if (slug.size() > maxBaseNameLength) {
        slug.resize(maxBaseNameLength);
        // The cut can fall just after a hyphen: a slug whose 56th character is "-" would otherwise
        // give "…--2" once uniqueSetName adds its number.
        while (!slug.empty() && slug.back() == '-') {
            slug.pop_back();
        }
    }
    return slug.empty() ? "project" : slug;
}

// Asks VarSet::find instead of comparing names, so whatever a lookup would match counts as taken.
// With "api" and "api-2" taken the result is "api-3".
std::string uniqueSetName(const std::string& base, const std::vector<VarSet>& sets) {
    if (!VarSet::find(base, sets)) {
        return base;
    }
    for (int n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!VarSet::find(candidate, sets)) {
            return candidate;
        }
    }
}

// The order of the tests decides the first label: the global editor ignores both names, and a
// value of the binding's own hides the resolved one, because picking the first entry would then
// remove that value. Its value is the empty string, which withAccount takes as removal.
std::vector<Option> accountOptions(bool isGlobal, const std::string& ownValue,
                                   const std::optional<std::string>& resolvedName,
                                   const std::vector<Account>& accounts,
                                   const std::vector<Credential>& credentials) {
    std::vector<Option> options;
    std::string first;
    if (isGlobal) {
        first = "Tool's default";
    } else if (!ownValue.empty()) {
        first = "Use the default";
    } else if (resolvedName) {
        first = "Default: " + *resolvedName;
    } else {
        first = "Not set";
    }
    options.push_back({"", first});
    for (const Account& account : accounts) {
        // Only the label carries "(off)"; the value stays the bare name, so a binding to a
        // disabled account still matches its option.
        options.push_back({account.name, account.enabled ? account.name : account.name + " (off)"});
        // Asking whether one exists, instead of walking the credentials, gives a single read-only
        // entry even for an account with several such credentials.
        const bool readOnly = std::any_of(credentials.begin(), credentials.end(), [&](const Credential& c) {
            return c.accountId == account.id && c.isReadOnly();
        });
        if (readOnly) {
            options.push_back(
                {account.name + ":" + std::string(Credential::readOnly), account.name + ", read-only"});
        }
    }
    return options;
}

// Erasing instead of storing an empty string lets a binding without other entries become empty
// again, which copySources relies on to leave it out. Removing a platform that has no entry
// changes nothing.
FolderConfig withAccount(FolderConfig config, const std::string& platform, const std::string& value) {
    if (value.empty()) {
        config.accounts.erase(platform);
    } else {
        config.accounts[platform] = value;
    }
    return config;
}

std::vector<std::string> copySources(const std::string& current, const FolderConfig& globalBinding,
                                     const std::vector<std::string>& folders,
                                     const std::function<FolderConfig(const std::string&)>& bindingOf) {
    std::vector<std::string> keys;
    if (current != global && !globalBinding.isEmpty()) {
        keys.emplace_back(global);
    }
    for (const std::string& folder : folders) {
        // The name is compared first, so bindingOf is not called for the current folder.
        if (folder != current && !bindingOf(folder).isEmpty()) {
            keys.push_back(folder);
        }
    }
    return keys;
}

std::string copySummary(const FolderConfig& binding,
                        const std::function<std::string(const std::string&)>& platformName,
                        const std::vector<VarSet>& sets) {
    std::vector<std::string> parts;
    // std::map keeps the platform ids in byte order already.
    for (const auto& [platform, value] : binding.accounts) {
        parts.push_back(platformName(platform) + " " + value);
    }
    // Counts entries, not distinct keys: 2 inline variables and a named set of 3 give "5
    // variables", even if a key occurs in both. A set word that finds nothing adds nothing.
    std::size_t count = binding.vars.size();
    for (const std::string& word : binding.varsets) {
        if (const auto set = VarSet::find(word, sets)) {
            count += set->vars.size();
        }
    }
    if (count == 1) {
        parts.emplace_back("1 variable");
    } else if (count > 1) {
        parts.push_back(std::to_string(count) + " variables");
    }
    if (parts.empty()) {
        return "No accounts";
    }
    std::string summary;
    for (const std::string& part : parts) {
        summary += (summary.empty() ? "" : ", ") + part;
    }
    return summary;
}

FolderConfig copied(const FolderConfig& current, const FolderConfig& source,
                    const std::optional<std::string>& sourceOwnSet) {
    // Only `inherit` comes from the current binding; whatever else it held is replaced, not
    // merged.
    FolderConfig result(current.inherit, source.accounts, source.varsets, source.vars, source.output);
    // The source's own variables live in a set that its binding need not name, so they would be
    // lost without this. Sets {"shared"} and own set "api" become {"shared", "api"}; a name
    // already present keeps its place.
    if (sourceOwnSet &&
        std::find(result.varsets.begin(), result.varsets.end(), *sourceOwnSet) == result.varsets.end()) {
        result.varsets.push_back(*sourceOwnSet);
    }
    return result;
}

FolderConfig withOutputMode(FolderConfig config, OutputMode mode) {
    // Inject is stored as the absence of an output, so the file name and keep flag go with it:
    // switching to inject and back starts again from ".env" and off.
    if (mode == OutputMode::inject) {
        config.output.reset();
    } else if (config.output) {
        config.output->mode = mode;
    } else {
        config.output = OutputConfig(mode, ".env", false);
    }
    return config;
}

FolderConfig withOutputFile(FolderConfig config, const std::string& file) {
    // Without an output the mode is inject, and a file name alone must not bring an output into
    // being.
    if (config.output) {
        config.output->file = file;
    }
    return config;
}

FolderConfig withKeep(FolderConfig config, bool keep) {
    if (config.output) {
        config.output->keep = keep;
    }
    return config;
}

FolderConfig toggledSet(FolderConfig config, const std::string& name) {
    // A reference into the by-value parameter, so the edit lands in the copy that is returned.
    auto& sets = config.varsets;
    if (std::find(sets.begin(), sets.end(), name) == sets.end()) {
        sets.push_back(name);
    } else {
        // With {"a", "b", "a"}, toggling "a" leaves {"b"}; removing a single entry would leave the
        // set switched on.
        sets.erase(std::remove(sets.begin(), sets.end(), name), sets.end());
    }
    return config;
}

std::vector<std::string> offeredSets(const std::vector<VarSet>& sets,
                                     const std::optional<std::string>& ownName) {
    std::vector<std::string> names;
    for (const VarSet& set : sets) {
        if (!ownName || set.name != *ownName) {
            names.push_back(set.name);
        }
    }
    return names;
}

std::vector<PreviewLine> previewLines(const Resolution& resolution) {
    std::vector<PreviewLine> lines;
    for (const auto& [platform, resolved] : resolution.accounts) {
        const std::string origin(toString(resolved.origin.layer));
        // The missing value is what marks an account line, as a variable with an empty value still
        // has one.
        lines.push_back(
            {resolved.account.ref(), std::nullopt, origin, resolved.origin.layer == LayerKind::folder});
    }
    for (const auto& [key, resolved] : resolution.vars) {
        std::string origin(toString(resolved.origin.layer));
        // The set's name is added to the text only. The last field tests the layer itself, so it
        // does not depend on how the origin is worded.
        if (resolved.origin.varset) {
            origin += " \u00b7 " + *resolved.origin.varset;
        }
        lines.push_back({key, Resolver::display(resolved.variable), std::move(origin),
                         resolved.origin.layer == LayerKind::folder});
    }
    return lines;
}

} // namespace lirm::FolderPageLogic
