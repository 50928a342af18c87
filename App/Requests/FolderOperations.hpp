#pragma once
// Changes of folder bindings and shared variable sets for the views and the agents'
// tools: save or forget a folder's binding (or the global binding, the folder word
// "global"), create, rename and delete variable sets, store a secret variable, delete a
// variable, show a secret after the device owner authenticated, and list where a set is
// bound. Each change goes to the store (and the vault for secret values), reloads the
// model and writes one activity entry with the given caller (ai whenever the context says
// the request came from an agent, whose name the entry then carries). A secret value
// never reaches an entry or an error text.
//
// Errors: ServiceError (texts below), or the store's, vault's or file system's error
// unchanged. A failure before the first store write changes nothing.
//
// Main thread only. revealSecret waits for the authentication dialog and reads the vault
// off the main thread; everything else runs to its end without suspending.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Models/VarSet.hpp"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

namespace FolderOperations {

// The folder word that names the global binding.
inline constexpr std::string_view global = "global";

// "global" is stored as is; any other folder must be an absolute path
// (ServiceError::invalid) of an existing directory (notFound "folder <path>"); its
// binding is stored and the folder remembered. Entry "binding.set", scope "folder"
// with the folder as cwd, or scope "global".
void saveBinding(AppServices& hub, const FolderConfig& config, const std::string& folder, Caller caller,
                 const RequestContext& context = {});

// Drops the folder's application-side binding and forgets the folder. No entry.
void forgetFolder(AppServices& hub, const std::string& path);

// The set a word names (VarSet::find), unchanged; else a new set named after the word
// trimmed of spaces and tabs, with entry "varset.create". A name that is not valid:
// invalid "Var set names cannot be empty or contain spaces or /.".
VarSet ensureVarSet(AppServices& hub, const std::string& name, Caller caller,
                    const RequestContext& context = {});

// Puts the value in the vault and a secret variable of that key into the set (created
// when missing). Key not valid: invalid "<key> is not a valid env var name.". Entry
// "var.set" with detail "<set>.<key> (secret)". A failed store or vault write keeps the
// variable's earlier value, plain or secret.
void setSecretVar(AppServices& hub, const std::string& varset, const std::string& key,
                  const std::string& value, Caller caller, const RequestContext& context = {});

// Removes the variable of exactly that key, and its vault item whatever its kind.
// notFound "var set <word>" or "<key> in <set>". Entry "var.delete".
void deleteVar(AppServices& hub, const std::string& varset, const std::string& key, Caller caller,
               const RequestContext& context = {});

// Deletes the set a word names and its secret values; bindings naming it stay.
// notFound "var set <word>". Entry "varset.delete".
void deleteVarSet(AppServices& hub, const std::string& word, Caller caller,
                  const RequestContext& context = {});

// Renames the set with exactly this id and the bindings (global and every known folder's
// own) that named it by its old name. notFound "var set"; invalid "Invalid var set
// name." or "A var set named <name> already exists.". Entry "varset.rename". A binding
// that cannot be rewritten keeps the old name and does not stop the rename: the answer
// lists them ("global", folder paths), empty when all followed.
std::vector<std::string> renameVarSet(AppServices& hub, const std::string& id, const std::string& name,
                                      Caller caller, const RequestContext& context = {});

// The value under the vault key, once the device owner authenticated ("show a secret
// value"); none when they did not (the vault is then not read), or when the read fails.
QCoro::Task<std::optional<std::string>> revealSecret(AppServices& hub, std::string key);

// "global" when the global binding names the set, then every known folder whose own
// binding names it; names compare exactly.
std::vector<std::string> usageOfVarSet(const AppServices& hub, const std::string& name);

// Not empty, at most 64 characters, no "/" and no space. Does not trim.
bool isValidSetName(std::string_view name);

} // namespace FolderOperations

} // namespace lirm
