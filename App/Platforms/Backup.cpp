/*
 * Writes the user's setup to a JSON file and merges such a file into the current data. An export
 * collects, encodes and writes, then notes the audit entry. An import decodes the whole file
 * before it stores anything, then runs one helper per kind of data; the helpers share one report,
 * and their counts fill its first line. Platforms go first and the model is reloaded after them,
 * because the account step looks platforms up there. Aliases, shims and git identities follow from
 * the reloaded model.
 */
#include "App/Platforms/Backup.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountFolders.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Models/BackupFile.hpp"
#include "LirmCore/Models/ProtectedVariables.hpp"
#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QPointer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace lirm::Backup {

namespace {

// The entry says "ok" with the user as caller, so call this only once the work has succeeded.
void record(AppServices& hub, std::string action, const std::filesystem::path& file) {
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         Caller::user,
                         std::move(action),
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         std::nullopt,
                         "ok",
                         std::nullopt,
                         LirmPaths::tilde(file.string()),
                         std::nullopt});
}

// A word from the file as the report shows it: in quotes, with line breaks and other
// control characters escaped, so that a hostile name cannot forge report lines.
std::string shown(const std::string& text) {
    // Encoding as a JSON string gives both the quotes and the escapes: a, a line break and b come
    // out on one line as "a\nb", with a written backslash and n.
    return JSONCoding::encodeString(Json(text));
}

// Drops the variables that make programs load or run code: a backup is not the
// user's own typing in this installation. Those that only reroute connections (a
// proxy, a package index) were the user's own bindings where the file was made, and
// stay as they were.
void dropProtected(std::map<std::string, std::string>& vars, const std::string& where,
                   std::vector<std::string>& report) {
    // erase returns the next element, so the loop advances by itself only past a variable that
    // stays. The report line is built first because the key is gone after the erase.
    for (auto it = vars.begin(); it != vars.end();) {
        if (ProtectedVariables::loadsCode(it->first)) {
            report.push_back("Left out the variable " + shown(it->first) + " of " + where +
                             ": it changes how programs load or run.");
            it = vars.erase(it);
        } else {
            ++it;
        }
    }
}

// Filters into a second list, which keeps the remaining variables in order. A set that loses all
// its variables is still stored, empty.
void dropProtected(VarSet& set, std::vector<std::string>& report) {
    std::vector<Var> kept;
    for (Var& variable : set.vars) {
        if (ProtectedVariables::loadsCode(variable.key)) {
            report.push_back("Left out the variable " + shown(variable.key) + " of the var set " +
                             shown(set.name) + ": it changes how programs load or run.");
        } else {
            kept.push_back(std::move(variable));
        }
    }
    set.vars = std::move(kept);
}

// The variables a manifest hands an account's values or folder to.
std::set<std::string, std::less<>> handedVariables(const PlatformManifest& manifest) {
    // A manifest names variables in three places: the env roles, the single isolation variable and
    // the isolation files. One left out here would pass foreignProtected unnoticed.
    std::set<std::string, std::less<>> names;
    for (const auto& [role, variable] : manifest.env) {
        names.insert(variable);
    }
    if (manifest.isolation.env) {
        names.insert(*manifest.isolation.env);
    }
    if (manifest.isolation.files) {
        for (const auto& [variable, path] : *manifest.isolation.files) {
            names.insert(variable);
        }
    }
    return names;
}

// A tool from a backup may hand values only to the protected variables that the shipped
// manifest of the same tool uses (aws points AWS_CONFIG_FILE into the account's folder);
// any other would let the file reroute how every run of that CLI loads.
std::optional<std::string> foreignProtected(const PlatformManifest& manifest,
                                            const std::vector<PlatformManifest>& shipped) {
    // Stays empty for a tool that is not among the shipped ones, so such a tool is refused for any
    // protected variable.
    std::set<std::string, std::less<>> allowed;
    for (const PlatformManifest& known : shipped) {
        if (known.name == manifest.name) {
            allowed = handedVariables(known);
        }
    }
    // The set is sorted, so of several foreign variables the first in sort order is the one
    // reported. One is enough to leave out the whole tool.
    for (const std::string& variable : handedVariables(manifest)) {
        if (ProtectedVariables::isProtected(variable) && !allowed.contains(variable)) {
            return variable;
        }
    }
    return std::nullopt;
}

// What the import added, one total per kind; skipped entries are not counted.
struct Counts {
    int accounts = 0;
    int folders = 0;
    int varsets = 0;
    int platforms = 0;
};

int importPlatforms(AppServices& hub, const std::vector<Platform>& platforms,
                    std::vector<std::string>& report) {
    AppModel& model = hub.model();
    // Ids saved by this loop. The model is reloaded only afterwards, so without this an id listed
    // twice in the file would be saved and counted twice.
    std::set<std::string, std::less<>> stored;
    const std::vector<PlatformManifest> shipped = ManifestCatalog::builtin();
    int count = 0;
    for (const Platform& platform : platforms) {
        const std::string& id = platform.id();
        if (model.platform(id) || stored.contains(id)) {
            continue;
        }
        // The id names the platform's folder below <support>/accounts.
        if (id.empty() || Slug::make(id) != id) {
            report.push_back("Skipped the tool " + shown(id) + ": its id is not a valid identifier.");
            continue;
        }
        if (const std::optional<std::string> variable = foreignProtected(platform.manifest, shipped)) {
            report.push_back("Skipped the tool " + shown(id) + ": it would set " + shown(*variable) +
                             ", which changes how programs load or run.");
            continue;
        }
        model.store().savePlatform(platform);
        stored.insert(id);
        ++count;
    }
    return count;
}

// Collects the names, aliases and defaults in use, then extends these lists with each account it
// saves, so that the file's accounts are also checked against one another. With Work and work on
// one platform in the file, the first is added and the second is skipped.
int importAccounts(AppServices& hub, const std::vector<Account>& accounts, std::vector<std::string>& report) {
    AppModel& model = hub.model();
    const std::string path = AccountAliases::knownUserPATH();
    // Aliases as shim names compare ignoring case; a binary's own name is never an alias.
    std::set<std::string, std::less<>> takenAliases;
    std::set<std::string, std::less<>> withDefault;
    std::vector<std::pair<std::string, std::string>> names;
    for (const Account& account : model.accounts()) {
        if (account.alias) {
            takenAliases.insert(Unicode::lowercased(*account.alias));
        }
        if (account.isDefault) {
            withDefault.insert(account.platform);
        }
        names.emplace_back(account.platform, account.name);
    }
    // The model was reloaded after the platform step, so the binaries of tools just imported are
    // blocked as aliases too.
    for (const Platform& platform : model.platforms()) {
        for (const std::string& binary : platform.manifest.binaries) {
            takenAliases.insert(Unicode::lowercased(binary));
        }
    }

    int count = 0;
    for (const Account& original : accounts) {
        const auto platform = model.platform(original.platform);
        // Needs no report line here: a tool that the file holds but the model lacks was reported
        // by the platform step.
        if (!platform) {
            continue;
        }
        if (!AccountNaming::isValidAccountName(original.name)) {
            report.push_back("Skipped the account " + shown(original.ref()) + ": " +
                             std::string(AccountNaming::invalidNameMessage));
            continue;
        }
        // Names are unique within a platform ignoring case, also among the file's own accounts.
        const bool taken = std::any_of(names.begin(), names.end(), [&](const auto& name) {
            return name.first == platform->id() && Unicode::equalsIgnoringCase(name.second, original.name);
        });
        if (taken) {
            continue;
        }

        Account account = original;
        // The id in the file may already belong to an account here, as when a backup returns to
        // where it was made. It must be replaced before makeAccountFolder, which takes it.
        account.id = Hashing::uuid();
        // The platform as this installation calls it, so the account shows under it.
        account.platform = platform->id();
        account.status = AccountStatus::unverified;
        account.verifiedAt.reset();
        // The order matters: an empty alias means none and gives no line, an invalid one is
        // reported, one in use is dropped silently, and only a valid, free one is compared with
        // the commands on the PATH.
        if (account.alias && account.alias->empty()) {
            account.alias.reset();
        } else if (account.alias && !ShimManager::isValidName(*account.alias)) {
            report.push_back("Imported " + shown(account.ref()) + " without its alias " +
                             shown(*account.alias) + ": it is not a valid command name.");
            account.alias.reset();
        } else if (account.alias && takenAliases.contains(Unicode::lowercased(*account.alias))) {
            account.alias.reset();
        } else if (account.alias && AccountAliases::hidesCommand(*account.alias, path)) {
            report.push_back("Imported " + shown(account.ref()) + " without its alias " +
                             shown(*account.alias) + ": it would hide the command " + *account.alias + ".");
            account.alias.reset();
        }
        // Also settles two defaults for one platform within the file: the first one saved keeps
        // the flag, the later one loses it.
        if (account.isDefault && withDefault.contains(account.platform)) {
            report.push_back("Imported " + shown(account.ref()) + " as not the default: " +
                             shown(account.platform) + " has a default account already.");
            account.isDefault = false;
        }
        // Replaces the folder path from the file. The folder is made before the account is saved,
        // so a failure here stores no account without a folder.
        account.configDir = AccountFolders::makeAccountFolder(platform->manifest, account.id).string();
        model.store().saveAccount(account);

        if (account.alias) {
            takenAliases.insert(Unicode::lowercased(*account.alias));
        }
        if (account.isDefault) {
            withDefault.insert(account.platform);
        }
        names.emplace_back(account.platform, account.name);
        ++count;
    }
    return count;
}

// Takes the binding by value, so that trimming it leaves the decoded backup unchanged. A current
// binding that holds anything wins whole; the two are not merged.
void importGlobalBinding(AppServices& hub, FolderConfig binding, std::vector<std::string>& report) {
    AppModel& model = hub.model();
    if (!model.globalBinding().isEmpty() || binding.isEmpty()) {
        return;
    }
    dropProtected(binding.vars, "the global binding", report);
    // Asked again, because the variables just dropped may have been all it held.
    if (!binding.isEmpty()) {
        model.store().saveGlobalBinding(binding);
    }
}

int importFolderBindings(AppServices& hub, const std::map<std::string, FolderConfig>& bindings,
                         std::vector<std::string>& report) {
    FolderBindings& cache = FolderBindings::shared();
    int count = 0;
    for (const auto& [path, original] : bindings) {
        // A relative path would be taken against the application's own working folder.
        if (path.empty() || path.front() != '/') {
            report.push_back("Skipped the folder " + shown(path) + ": it is not an absolute path.");
            continue;
        }
        const std::string folder = FolderBindings::normalizedPath(path);
        // Two paths in the file that normalize to one folder count once: the second finds the
        // binding the first has set.
        if (cache.get(folder)) {
            continue;
        }
        // With an error code, a folder that cannot be examined counts as absent instead of ending
        // the import with an exception.
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) {
            continue;
        }
        FolderConfig binding = original;
        dropProtected(binding.vars, "the folder " + shown(LirmPaths::tilde(folder)), report);
        cache.set(folder, binding);
        hub.model().store().addFolder(folder);
        ++count;
    }
    return count;
}

int importVarSets(AppServices& hub, const std::vector<VarSet>& sets, std::vector<std::string>& report) {
    AppModel& model = hub.model();
    // A copy that grows with each set saved, so the name and id checks also cover the file's own
    // sets before the model is reloaded.
    std::vector<VarSet> known = model.varsets();
    int count = 0;
    for (const VarSet& original : sets) {
        if (VarSet::find(original.name, known)) {
            continue;
        }
        if (!FolderOperations::isValidSetName(original.name)) {
            report.push_back("Skipped the var set " + shown(original.name) +
                             ": var set names cannot be empty or contain spaces or /.");
            continue;
        }
        VarSet set = original;
        // A set renamed after the export keeps its id here: the import must not replace it.
        const bool idTaken =
            std::any_of(known.begin(), known.end(), [&](const VarSet& other) { return other.id == set.id; });
        // If a set is dev in the file and the same id is called prod here, dev comes in as a
        // second set under a new id and prod stays untouched.
        if (idTaken || set.id.empty()) {
            set.id = Hashing::uuid();
        }
        dropProtected(set, report);
        model.store().saveVarSet(set);
        known.push_back(set);
        ++count;
    }
    return count;
}

// Two accounts and one var set give "Added 2 accounts, 0 folders, 1 var sets, 0 tools."; the
// report lines follow in the order the steps added them.
std::string summary(const Counts& counts, const std::vector<std::string>& report) {
    std::string text = "Added " + std::to_string(counts.accounts) + " accounts, " +
                       std::to_string(counts.folders) + " folders, " + std::to_string(counts.varsets) +
                       " var sets, " + std::to_string(counts.platforms) +
                       " tools. New accounts need Log in again; secret values must be added again.";
    for (const std::string& line : report) {
        text += "\n" + line;
    }
    return text;
}

} // namespace

void exportBackup(AppServices& hub, const std::filesystem::path& file) {
    const AppModel& model = hub.model();
    LirmBackup backup;
    backup.exported = std::chrono::system_clock::now();
    backup.platforms = model.platforms();
    backup.accounts = model.accounts();
    backup.globalBinding = model.globalBinding();
    backup.folderBindings = model.store().folderBindings();
    backup.varsets = model.varsets();
    SecureFS::writePrivate(JSONCoding::encodeString(backup, true), file, 0600);
    record(hub, "backup.export", file);
}

// The path is taken by value because the coroutine uses it again after its pauses, when a caller's
// object may be gone.
QCoro::Task<std::string> importBackup(AppServices& hub, std::filesystem::path file) {
    // 256 << 20 is 268435456 bytes, or 256 MiB, the size limit given to the reader.
    const auto text = SecureFS::readText(file, 256 << 20);
    if (!text) {
        // Copied at once, since building the path string for the error could change errno.
        const int why = errno;
        throw SecureFSError::open(file.string(), why);
    }
    const LirmBackup backup = JSONCoding::decode<LirmBackup>(*text);

    // The aliases are checked against the user's own PATH, learned before anything
    // changes so that the merge runs without a pause.
    QPointer<AppServices> alive(&hub);
    if (std::any_of(backup.accounts.begin(), backup.accounts.end(),
                    [](const Account& account) { return account.alias.has_value(); })) {
        co_await AccountAliases::learnUserPATH();
        // The reference hub would dangle if the hub was destroyed during the wait; the guarded
        // pointer is null then.
        if (!alive) {
            throw ServiceError::cancelled();
        }
    }

    std::vector<std::string> report;
    Counts counts;
    counts.platforms = importPlatforms(hub, backup.platforms, report);
    // The accounts below look their platforms up in the model, the new ones included.
    hub.model().reload();
    counts.accounts = importAccounts(hub, backup.accounts, report);
    importGlobalBinding(hub, backup.globalBinding, report);
    counts.folders = importFolderBindings(hub, backup.folderBindings, report);
    counts.varsets = importVarSets(hub, backup.varsets, report);
    // The steps below work from the model, which does not yet hold the accounts just saved.
    hub.model().reload();
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);

    // Only the ids are copied: ensureAliases may suspend, and a change of the model's list
    // meanwhile would break a loop over it.
    std::vector<std::string> platforms;
    for (const Platform& platform : hub.model().platforms()) {
        platforms.push_back(platform.id());
    }
    for (const std::string& platform : platforms) {
        co_await AccountAliases::ensureAliases(hub, platform);
        // The data is stored by now, so the report is returned instead of an error. summary reads
        // local values only, not the hub.
        if (!alive) {
            co_return summary(counts, report);
        }
    }
    AccountAliases::syncShimsIfInstalled(hub);
    record(hub, "backup.import", file);
    co_return summary(counts, report);
}

} // namespace lirm::Backup
