#pragma once
// The values the folder binding editor shows and the edits it makes to its working
// binding, as functions of plain values: the dropdown options of a platform, the
// bindings offered to copy from and their one-line summaries, a copy and its undo
// material, the output settings, the shared-set chips and the lines of the resolved
// preview. No hub, no model, no Qt.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/VarSet.hpp"
#include "LirmCore/Resolve/Resolution.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::FolderPageLogic {

// The folder word of the global binding.
inline constexpr std::string_view global = "global";

// Set names are at most 64 characters; this leaves room for "-<n>" when the plain name is taken.
inline constexpr std::size_t maxBaseNameLength = 56;

// The last path component ("/" stays "/"); a trailing "/" is ignored.
std::string lastComponent(std::string_view folder);

// "All folders" for the global word, else the last path component.
std::string title(std::string_view folder);

// "all-folders" for the global word; else the slug of the last path component cut to
// maxBaseNameLength (no "-" left at its end), "project" when that is empty. Always a
// valid set name.
std::string ownSetBaseName(std::string_view folder);

// The base itself when no set answers to it (VarSet::find), else the first of
// "<base>-2", "<base>-3", … that none answers to.
std::string uniqueSetName(const std::string& base, const std::vector<VarSet>& sets);

struct Option {
    std::string value;
    std::string label;

    bool operator==(const Option&) const = default;
};

// The dropdown of one platform: first the empty value ("Tool's default" in the global
// editor; "Use the default" when the binding has a value of its own; "Default: <name>"
// when a resolution picks an account; "Not set"), then each account ("<name> (off)"
// when disabled), each followed by "<name>:read-only" once when it has a read-only
// credential.
std::vector<Option> accountOptions(bool isGlobal, const std::string& ownValue,
                                   const std::optional<std::string>& resolvedName,
                                   const std::vector<Account>& accounts,
                                   const std::vector<Credential>& credentials);

// The binding with the platform's entry set to the value; the empty value removes it.
FolderConfig withAccount(FolderConfig config, const std::string& platform, const std::string& value);

// The keys to offer for copying: "global" then the folders in the given order, leaving
// out `current` and every key whose binding is empty.
std::vector<std::string> copySources(const std::string& current, const FolderConfig& globalBinding,
                                     const std::vector<std::string>& folders,
                                     const std::function<FolderConfig(const std::string&)>& bindingOf);

// "<Platform> <value>" per account (platform ids in byte order), then "1 variable" or
// "<n> variables" (inline variables plus every variable of each set the binding
// names that resolves), joined by ", "; "No accounts" when there is nothing.
std::string copySummary(const FolderConfig& binding,
                        const std::function<std::string(const std::string&)>& platformName,
                        const std::vector<VarSet>& sets);

// The source's accounts, sets, variables and output with the current `inherit`, and the
// source's own set appended to the sets when there is one and it is not named yet.
FolderConfig copied(const FolderConfig& current, const FolderConfig& source,
                    const std::optional<std::string>& sourceOwnSet);

// Inject drops the output; file and leave keep an earlier file name and keep flag,
// else ".env" and off.
FolderConfig withOutputMode(FolderConfig config, OutputMode mode);
// Change only an existing output.
FolderConfig withOutputFile(FolderConfig config, const std::string& file);
FolderConfig withKeep(FolderConfig config, bool keep);

// Appends the name when absent, else removes every entry equal to it.
FolderConfig toggledSet(FolderConfig config, const std::string& name);

// The chips: every set except the folder's own, in the given order.
std::vector<std::string> offeredSets(const std::vector<VarSet>& sets,
                                     const std::optional<std::string>& ownName);

// One line of the resolved preview.
struct PreviewLine {
    std::string key;
    // Absent for an account line.
    std::optional<std::string> value;
    std::string origin;
    // The folder chain supplied it (its origin begins with "folder").
    bool fromFolder = false;

    bool operator==(const PreviewLine&) const = default;
};

// Account lines by platform id, then variable lines by key; a variable from a set adds
// " · <set>" to its origin. Secrets read "(secret)".
std::vector<PreviewLine> previewLines(const Resolution& resolution);

} // namespace lirm::FolderPageLogic
