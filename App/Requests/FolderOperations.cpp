#include "App/Requests/FolderOperations.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Desktop/OwnerAuth.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/KernelFileSystem.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace lirm::FolderOperations {

namespace {

struct EntryFields {
    std::string action;
    std::optional<std::string> cwd;
    std::optional<std::string> scope;
    std::optional<std::string> detail;
};

void record(AppServices& hub, Caller caller, const RequestContext& context, EntryFields fields) {
    AuditEntry entry{Hashing::uuid(),
                     std::chrono::system_clock::now(),
                     context.effectiveCaller(caller),
                     std::move(fields.action),
                     std::nullopt,
                     std::move(fields.cwd),
                     {},
                     {},
                     std::move(fields.scope),
                     "ok",
                     std::nullopt,
                     std::move(fields.detail),
                     std::nullopt};
    hub.audit(std::move(entry), context.agentName);
}

// Only spaces and tabs: other blanks in a name are refused by the validity check instead.
using AccountNaming::trimmedSpacesAndTabs;

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Replaces the first occurrence only; a list that names the set twice keeps the second.
bool replaceFirst(std::vector<std::string>& list, const std::string& from, const std::string& to) {
    const auto found = std::find(list.begin(), list.end(), from);
    if (found == list.end()) {
        return false;
    }
    *found = to;
    return true;
}

void ignoringErrors(Vault& vault, const std::string& key) {
    try {
        vault.remove(key);
    } catch (const std::exception&) {
        // A stale vault item is harmless: nothing refers to it any more.
    }
}

// /proc, /sys, /dev and their like are folders no project lives in.
void refuseKernelFolder(const std::string& folder) {
    if (const std::optional<std::string> system = KernelFileSystem::nameOf(folder)) {
        throw ServiceError::invalid(LirmPaths::tilde(folder) + " lies on the kernel's " + *system +
                                    " file system; Lirm binds no folder there.");
    }
}

} // namespace

void saveBinding(AppServices& hub, const FolderConfig& config, const std::string& folder, Caller caller,
                 const RequestContext& context) {
    AppModel& model = hub.model();
    if (folder == global) {
        model.store().saveGlobalBinding(config);
        model.reload();
        GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);
        record(hub, caller, context, {"binding.set", std::nullopt, "global", std::nullopt});
        return;
    }

    // A relative folder would be taken against the application's own working folder.
    if (folder.empty() || folder.front() != '/') {
        throw ServiceError::invalid("The folder must be an absolute path.");
    }
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        throw ServiceError::notFound("folder " + folder);
    }
    refuseKernelFolder(folder);
    FolderConfigLoader::write(config, folder);
    model.store().addFolder(folder);
    model.reload();
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);
    record(hub, caller, context, {"binding.set", folder, "folder", std::nullopt});
}

void forgetFolder(AppServices& hub, const std::string& path) {
    FolderBindings::shared().set(path, std::nullopt);
    // A folder added again later starts afresh from its file, if it has one.
    FolderTrust::shared().forgetImported(path);
    AppModel& model = hub.model();
    model.store().removeFolder(path);
    model.reload();
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);
}

VarSet ensureVarSet(AppServices& hub, const std::string& name, Caller caller, const RequestContext& context) {
    AppModel& model = hub.model();
    if (auto found = VarSet::find(name, model.varsets())) {
        return *found;
    }
    const std::string trimmed = trimmedSpacesAndTabs(name);
    if (!isValidSetName(trimmed)) {
        throw ServiceError::invalid("Var set names cannot be empty or contain spaces or /.");
    }
    VarSet set{Hashing::uuid(), trimmed, {}, {}, std::chrono::system_clock::now()};
    model.store().saveVarSet(set);
    model.reload();
    record(hub, caller, context, {"varset.create", std::nullopt, std::nullopt, set.name});
    return set;
}

void setSecretVar(AppServices& hub, const std::string& varset, const std::string& key,
                  const std::string& value, Caller caller, const RequestContext& context) {
    if (!Var::isValidKey(key)) {
        throw ServiceError::invalid(key + " is not a valid env var name.");
    }
    VarSet set = ensureVarSet(hub, varset, caller, context);
    AppModel& model = hub.model();
    const auto before = set.variable(key);
    set.upsert(Var(key, VarKind::secret));
    // Neither failure may lose a value: a secret's old value stays in the vault until the
    // record is saved, and a plain value stays in the record until the vault holds the
    // secret (a new vault item without its record is taken out again).
    if (before && before->kind == VarKind::secret) {
        model.store().saveVarSet(set);
        model.vault().write(set.vaultKey(key), value);
    } else {
        model.vault().write(set.vaultKey(key), value);
        try {
            model.store().saveVarSet(set);
        } catch (const std::exception&) {
            ignoringErrors(model.vault(), set.vaultKey(key));
            throw;
        }
    }
    model.reload();
    record(hub, caller, context, {"var.set", std::nullopt, std::nullopt, set.name + "." + key + " (secret)"});
}

void deleteVar(AppServices& hub, const std::string& varset, const std::string& key, Caller caller,
               const RequestContext& context) {
    AppModel& model = hub.model();
    auto set = VarSet::find(varset, model.varsets());
    if (!set) {
        throw ServiceError::notFound("var set " + varset);
    }
    if (!set->variable(key)) {
        throw ServiceError::notFound(key + " in " + set->name);
    }
    set->remove(key);
    // The record first: when it cannot be saved the variable stays, and so must its value.
    model.store().saveVarSet(*set);
    // Whatever the kind: a variable that was secret once may have left its value behind.
    ignoringErrors(model.vault(), set->vaultKey(key));
    model.reload();
    record(hub, caller, context, {"var.delete", std::nullopt, std::nullopt, set->name + "." + key});
}

void deleteVarSet(AppServices& hub, const std::string& word, Caller caller, const RequestContext& context) {
    AppModel& model = hub.model();
    const auto set = VarSet::find(word, model.varsets());
    if (!set) {
        throw ServiceError::notFound("var set " + word);
    }
    // The record first: when it cannot be deleted the set stays whole, values included.
    model.store().deleteVarSet(set->id);
    for (const Var& variable : set->vars) {
        if (variable.kind == VarKind::secret) {
            ignoringErrors(model.vault(), set->vaultKey(variable.key));
        }
    }
    model.reload();
    record(hub, caller, context, {"varset.delete", std::nullopt, std::nullopt, set->name});
}

std::vector<std::string> renameVarSet(AppServices& hub, const std::string& id, const std::string& name,
                                      Caller caller, const RequestContext& context) {
    AppModel& model = hub.model();
    const auto& sets = model.varsets();
    const auto found =
        std::find_if(sets.begin(), sets.end(), [&](const VarSet& set) { return set.id == id; });
    if (found == sets.end()) {
        throw ServiceError::notFound("var set");
    }
    VarSet set = *found;
    const std::string renamed = trimmedSpacesAndTabs(name);
    if (!isValidSetName(renamed)) {
        throw ServiceError::invalid("Invalid var set name.");
    }
    for (const VarSet& other : sets) {
        if (other.id != set.id && Unicode::equalsIgnoringCase(other.name, renamed)) {
            throw ServiceError::invalid("A var set named " + renamed + " already exists.");
        }
    }

    const std::string old = set.name;
    set.name = renamed;
    model.store().saveVarSet(set);

    // The rename stands from here on; a binding that cannot follow keeps the old name,
    // and the caller is told which.
    std::vector<std::string> unfollowed;
    FolderConfig globalBinding = model.globalBinding();
    if (replaceFirst(globalBinding.varsets, old, renamed)) {
        try {
            model.store().saveGlobalBinding(globalBinding);
        } catch (const std::exception&) {
            unfollowed.emplace_back(global);
        }
    }
    for (const std::string& folder : model.folders()) {
        FolderConfig own = FolderConfigLoader::own(folder);
        if (!replaceFirst(own.varsets, old, renamed)) {
            continue;
        }
        try {
            FolderConfigLoader::write(own, folder);
        } catch (const std::exception&) {
            unfollowed.push_back(folder);
        }
    }
    model.reload();
    record(hub, caller, context, {"varset.rename", std::nullopt, std::nullopt, old + " \u2192 " + renamed});
    return unfollowed;
}

QCoro::Task<std::optional<std::string>> revealSecret(AppServices& hub, std::string key) {
    const OwnerAuthResult auth = co_await hub.approvals().ownerAuth().authenticate("show a secret value");
    if (!auth.authenticated) {
        co_return std::nullopt;
    }
    // Named before the co_await: g++ 12 mishandles captures of a lambda written inside it.
    auto read = [vault = hub.model().sharedVault(), key = std::move(key)]() -> std::optional<std::string> {
        try {
            return vault->read(key);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    co_return co_await runBlocking(std::move(read));
}

std::vector<std::string> usageOfVarSet(const AppServices& hub, const std::string& name) {
    const AppModel& model = hub.model();
    std::vector<std::string> places;
    if (contains(model.globalBinding().varsets, name)) {
        places.emplace_back(global);
    }
    for (const std::string& folder : model.folders()) {
        if (contains(FolderConfigLoader::own(folder).varsets, name)) {
            places.push_back(folder);
        }
    }
    return places;
}

bool isValidSetName(std::string_view name) {
    return !name.empty() && Unicode::characterCount(name) <= 64 && name.find('/') == std::string_view::npos &&
           name.find(' ') == std::string_view::npos;
}

} // namespace lirm::FolderOperations
