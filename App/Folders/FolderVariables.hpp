#pragma once
// A folder's own variable set: the set that the folder binding editor keeps the
// variables typed on a folder's page in. It belongs to exactly one folder (or to the
// global binding): the store's setting "folders.ownVarSets" maps each folder (in
// standard form, or "global") to its set's id, so two folders with the same last name
// (~/work/api and ~/personal/api) never share a set, and a set renamed elsewhere stays
// the folder's own. A new own set is named after the folder (FolderPageLogic::
// ownSetBaseName), with "-2", "-3", … when another set already answers to that name.
//
// Errors: ServiceError from the hub's variable operations, or the store's and vault's
// errors unchanged. A secret value never reaches an error text or an entry.
//
// Main thread only.
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/VarSet.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class AppModel;
class AppServices;

namespace FolderVariables {

inline constexpr std::string_view settingKey = "folders.ownVarSets";

// The key of a folder in the setting: "global" as is, else the folder in standard form.
std::string ownerKey(std::string_view folder);

// The folder's own set, when one was made for it and still exists.
std::optional<VarSet> ownSet(const AppModel& model, std::string_view folder);

// Whether the set is some folder's own (one that still exists or not).
bool isOwnSet(const AppModel& model, std::string_view setId);

// The folder's own set, made (entry "varset.create") and recorded first when missing.
VarSet ensureOwnSet(AppServices& hub, std::string_view folder, Caller caller);

// Stores a typed variable in the folder's own set and returns the set as saved. The key
// must be valid (Var::isValidKey) and is used as given. A secret goes to the vault
// (FolderOperations::setSecretVar). A plain value ("template" when it holds "${",
// else "config") replaces the variable of its key; when that was a secret its vault
// item is removed first (a failure there is ignored); entry "var.set" "<set>.<key>".
VarSet addVar(AppServices& hub, std::string_view folder, const std::string& key, const std::string& value,
              bool secret, Caller caller);

} // namespace FolderVariables

} // namespace lirm
