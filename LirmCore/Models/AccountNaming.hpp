#pragma once
// The rules for what accounts are called: the account-name rule, the words a
// shortcut alias is made from, the names no alias may take, how a binding value
// names an account, how a rename rewrites it, and the sentences the user sees
// when a rule is broken. Pure functions; the checks that need the model or the
// shim-name rule live with the account operations of the application.
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::AccountNaming {

// In user-perceived characters.
inline constexpr std::size_t maxNameLength = 48;

// 1 to 48 characters with no "/", ":" or " " anywhere. Other white space passes:
// callers trim the ends first (trimmedSpacesAndTabs).
bool isValidAccountName(std::string_view name);

// Without the spaces and tabs at both ends; line breaks stay (the name rule or the
// alias rule refuses them where they matter).
std::string trimmedSpacesAndTabs(std::string_view text);

// The pieces of a comma-separated list typed into a field (nicknames, commands, binaries),
// each without its spaces and tabs at both ends, empty pieces dropped.
std::vector<std::string> commaList(std::string_view text);

// "Account names cannot be empty or contain spaces, / or :."
inline constexpr std::string_view invalidNameMessage =
    "Account names cannot be empty or contain spaces, / or :.";
// "<platform>/<name> already exists."
std::string nameTakenMessage(std::string_view platform, std::string_view name);
// "Alias "<alias>" is not a valid command name."
std::string invalidAliasMessage(std::string_view alias);
// "Alias <alias> is already used."
std::string aliasTakenMessage(std::string_view alias);
// "Alias <alias> is a real tool name."
std::string aliasIsToolMessage(std::string_view alias);
// "The alias "<alias>" would hide the command <alias>; choose another."
std::string aliasHidesCommandMessage(std::string_view alias);
// "The login folder cannot be empty."
inline constexpr std::string_view emptyFolderMessage = "The login folder cannot be empty.";
// "<~path> is not a folder."
std::string notAFolderMessage(std::string_view tildePath);
// "<ref> already uses <~path>."
std::string folderTakenMessage(std::string_view ref, std::string_view tildePath);

// The 34 names never suggested as aliases: short shell built-ins and common tools
// ("cd", "ls", "test", "time", …) and "lirm" itself.
const std::set<std::string, std::less<>>& reservedNames();

// The builtins and reserved words of bash and zsh, as those shells list them. A shim of
// such a name is never what the user meant by it, and where the shell does not answer
// first (env, xargs, exec, another shell) it runs in place of the command.
const std::set<std::string, std::less<>>& shellWords();

// The twelve alias candidates for an account of the platform, in the order they
// are tried: B1+A1, B2+A1, B1+A2, B2+A2, then B1+A1 followed by 2 … 9. B is the
// shortest binary (the first of equal length; the manifest's name without
// binaries) lower-cased with only its letters kept; A is the account name
// lower-cased with only its letters and numeric characters kept; 1 and 2 are the
// first one and two characters. Empty when B or A is empty. Candidates are not
// checked against any rule: one with other than ASCII characters fails the shim
// name rule later.
std::vector<std::string> aliasCandidates(const PlatformManifest& manifest, std::string_view accountName);

// The account word of a binding value ("name" or "name:kind"): its first piece
// between ":" that is not empty; none for a value of only ":".
std::optional<std::string> bindingWord(std::string_view value);

// The value rewritten for an account renamed from `from` to `to`: split at the
// first ":" with empty pieces dropped; when the first piece equals `from` ignoring
// letter case, `to` followed by ":" and the second piece when there is one. None
// when the value names another account.
std::optional<std::string> renamedValue(std::string_view value, std::string_view from, std::string_view to);

// renamedValue on the binding's entry for the platform; true when it changed.
bool renameIn(FolderConfig& binding, const std::string& platform, std::string_view from, std::string_view to);

} // namespace lirm::AccountNaming
