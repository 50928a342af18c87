/*
 * Ties each folder to a variable set of its own through a map, kept in the store, from folder key
 * to set id. Reading goes from the folder to its key, from the key to the recorded id, and from
 * there to the model's sets. Writing starts at addVar, which has ensureOwnSet find or create the
 * set and then stores the variable as plain text or through the vault. The map is read from the
 * store on each use, so there is no cached copy to keep in step.
 */
#include "App/Folders/FolderVariables.hpp"

#include "App/Folders/FolderPageLogic.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

namespace lirm::FolderVariables {

namespace {

using Owners = std::map<std::string, std::string>;

// A setting that was never written reads as an empty map, so callers need no first-run case.
Owners owners(Store& store) {
    return store.setting<Owners>(settingKey).value_or(Owners{});
}

} // namespace

// Reading and writing must both go through this key, or two spellings of one folder would get two
// sets. The global word is no path and skips the normalising.
std::string ownerKey(std::string_view folder) {
    if (folder == FolderPageLogic::global) {
        return std::string(FolderPageLogic::global);
    }
    return FolderBindings::normalizedPath(folder);
}

std::optional<VarSet> ownSet(const AppModel& model, std::string_view folder) {
    const Owners recorded = owners(model.store());
    const auto found = recorded.find(ownerKey(folder));
    if (found == recorded.end()) {
        return std::nullopt;
    }
    const auto& sets = model.varsets();
    const auto set =
        std::find_if(sets.begin(), sets.end(), [&](const VarSet& s) { return s.id == found->second; });
    // An entry can outlive its set. The folder then counts as having none, and ensureOwnSet makes
    // a new set and overwrites the old id.
    if (set == sets.end()) {
        return std::nullopt;
    }
    return *set;
}

// Looks only at the recorded ids, not at the model's sets.
bool isOwnSet(const AppModel& model, std::string_view setId) {
    const Owners recorded = owners(model.store());
    return std::any_of(recorded.begin(), recorded.end(), [&](const auto& owner) { return owner.second == setId; });
}

VarSet ensureOwnSet(AppServices& hub, std::string_view folder, Caller caller) {
    AppModel& model = hub.model();
    if (auto set = ownSet(model, folder)) {
        return *set;
    }
    // Never an existing set: a set of that name may be another folder's, with its secrets.
    const std::string name =
        FolderPageLogic::uniqueSetName(FolderPageLogic::ownSetBaseName(folder), model.varsets());
    VarSet set = FolderOperations::ensureVarSet(hub, name, caller);
    // The setting is written back whole, so the current map is read first to keep the other
    // folders' entries.
    Owners recorded = owners(model.store());
    recorded[ownerKey(folder)] = set.id;
    model.store().setSetting(settingKey, recorded);
    // The set was announced before it was recorded as the folder's: lists of shared sets
    // read the owners again.
    emit model.varsetsChanged();
    return set;
}

VarSet addVar(AppServices& hub, std::string_view folder, const std::string& key, const std::string& value,
              bool secret, Caller caller) {
    // Checked before ensureOwnSet, so a refused key does not leave a new empty set behind.
    if (!Var::isValidKey(key)) {
        throw ServiceError::invalid(key + " is not a valid variable name.");
    }
    VarSet set = ensureOwnSet(hub, folder, caller);
    AppModel& model = hub.model();
    if (secret) {
        // By id: a name could also be another set's nickname.
        FolderOperations::setSecretVar(hub, set.id, key, value, caller);
        // The secret was stored through the hub, so `set` may no longer be current; the set is
        // looked up again, and the earlier copy serves only if it is gone.
        return ownSet(model, folder).value_or(set);
    }
    // Must come before the upsert, which overwrites the old kind and with it the sign that a vault
    // item exists.
    if (const auto existing = set.variable(key); existing && existing->kind == VarKind::secret) {
        try {
            model.vault().remove(set.vaultKey(key));
        } catch (const std::exception&) {
            // A stale vault item is harmless once the variable is plain.
        }
    }
    const VarKind kind = value.find("${") != std::string::npos ? VarKind::template_ : VarKind::config;
    set.upsert(Var(key, kind, value));
    // Saved first, so that the reload finds the new value. The entry comes last: if either step
    // throws, no "ok" is recorded.
    model.store().saveVarSet(set);
    model.reload();
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         caller,
                         "var.set",
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         std::nullopt,
                         "ok",
                         std::nullopt,
                         set.name + "." + key,
                         std::nullopt});
    return set;
}

} // namespace lirm::FolderVariables
