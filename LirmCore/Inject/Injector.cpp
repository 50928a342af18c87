#include "LirmCore/Inject/Injector.hpp"

#include "LirmCore/Env/DotEnv.hpp"
#include "LirmCore/Inject/VarEvaluator.hpp"
#include "LirmCore/Resolve/Interpolator.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace lirm::Injector {

namespace fs = std::filesystem;

namespace {

bool hasNUL(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

int preference(const std::string& kind, const std::optional<std::string>& requested) {
    if (requested && kind == *requested) {
        return 0;
    }
    if (kind == Credential::full) {
        return 1;
    }
    if (kind == Credential::readOnly) {
        return 2;
    }
    return 3;
}

bool lexicallyInside(const std::string& file, const std::string& folder) {
    if (folder == "/") {
        return file.size() > 1 && file.front() == '/';
    }
    return file.size() > folder.size() + 1 && file.starts_with(folder) && file[folder.size()] == '/';
}

// Whether the file lies below the folder both as written and on disk: every existing
// component between them is followed, and a symbolic link that leads out of the
// folder, or that leads nowhere, refuses the file. A link inside the folder that points
// elsewhere inside it is fine.
bool fileInsideFolder(const std::string& file, const std::string& folderText) {
    std::string folder;
    try {
        folder = LirmPaths::absolute(folderText, "");
    } catch (const Error&) {
        return false;
    }
    if (!lexicallyInside(file, folder)) {
        return false;
    }
    std::error_code error;
    const fs::path realFolder = fs::weakly_canonical(folder, error);
    if (error) {
        return false;
    }
    auto insideReal = [&](const fs::path& candidate) {
        return lexicallyInside(candidate.lexically_normal().generic_string(), realFolder.generic_string());
    };
    fs::path current = realFolder;
    const std::string rest = folder == "/" ? file.substr(1) : file.substr(folder.size() + 1);
    for (const fs::path& component : fs::path(rest)) {
        fs::path next = current / component;
        const fs::file_status status = fs::symlink_status(next, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return false;
        }
        error.clear();
        if (fs::is_symlink(status)) {
            next = fs::canonical(next, error);
            if (error || !insideReal(next)) {
                return false;
            }
        }
        current = std::move(next);
    }
    return insideReal(current);
}

std::string envFileContent(std::vector<std::pair<std::string, std::string>> sorted, bool keep) {
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string content = std::string(GeneratedFile::marker) + " for this command. ";
    content += keep ? "Kept after exit." : "Deleted after exit.";
    content += '\n';
    content += DotEnv::render(sorted);
    return content;
}

// The selection over the account's own credentials, in the order given.
std::vector<Credential> selectAmong(const Account& account, const std::optional<std::string>& requested,
                                    std::vector<const Credential*> candidates, Caller caller,
                                    bool allowFullAccess) {
    if (caller == Caller::ai && account.policy.ai == AIAccess::no) {
        throw InjectionError::aiBlocked(account.ref());
    }
    const bool restricted = isRestricted(account, caller, allowFullAccess);
    if (requested) {
        std::erase_if(candidates, [&](const Credential* c) { return c->kind != *requested; });
        if (candidates.empty()) {
            throw InjectionError::noCredential(account.ref() + " has no \"" + *requested + "\" credential.");
        }
    }
    if (restricted) {
        std::erase_if(candidates, [](const Credential* c) { return c->kind != Credential::readOnly; });
    }

    std::vector<const Credential*> perRole;
    for (const Credential* candidate : candidates) {
        auto same = std::find_if(perRole.begin(), perRole.end(),
                                 [&](const Credential* kept) { return kept->role == candidate->role; });
        if (same == perRole.end()) {
            perRole.push_back(candidate);
        } else if (preference(candidate->kind, requested) < preference((*same)->kind, requested)) {
            *same = candidate;
        }
    }
    std::stable_sort(perRole.begin(), perRole.end(),
                     [](const Credential* a, const Credential* b) { return a->role < b->role; });
    std::vector<Credential> out;
    out.reserve(perRole.size());
    for (const Credential* credential : perRole) {
        out.push_back(*credential);
    }
    return out;
}

// Builds one plan; the members track what the accounts and variables have added so far.
class Planner {
public:
    // Every account handed to planning went through the caller's checks, also one
    // that is then skipped for want of a manifest.
    Planner(const InjectionContext& context, const std::vector<ResolvedAccount>& accounts)
        : context_(context) {
        for (const ResolvedAccount& resolved : accounts) {
            checked_.insert(resolved.account.id);
            if (!context_.records) {
                credentialsOf_.try_emplace(resolved.account.id);
            }
        }
        if (context_.records) {
            return;
        }
        // One pass over all credentials instead of one per account. An account's
        // credentials usually stand together, so the previous answer is tried first.
        const std::string* lastId = nullptr;
        std::vector<const Credential*>* lastList = nullptr;
        for (const Credential& credential : context_.credentials) {
            if (!lastId || *lastId != credential.accountId) {
                auto it = credentialsOf_.find(credential.accountId);
                lastId = &credential.accountId;
                lastList = it != credentialsOf_.end() ? &it->second : nullptr;
            }
            if (lastList) {
                lastList->push_back(&credential);
            }
        }
    }

    void planAccount(const ResolvedAccount& resolved);
    void planVariables(const std::vector<const ResolvedVar*>& vars, const std::optional<OutputConfig>& output,
                       const std::optional<std::string>& outputFolder);
    InjectionPlan finish();

private:
    void setAccountEnv(const std::string& name, const std::string& value, const Account& account,
                       const PlatformManifest& manifest);
    void appendArgs(const std::string& platform, const std::vector<std::string>& args);
    // A planned account's credentials, from the shared records' index when there is one.
    const std::vector<const Credential*>& credentialsOf(const std::string& accountId) const {
        return context_.records ? context_.records->credentialsOf(accountId) : credentialsOf_.at(accountId);
    }

    const InjectionContext& context_;
    InjectionPlan plan_;
    std::set<std::string> checked_;
    // The variables that point a restricted account's CLI at its read-only folder, each
    // with that account's reference: no variable of the run may point them elsewhere.
    std::map<std::string, std::string> readOnlyFolderVars_;
    std::unordered_map<std::string_view, std::vector<const Credential*>, VarEvaluator::KeyHash>
        credentialsOf_;
};

void Planner::setAccountEnv(const std::string& name, const std::string& value, const Account& account,
                            const PlatformManifest& manifest) {
    if (!Var::isValidKey(name)) {
        plan_.warnings.push_back(manifest.displayName + " sets the variable \"" + printableKey(name) +
                                 "\", which is not a valid variable name; skipped.");
        return;
    }
    if (hasNUL(value)) {
        plan_.warnings.push_back(account.ref() + " has a value with a NUL character for \"" + name +
                                 "\"; skipped.");
        return;
    }
    plan_.env.insert_or_assign(name, value);
}

void Planner::appendArgs(const std::string& platform, const std::vector<std::string>& args) {
    std::vector<std::string>& grouped = plan_.platformArgs[platform];
    plan_.args.insert(plan_.args.end(), args.begin(), args.end());
    grouped.insert(grouped.end(), args.begin(), args.end());
}

void Planner::planAccount(const ResolvedAccount& resolved) {
    const Account& account = resolved.account;
    const auto& manifests = context_.allManifests();
    auto found = manifests.find(account.platform);
    if (found == manifests.end()) {
        plan_.warnings.push_back("No manifest for platform " + account.platform + "; skipped " +
                                 account.ref() + ".");
        return;
    }
    const PlatformManifest& manifest = found->second;
    const bool fullAccess = context_.allowsFullAccess(account);
    const std::vector<Credential> selected = selectAmong(
        account, resolved.credentialKind, credentialsOf(account.id), context_.caller, fullAccess);

    if (!account.configDir.empty() && manifest.isolation.method != IsolationMethod::none) {
        if (hasNUL(account.configDir)) {
            plan_.warnings.push_back(account.ref() +
                                     " has a value with a NUL character for its configuration "
                                     "folder; skipped.");
        } else {
            const bool restricted = isRestricted(account, context_.caller, fullAccess);
            const std::string folder = restricted ? readOnlyConfigDir(account.configDir) : account.configDir;
            for (const auto& [name, value] : manifest.isolation.environment(folder)) {
                setAccountEnv(name, value, account, manifest);
                if (restricted) {
                    readOnlyFolderVars_.insert_or_assign(name, account.ref());
                }
            }
            appendArgs(account.platform, manifest.isolation.arguments(folder));
        }
    }

    for (const Credential& credential : selected) {
        const std::string used = account.ref() + ":" + credential.kind;
        auto envName = manifest.env.find(credential.role);
        auto flag = manifest.flags.find(credential.role);
        // Checked before the vault is read: a credential that cannot be injected must not
        // fail the whole run for want of a secret it would not use.
        if (envName == manifest.env.end() && flag == manifest.flags.end()) {
            plan_.warnings.push_back(manifest.displayName + " has no env var for role \"" + credential.role +
                                     "\"; " + used + " not injected.");
            continue;
        }
        std::optional<std::string> secret;
        if (context_.readSecret) {
            secret = context_.readSecret(credential.vaultKey());
        }
        if (!secret || secret->empty()) {
            throw InjectionError::missingSecret(used);
        }
        if (hasNUL(*secret)) {
            plan_.warnings.push_back("The secret for " + used + " holds a NUL character; not injected.");
            continue;
        }
        if (envName != manifest.env.end()) {
            if (!Var::isValidKey(envName->second)) {
                plan_.warnings.push_back(manifest.displayName + " sets the variable \"" +
                                         printableKey(envName->second) +
                                         "\", which is not a valid variable name; skipped.");
                continue;
            }
            plan_.env.insert_or_assign(envName->second, *secret);
        } else {
            appendArgs(account.platform, {flag->second, *secret});
        }
        plan_.secrets.push_back(std::move(*secret));
        plan_.credentials.push_back(used);
    }

    for (const std::string& role : manifest.fieldRoles()) {
        auto value = account.fields.find(role);
        auto envName = manifest.env.find(role);
        if (value != account.fields.end() && envName != manifest.env.end() &&
            !plan_.env.contains(envName->second)) {
            setAccountEnv(envName->second, value->second, account, manifest);
        }
    }

    plan_.accounts.push_back(account.ref());
}

void Planner::planVariables(const std::vector<const ResolvedVar*>& vars,
                            const std::optional<OutputConfig>& output,
                            const std::optional<std::string>& outputFolder) {
    if (vars.empty()) {
        return;
    }
    const OutputMode mode = output ? output->mode : OutputMode::inject;
    if (mode == OutputMode::leave) {
        plan_.warnings.push_back(
            "Output mode is \"leave\": vars are not injected; the tool reads its own env file.");
        return;
    }

    std::string filePath;
    if (mode == OutputMode::file) {
        if (hasNUL(output->file)) {
            plan_.warnings.push_back("The env file \"" + printableKey(output->file) +
                                     "\" has a NUL character in its name; not written.");
            return;
        }
        filePath = LirmPaths::absolute(output->file, context_.cwd);
        if (outputFolder && !fileInsideFolder(filePath, *outputFolder)) {
            // Nothing is evaluated: no secret is read for a file that will not be written.
            plan_.warnings.push_back("The env file " + LirmPaths::tilde(filePath) + " lies outside " +
                                     LirmPaths::tilde(*outputFolder) +
                                     ", whose binding asks for it; not written.");
            return;
        }
    }

    // The evaluator reads the accounts' environment in place: env changes only after it is done.
    const std::set<std::string> accountSecrets(plan_.secrets.begin(), plan_.secrets.end());
    VarEvaluator evaluator(vars, context_, &plan_.env, &accountSecrets, std::move(checked_));
    std::vector<std::pair<std::string_view, const ExpandedValue*>> recorded;
    recorded.reserve(vars.size());
    std::vector<std::string> secretValues;
    bool skippedForNUL = false;
    for (const ResolvedVar* resolved : vars) {
        const std::string& key = resolved->variable.key;
        if (!Var::isValidKey(key)) {
            plan_.warnings.push_back("Variable \"" + printableKey(key) +
                                     "\" is not a valid variable name; not injected.");
            continue;
        }
        // A binding (a cloned repository's .lirm.toml among them) must not hand a
        // restricted run the account's full login folder.
        if (auto pinned = readOnlyFolderVars_.find(key); pinned != readOnlyFolderVars_.end()) {
            plan_.warnings.push_back("Variable \"" + key +
                                     "\" would replace the read-only configuration folder of " +
                                     pinned->second + "; not injected.");
            continue;
        }
        const ExpandedValue* value = evaluator.evalInPlace(key);
        if (!value) {
            continue;
        }
        if (hasNUL(value->value)) {
            plan_.warnings.push_back("Variable \"" + key +
                                     "\" has a value with a NUL character; not injected.");
            skippedForNUL = true;
            continue;
        }
        if (value->isSecret) {
            secretValues.push_back(value->value);
        }
        recorded.emplace_back(key, value);
    }

    plan_.secrets.insert(plan_.secrets.end(), secretValues.begin(), secretValues.end());
    // A secret wrapped in a template ("Bearer ${TOKEN}") must also be masked on its own.
    // Every secret read went into some recorded value, unless that value was dropped.
    for (const std::string& secret : evaluator.secretsRead()) {
        if (!skippedForNUL ||
            std::any_of(secretValues.begin(), secretValues.end(),
                        [&](const std::string& value) { return value.find(secret) != std::string::npos; })) {
            plan_.secrets.push_back(secret);
        }
    }
    for (const Account& account : evaluator.referencedAccounts()) {
        const std::string ref = account.ref();
        if (std::find(plan_.accounts.begin(), plan_.accounts.end(), ref) == plan_.accounts.end()) {
            plan_.accounts.push_back(ref);
        }
    }
    for (const std::string& used : evaluator.referencedCredentials()) {
        if (std::find(plan_.credentials.begin(), plan_.credentials.end(), used) == plan_.credentials.end()) {
            plan_.credentials.push_back(used);
        }
    }

    if (mode == OutputMode::inject) {
        for (const auto& [key, value] : recorded) {
            plan_.env.insert_or_assign(std::string(key), value->value);
        }
    } else {
        // A key given twice was evaluated twice to its one winning value: one line.
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve(recorded.size());
        std::unordered_set<std::string_view, VarEvaluator::KeyHash> seen;
        for (const auto& [key, value] : recorded) {
            if (seen.insert(key).second) {
                pairs.emplace_back(key, value->value);
            }
        }
        plan_.files.push_back(
            GeneratedFile{filePath, envFileContent(std::move(pairs), output->keep), output->keep});
    }
}

InjectionPlan Planner::finish() {
    std::vector<bool> keep(plan_.secrets.size(), false);
    std::unordered_set<std::string_view, VarEvaluator::KeyHash> kept;
    kept.reserve(plan_.secrets.size());
    for (std::size_t i = 0; i < plan_.secrets.size(); ++i) {
        keep[i] = !plan_.secrets[i].empty() && kept.insert(plan_.secrets[i]).second;
    }
    std::vector<std::string> cleaned;
    cleaned.reserve(kept.size());
    for (std::size_t i = 0; i < plan_.secrets.size(); ++i) {
        if (keep[i]) {
            cleaned.push_back(std::move(plan_.secrets[i]));
        }
    }
    plan_.secrets = std::move(cleaned);
    return std::move(plan_);
}

} // namespace

bool isRestricted(const Account& account, Caller caller, bool allowFullAccess) {
    return caller == Caller::ai && account.policy.ai == AIAccess::readOnly && !allowFullAccess;
}

std::string readOnlyConfigDir(std::string_view configDir) {
    std::string folder(configDir);
    // Every trailing "/" goes: "/a/acct//" must not give a folder inside the full login.
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    // "/" (or a relative path) would give a "-readonly" folder taken against whatever
    // folder the CLI starts in.
    if (folder.empty() || configDir.front() != '/') {
        throw InjectionError::noCredential("The configuration folder \"" + printableKey(configDir) +
                                           "\" has no read-only copy: it must be an absolute path "
                                           "other than \"/\".");
    }
    folder += "-readonly";
    // A path with a NUL would be cut short by the system and name another folder.
    if (!hasNUL(folder)) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(folder, error);
        // A link could lead the restricted run into the full login, or make the folder
        // creation below write somewhere else; it is never followed.
        if (!error && fs::is_symlink(status)) {
            throw InjectionError::noCredential("The read-only configuration folder " +
                                               LirmPaths::tilde(folder) +
                                               " is a symbolic link; it is not used.");
        }
        if (error || !fs::exists(status)) {
            try {
                SecureFS::makeDirectory(folder, 0700);
            } catch (const std::exception&) {
                // The CLI then finds no folder, which reads as no login: still nothing leaks.
            }
        }
    }
    return folder;
}

std::vector<Credential> selectCredentials(const Account& account, const std::optional<std::string>& requested,
                                          const std::vector<Credential>& credentials, Caller caller,
                                          bool allowFullAccess) {
    std::vector<const Credential*> own;
    for (const Credential& credential : credentials) {
        if (credential.accountId == account.id) {
            own.push_back(&credential);
        }
    }
    return selectAmong(account, requested, std::move(own), caller, allowFullAccess);
}

namespace {

InjectionPlan planOver(const std::vector<ResolvedAccount>& accounts,
                       const std::vector<const ResolvedVar*>& vars, const std::optional<OutputConfig>& output,
                       const InjectionContext& context, const std::optional<std::string>& outputFolder) {
    std::vector<const ResolvedAccount*> ordered;
    ordered.reserve(accounts.size());
    for (const ResolvedAccount& resolved : accounts) {
        ordered.push_back(&resolved);
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const ResolvedAccount* a, const ResolvedAccount* b) {
        return a->account.platform < b->account.platform;
    });

    Planner planner(context, accounts);
    for (const ResolvedAccount* resolved : ordered) {
        planner.planAccount(*resolved);
    }
    planner.planVariables(vars, output, outputFolder);
    return planner.finish();
}

} // namespace

InjectionPlan plan(const std::vector<ResolvedAccount>& accounts, const std::vector<ResolvedVar>& vars,
                   const std::optional<OutputConfig>& output, const InjectionContext& context,
                   const std::optional<std::string>& outputFolder) {
    std::vector<const ResolvedVar*> pointers;
    pointers.reserve(vars.size());
    for (const ResolvedVar& resolved : vars) {
        pointers.push_back(&resolved);
    }
    return planOver(accounts, pointers, output, context, outputFolder);
}

// The variables are taken in the map's order, as the resolution hands them out.
InjectionPlan plan(const std::vector<ResolvedAccount>& accounts, const Resolution& resolution,
                   const InjectionContext& context) {
    std::vector<const ResolvedVar*> pointers;
    pointers.reserve(resolution.vars.size());
    for (const auto& [key, resolved] : resolution.vars) {
        pointers.push_back(&resolved);
    }
    return planOver(accounts, pointers, resolution.output, context, resolution.outputFolder);
}

std::vector<std::string> secretKeys(const std::vector<ResolvedAccount>& accounts, const Resolution& resolution,
                                    const InjectionContext& context) {
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string key) {
        if (seen.insert(key).second) {
            keys.push_back(std::move(key));
        }
    };
    const auto& manifests = context.allManifests();
    // The isolation variables of restricted accounts: a variable of the run by that name is skipped.
    std::set<std::string> pinned;
    for (const ResolvedAccount& resolved : accounts) {
        const Account& account = resolved.account;
        const auto found = manifests.find(account.platform);
        if (found == manifests.end()) {
            continue;
        }
        const PlatformManifest& manifest = found->second;
        const bool fullAccess = context.allowsFullAccess(account);
        if (isRestricted(account, context.caller, fullAccess) && !account.configDir.empty() &&
            manifest.isolation.method != IsolationMethod::none) {
            for (const auto& [name, value] : manifest.isolation.environment(account.configDir + "-readonly")) {
                pinned.insert(name);
            }
        }
        std::vector<const Credential*> own;
        if (context.records) {
            own = context.records->credentialsOf(account.id);
        } else {
            for (const Credential& credential : context.credentials) {
                if (credential.accountId == account.id) {
                    own.push_back(&credential);
                }
            }
        }
        std::vector<Credential> selected;
        try {
            selected = selectAmong(account, resolved.credentialKind, std::move(own), context.caller, fullAccess);
        } catch (const InjectionError&) {
            continue;
        }
        for (const Credential& credential : selected) {
            if (manifest.env.contains(credential.role) || manifest.flags.contains(credential.role)) {
                add(credential.vaultKey());
            }
        }
    }

    const OutputMode mode = resolution.output ? resolution.output->mode : OutputMode::inject;
    if (mode == OutputMode::leave || (mode == OutputMode::file && resolution.outputFolder) ||
        (mode == OutputMode::file && hasNUL(resolution.output->file))) {
        return keys;
    }
    for (const auto& [key, resolved] : resolution.vars) {
        const Var& variable = resolved.variable;
        if (variable.kind == VarKind::secret && resolved.varset && Var::isValidKey(variable.key) &&
            !pinned.contains(variable.key)) {
            add(resolved.varset->vaultKey(variable.key));
        }
    }
    return keys;
}

std::vector<Account> referencedAccounts(const std::vector<ResolvedVar>& vars,
                                        const std::optional<OutputConfig>& output,
                                        const std::vector<Account>& accounts) {
    std::vector<Account> found;
    if (output && output->mode == OutputMode::leave) {
        return found;
    }
    // Every variable of the run is evaluated, so scanning each one's own references
    // covers what other variables lead to as well. Only the winner of a key counts.
    std::vector<const ResolvedVar*> winners;
    std::unordered_set<std::string> keys;
    for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
        if (keys.insert(it->variable.key).second) {
            winners.push_back(&*it);
        }
    }
    std::reverse(winners.begin(), winners.end());
    for (const ResolvedVar* resolved : winners) {
        const Var& variable = resolved->variable;
        if ((variable.kind != VarKind::reference && variable.kind != VarKind::template_) || !variable.value) {
            continue;
        }
        for (const std::string& name : Interpolator::references(*variable.value)) {
            if (name.find('/') == std::string::npos) {
                continue;
            }
            std::optional<Account> account = VarEvaluator::accountNamed(name, accounts);
            if (account && std::none_of(found.begin(), found.end(),
                                        [&](const Account& known) { return known.id == account->id; })) {
                found.push_back(std::move(*account));
            }
        }
    }
    return found;
}

} // namespace lirm::Injector
