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

// The texts without repeats (and without empty ones when asked), first occurrences kept
// in order. The texts seen are found through one open-addressed table of positions:
// a few dozen texts per plan, which a node-based set would allocate one by one.
std::vector<std::string> withoutRepeats(std::vector<std::string> texts, bool dropEmpty) {
    std::size_t capacity = 16;
    while (capacity < 2 * texts.size()) {
        capacity *= 2;
    }
    constexpr std::size_t free = static_cast<std::size_t>(-1);
    std::vector<std::size_t> slots(capacity, free);
    std::vector<bool> keep(texts.size(), true);
    bool changed = false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (dropEmpty && texts[i].empty()) {
            keep[i] = false;
            changed = true;
            continue;
        }
        std::size_t slot = std::hash<std::string_view>{}(texts[i]) & (capacity - 1);
        while (slots[slot] != free && texts[slots[slot]] != texts[i]) {
            slot = (slot + 1) & (capacity - 1);
        }
        if (slots[slot] == free) {
            slots[slot] = i;
        } else {
            keep[i] = false;
            changed = true;
        }
    }
    if (!changed) {
        return texts;
    }
    std::vector<std::string> cleaned;
    cleaned.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (keep[i]) {
            cleaned.push_back(std::move(texts[i]));
        }
    }
    return cleaned;
}

// The selection over the account's own credentials, in the order given.
// The selected credentials are elements of the records the candidates point into.
std::vector<const Credential*> selectAmong(const Account& account,
                                           const std::optional<std::string>& requested,
                                           const std::vector<const Credential*>& candidates, Caller caller,
                                           bool allowFullAccess) {
    if (caller == Caller::ai && account.policy.ai == AIAccess::no) {
        throw InjectionError::aiBlocked(account.ref());
    }
    const bool restricted = isRestricted(account, caller, allowFullAccess);
    // The filters (the requested kind, then read-only for a restricted run) are applied
    // on the way, with no filtered copy of the list.
    bool requestedFound = false;
    std::vector<const Credential*> perRole;
    perRole.reserve(candidates.size());
    for (const Credential* candidate : candidates) {
        if (requested && candidate->kind != *requested) {
            continue;
        }
        requestedFound = true;
        if (restricted && candidate->kind != Credential::readOnly) {
            continue;
        }
        auto same = std::find_if(perRole.begin(), perRole.end(),
                                 [&](const Credential* kept) { return kept->role == candidate->role; });
        if (same == perRole.end()) {
            perRole.push_back(candidate);
        } else if (preference(candidate->kind, requested) < preference((*same)->kind, requested)) {
            *same = candidate;
        }
    }
    if (requested && !requestedFound) {
        throw InjectionError::noCredential(account.ref() + " has no \"" + *requested + "\" credential.");
    }
    // By role, stably: an insertion sort, as an account has a handful of roles at most
    // (std::stable_sort would ask for a buffer first).
    for (std::size_t i = 1; i < perRole.size(); ++i) {
        const Credential* moving = perRole[i];
        std::size_t j = i;
        while (j > 0 && moving->role < perRole[j - 1]->role) {
            perRole[j] = perRole[j - 1];
            --j;
        }
        perRole[j] = moving;
    }
    return perRole;
}

// Builds one plan; the members track what the accounts and variables have added so far.
class Planner {
public:
    // Every account handed to planning went through the caller's checks, also one
    // that is then skipped for want of a manifest.
    Planner(const InjectionContext& context, const std::vector<ResolvedAccount>& accounts)
        : context_(context) {
        checked_.reserve(accounts.size());
        for (const ResolvedAccount& resolved : accounts) {
            checked_.push_back(resolved.account.id);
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
    // Whether the name may be set to the value (a warning when not).
    bool admissible(const std::string& name, const std::string& value, const std::string& ref,
                    const PlatformManifest& manifest);
    void setAccountEnv(const std::string& name, const std::string& value, const std::string& ref,
                       const PlatformManifest& manifest);
    void appendArgs(const std::string& platform, const std::vector<std::string>& args);
    // A planned account's credentials, from the shared records' index when there is one.
    const std::vector<const Credential*>& credentialsOf(const std::string& accountId) const {
        return context_.records ? context_.records->credentialsOf(accountId) : credentialsOf_.at(accountId);
    }

    const InjectionContext& context_;
    InjectionPlan plan_;
    // Views of the planned accounts' ids, which outlive the planner.
    std::vector<std::string_view> checked_;
    // The variables that point a restricted account's CLI at its read-only folder, each
    // with that account's reference: no variable of the run may point them elsewhere.
    std::map<std::string, std::string> readOnlyFolderVars_;
    std::unordered_map<std::string_view, std::vector<const Credential*>, VarEvaluator::KeyHash>
        credentialsOf_;
};

bool Planner::admissible(const std::string& name, const std::string& value, const std::string& ref,
                         const PlatformManifest& manifest) {
    if (!Var::isValidKey(name)) {
        plan_.warnings.push_back(manifest.displayName + " sets the variable \"" + printableKey(name) +
                                 "\", which is not a valid variable name; skipped.");
        return false;
    }
    if (hasNUL(value)) {
        plan_.warnings.push_back(ref + " has a value with a NUL character for \"" + name + "\"; skipped.");
        return false;
    }
    return true;
}

void Planner::setAccountEnv(const std::string& name, const std::string& value, const std::string& ref,
                            const PlatformManifest& manifest) {
    if (admissible(name, value, ref, manifest)) {
        plan_.env.insert_or_assign(name, value);
    }
}

void Planner::appendArgs(const std::string& platform, const std::vector<std::string>& args) {
    // Accounts are planned in platform order, so the entry usually goes at the end.
    auto& groups = plan_.platformArgs;
    auto entry = groups.end();
    if (groups.empty() || std::prev(groups.end())->first < platform) {
        entry = groups.emplace_hint(groups.end(), platform, std::vector<std::string>{});
    } else {
        entry = groups.try_emplace(platform).first;
    }
    if (args.empty()) {
        return;
    }
    plan_.args.insert(plan_.args.end(), args.begin(), args.end());
    entry->second.insert(entry->second.end(), args.begin(), args.end());
}

void Planner::planAccount(const ResolvedAccount& resolved) {
    const Account& account = resolved.account;
    const auto& manifests = context_.allManifests();
    auto found = manifests.find(account.platform);
    std::string ref = account.ref();
    if (found == manifests.end()) {
        plan_.warnings.push_back("No manifest for platform " + account.platform + "; skipped " + ref + ".");
        return;
    }
    const PlatformManifest& manifest = found->second;
    const bool fullAccess = context_.allowsFullAccess(account);
    const std::vector<const Credential*> selected =
        selectAmong(account, resolved.credentialKind, credentialsOf(account.id), context_.caller, fullAccess);

    if (!account.configDir.empty() && manifest.isolation.method != IsolationMethod::none) {
        if (hasNUL(account.configDir)) {
            plan_.warnings.push_back(ref + " has a value with a NUL character for its configuration "
                                           "folder; skipped.");
        } else {
            const bool restricted = isRestricted(account, context_.caller, fullAccess);
            const std::string folder = restricted ? readOnlyConfigDir(account.configDir) : account.configDir;
            std::map<std::string, std::string> isolation = manifest.isolation.environment(folder);
            while (!isolation.empty()) {
                // The isolation's own nodes move into the environment: nothing is copied.
                auto node = isolation.extract(isolation.begin());
                if (restricted) {
                    readOnlyFolderVars_.insert_or_assign(node.key(), ref);
                }
                if (!admissible(node.key(), node.mapped(), ref, manifest)) {
                    continue;
                }
                auto inserted = plan_.env.insert(std::move(node));
                if (!inserted.inserted) {
                    inserted.position->second = std::move(inserted.node.mapped());
                }
            }
            appendArgs(account.platform, manifest.isolation.arguments(folder));
        }
    }

    for (const Credential* credential : selected) {
        std::string used = ref + ":" + credential->kind;
        auto envName = manifest.env.find(credential->role);
        auto flag = manifest.flags.find(credential->role);
        // Checked before the vault is read: a credential that cannot be injected must not
        // fail the whole run for want of a secret it would not use.
        if (envName == manifest.env.end() && flag == manifest.flags.end()) {
            plan_.warnings.push_back(manifest.displayName + " has no env var for role \"" + credential->role +
                                     "\"; " + used + " not injected.");
            continue;
        }
        std::optional<std::string> secret;
        if (context_.readSecret) {
            secret = context_.readSecret(credential->vaultKey());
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
        plan_.credentials.push_back(std::move(used));
    }

    // The manifest's field roles (its env roles that are no secrets, in role order),
    // each filling a gap only. The cheap tests come first: most roles have no field.
    for (const auto& [role, envName] : manifest.env) {
        auto value = account.fields.find(role);
        if (value != account.fields.end() && !plan_.env.contains(envName) &&
            !PlatformManifest::isSecretRole(role)) {
            setAccountEnv(envName, value->second, ref, manifest);
        }
    }

    plan_.accounts.push_back(std::move(ref));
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

    // The evaluator reads the accounts' environment and secrets in place: neither changes
    // before it is done.
    VarEvaluator evaluator(vars, context_, &plan_.env, &plan_.secrets, std::move(checked_));
    std::vector<std::pair<std::string_view, const ExpandedValue*>> recorded;
    recorded.reserve(vars.size());
    // Views of values held by the evaluator.
    std::vector<std::string_view> secretValues;
    bool skippedForNUL = false;
    for (std::size_t position = 0; position < vars.size(); ++position) {
        const std::string& key = vars[position]->variable.key;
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
        const ExpandedValue* value = evaluator.evalInPlaceAt(position);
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
            std::any_of(secretValues.begin(), secretValues.end(), [&](std::string_view value) {
                return value.find(secret) != std::string_view::npos;
            })) {
            plan_.secrets.push_back(secret);
        }
    }
    for (const Account* account : evaluator.reachedAccounts()) {
        std::string ref = account->ref();
        if (std::find(plan_.accounts.begin(), plan_.accounts.end(), ref) == plan_.accounts.end()) {
            plan_.accounts.push_back(std::move(ref));
        }
    }
    for (const std::string& used : evaluator.referencedCredentials()) {
        if (std::find(plan_.credentials.begin(), plan_.credentials.end(), used) == plan_.credentials.end()) {
            plan_.credentials.push_back(used);
        }
    }

    if (mode == OutputMode::inject) {
        // The variables usually come in key order: each one is tried just past the one before.
        auto hint = plan_.env.begin();
        for (const auto& [key, value] : recorded) {
            hint = std::next(plan_.env.insert_or_assign(hint, std::string(key), value->value));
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
    plan_.secrets = withoutRepeats(std::move(plan_.secrets), true);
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
    std::vector<Credential> out;
    for (const Credential* credential : selectAmong(account, requested, own, caller, allowFullAccess)) {
        out.push_back(*credential);
    }
    return out;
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
    const auto byPlatform = [](const ResolvedAccount* a, const ResolvedAccount* b) {
        return a->account.platform < b->account.platform;
    };
    // A resolution hands its accounts out in platform order already.
    if (!std::is_sorted(ordered.begin(), ordered.end(), byPlatform)) {
        std::stable_sort(ordered.begin(), ordered.end(), byPlatform);
    }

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
    // Repeats (an account listed twice) go at the end, all at once.
    auto add = [&](std::string key) { keys.push_back(std::move(key)); };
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
        std::vector<const Credential*> gathered;
        if (!context.records) {
            for (const Credential& credential : context.credentials) {
                if (credential.accountId == account.id) {
                    gathered.push_back(&credential);
                }
            }
        }
        const std::vector<const Credential*>& own =
            context.records ? context.records->credentialsOf(account.id) : gathered;
        std::vector<const Credential*> selected;
        try {
            selected = selectAmong(account, resolved.credentialKind, own, context.caller, fullAccess);
        } catch (const InjectionError&) {
            continue;
        }
        for (const Credential* credential : selected) {
            if (manifest.env.contains(credential->role) || manifest.flags.contains(credential->role)) {
                add(credential->vaultKey());
            }
        }
    }

    const OutputMode mode = resolution.output ? resolution.output->mode : OutputMode::inject;
    if (mode == OutputMode::leave || (mode == OutputMode::file && resolution.outputFolder) ||
        (mode == OutputMode::file && hasNUL(resolution.output->file))) {
        return withoutRepeats(std::move(keys), false);
    }
    for (const auto& [key, resolved] : resolution.vars) {
        const Var& variable = resolved.variable;
        if (variable.kind == VarKind::secret && resolved.varset && Var::isValidKey(variable.key) &&
            !pinned.contains(variable.key)) {
            add(resolved.varset->vaultKey(variable.key));
        }
    }
    return withoutRepeats(std::move(keys), false);
}

namespace {

// The accounts reached from these winners of their keys, in order of first appearance.
std::vector<Account> accountsReachedFrom(const std::vector<const ResolvedVar*>& winners,
                                         const std::vector<Account>& accounts) {
    std::vector<Account> found;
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

} // namespace

std::vector<Account> referencedAccounts(const std::vector<ResolvedVar>& vars,
                                        const std::optional<OutputConfig>& output,
                                        const std::vector<Account>& accounts) {
    if (output && output->mode == OutputMode::leave) {
        return {};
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
    return accountsReachedFrom(winners, accounts);
}

std::vector<Account> referencedAccounts(const std::map<std::string, ResolvedVar>& vars,
                                        const std::optional<OutputConfig>& output,
                                        const std::vector<Account>& accounts) {
    if (output && output->mode == OutputMode::leave) {
        return {};
    }
    std::vector<const ResolvedVar*> winners;
    winners.reserve(vars.size());
    for (const auto& [key, resolved] : vars) {
        winners.push_back(&resolved);
    }
    return accountsReachedFrom(winners, accounts);
}

} // namespace lirm::Injector
