#include "App/Requests/ExecPreparation.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Requests/ActivityWriter.hpp"
#include "App/Requests/FolderTrustQuestions.hpp"
#include "App/Requests/KeptSecrets.hpp"
#include "App/Requests/PlanSnapshot.hpp"
#include "App/Requests/RequestResolution.hpp"
#include "LirmCore/Inject/Injector.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Policy/PolicyEngine.hpp"
#include "LirmCore/Resolve/PrintableText.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmIPC/IPCConnection.hpp"

#include <QFuture>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace lirm::ExecPreparation {

namespace {

using Text::joined;

// A command line or detail cut at a UTF-8 boundary with a visible "…", so that the
// bytes kept plus the ellipsis fit the limit. Cut after masking: a secret cut in two
// would no longer be found.
std::string capped(std::string text) {
    if (text.size() <= entryTextLimit) {
        return text;
    }
    constexpr std::string_view ellipsis = "\u2026";
    std::size_t cut = entryTextLimit - ellipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    text.resize(cut);
    text += ellipsis;
    return text;
}

// What every activity entry of one request shares.
struct EntryTexts {
    std::string action;
    std::string commandLine;
    // The involved accounts, then those reached only through variable references.
    std::vector<std::string> references;
    std::string scope;
};

AuditEntry entryFor(const ExecRequest& request, Caller caller, const EntryTexts& texts,
                    std::string decision) {
    AuditEntry entry;
    entry.id = Hashing::uuid();
    entry.time = std::chrono::system_clock::now();
    entry.caller = caller;
    entry.action = texts.action;
    entry.cwd = request.cwd;
    entry.decision = std::move(decision);
    entry.agent = request.agent;
    return entry;
}

// The values of these vault keys, read off the main thread (the keyring may block) in
// one batch; should the batch fail, one by one, passing over a key that cannot be read.
std::vector<std::string> readAllReadable(const Vault& vault, const std::vector<std::string>& keys) {
    std::vector<std::string> secrets;
    try {
        for (std::optional<std::string>& secret : vault.readMany(keys)) {
            if (secret && !secret->empty()) {
                secrets.push_back(std::move(*secret));
            }
        }
        return secrets;
    } catch (const std::exception&) {
        secrets.clear();
    }
    for (const std::string& key : keys) {
        try {
            if (std::optional<std::string> secret = vault.read(key); secret && !secret->empty()) {
                secrets.push_back(std::move(*secret));
            }
        } catch (const std::exception&) {
            // An unreadable item masks nothing; the others still do.
        }
    }
    return secrets;
}

// The secret values of every credential of these accounts. Only for masking a refused
// request's entry: they never reach a plan. A refusal stays a refusal.
QCoro::Task<std::vector<std::string>> credentialSecrets(const AppModel& model,
                                                        const std::vector<const Account*>& accounts) {
    std::vector<std::string> keys;
    const std::shared_ptr<const InjectionRecords> records = model.injectionRecords();
    for (const Account* account : accounts) {
        for (const Credential* credential : records->credentialsOf(account->id)) {
            keys.push_back(credential->vaultKey());
        }
    }
    if (keys.empty()) {
        co_return std::vector<std::string>{};
    }
    auto read = [vault = model.sharedVault(), keys = std::move(keys)] {
        return readAllReadable(*vault, keys);
    };
    try {
        co_return co_await runInBackground(std::move(read));
    } catch (const std::exception&) {
        co_return std::vector<std::string>{};
    }
}

// A refused request's entry, masked with the secrets of the accounts concerned (a
// token typed on a denied command line) and with whatever planning read before it
// failed; command and detail capped.
QCoro::Task<void> auditRefusal(AppServices& hub, const RequestContext& context, const ExecRequest& request,
                               Caller caller, const EntryTexts& texts,
                               const std::vector<const Account*>& accounts, std::string decision,
                               std::string detail, std::vector<std::string> alreadyRead = {}) {
    std::vector<std::string> secrets = co_await credentialSecrets(hub.model(), accounts);
    secrets.insert(secrets.end(), alreadyRead.begin(), alreadyRead.end());
    const Masker masker(secrets);
    AuditEntry entry = entryFor(request, caller, texts, std::move(decision));
    entry.command = capped(masker.mask(texts.commandLine));
    entry.accounts = texts.references;
    entry.scope = texts.scope;
    entry.detail = capped(masker.mask(detail));
    hub.audit(std::move(entry), context.agentName);
}

// The approval center's setting, read from the hub's own settings store.
bool askOnLogin(const AppServices& hub) {
    return ApprovalCenter::askOnLogin(hub.defaults());
}

struct InjectionOutcome {
    std::optional<InjectionPlan> plan;
    std::exception_ptr error;
    std::string description;
    // Every secret the vault handed out, also those of a planning that failed later.
    std::vector<std::string> secretsRead;
};

// The outcome of a planning that threw; called inside the handler.
InjectionOutcome failure() {
    InjectionOutcome outcome;
    outcome.error = std::current_exception();
    try {
        throw;
    } catch (const std::exception& error) {
        outcome.description = error.what();
    } catch (...) {
        outcome.description = "Unknown error";
    }
    return outcome;
}

// The secrets fetched in one vault call, looked up by key. Sorted positions rather than
// a map: the few dozen keys of a plan then cost no node and no key copy each.
class FetchedSecrets {
public:
    void assign(std::vector<std::string> keys, std::vector<std::optional<std::string>> values) {
        values.resize(keys.size());
        keys_ = std::move(keys);
        values_ = std::move(values);
        order_.resize(keys_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) {
            order_[i] = i;
        }
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t a, std::size_t b) { return keys_[a] < keys_[b]; });
    }
    void clear() { assign({}, {}); }

    // The value fetched for the key (maybe nothing stored), or nullptr when it was not fetched.
    const std::optional<std::string>* find(std::string_view key) const {
        const auto at = std::lower_bound(order_.begin(), order_.end(), key,
                                         [&](std::size_t i, std::string_view k) { return keys_[i] < k; });
        return at != order_.end() && keys_[*at] == key ? &values_[*at] : nullptr;
    }

private:
    std::vector<std::string> keys_;
    std::vector<std::optional<std::string>> values_;
    std::vector<std::size_t> order_;
};

// The accounts a run gets and the resolution it was planned from, shared with the
// background planning.
struct PlannedRun {
    std::vector<ResolvedAccount> accounts;
    Resolution resolution;
};

// Thrown by the reader of a planning on the main thread when it is asked for a key that
// was not fetched beforehand: the main thread must not wait for the vault, so that
// attempt is dropped and the run planned again off the main thread. Planning has no
// effect worth undoing (it reads, and at most creates a read-only configuration folder
// that a second planning finds made). Not a std::exception, so that no handler of the
// planner takes it for an error of its own.
struct NotFetched {};

// One planning of the run. Its reader hands out from the fetched batch, anything else
// straight from the vault, or, without a vault, throws NotFetched; it notes what it
// hands out for masking, so a fetched secret the plan does not ask for is never handed
// out.
InjectionOutcome planOnce(const PlannedRun& run, InjectionContext& injection, const FetchedSecrets& fetched,
                          const Vault* vault) {
    std::vector<std::string> read;
    injection.readSecret = [&](const std::string& key) {
        std::optional<std::string> secret;
        if (const std::optional<std::string>* found = fetched.find(key)) {
            secret = *found;
        } else if (vault != nullptr) {
            secret = vault->read(key);
        } else {
            throw NotFetched{};
        }
        if (secret && !secret->empty()) {
            read.push_back(*secret);
        }
        return secret;
    };
    InjectionOutcome outcome;
    try {
        outcome.plan = Injector::plan(run.accounts, run.resolution, injection);
    } catch (const NotFetched&) {
        injection.readSecret = nullptr;
        throw;
    } catch (...) {
        outcome = failure();
    }
    injection.readSecret = nullptr;
    outcome.secretsRead = std::move(read);
    return outcome;
}

std::vector<std::string> withoutDuplicates(std::vector<std::string> first,
                                           const std::vector<std::string>& more) {
    std::set<std::string> seen(first.begin(), first.end());
    for (const std::string& value : more) {
        if (!value.empty() && seen.insert(value).second) {
            first.push_back(value);
        }
    }
    return first;
}

// The folder and command layers: the command's platform (the binary's manifest when
// the request names a binary, else that of the first word), the request's own account
// and variable set choices as the last layer, everything resolved, and the hint about
// a same-named folder bound elsewhere.
struct Setting {
    std::optional<PlatformManifest> binaryManifest;
    std::optional<PlatformManifest> commandManifest;
    std::optional<Layer> command;
    Resolution resolution;
    std::vector<std::string> hints;
};

// The untrusted folder files met are added to `untrusted`, for the caller to put to the user.
Setting resolveSetting(const PlanSnapshot& snapshot, const ExecRequest& request, Caller caller,
                       std::vector<UntrustedFile>& untrusted) {
    const ResolutionInputs inputs = snapshot.inputs();
    Setting setting;
    if (request.binary) {
        setting.binaryManifest = snapshot.manifest(*request.binary);
    }
    setting.commandManifest = setting.binaryManifest;
    if (auto first = snapshot.manifest(request.argv.front()); !setting.commandManifest) {
        setting.commandManifest = std::move(first);
    }
    std::optional<std::string> platform;
    if (setting.commandManifest) {
        platform = setting.commandManifest->name;
    }

    setting.command = RequestResolution::commandLayer(inputs, request.accounts, request.varsets, platform);
    // Nothing here asks why, so the resolution keeps no trace.
    setting.resolution = RequestResolution::resolve(inputs, request.cwd, request.session, setting.command,
                                                    Resolver::Trace::omit, untrusted);

    if (caller != Caller::ai && platform) {
        std::optional<ResolvedAccount> resolved;
        if (auto found = setting.resolution.accounts.find(*platform);
            found != setting.resolution.accounts.end()) {
            resolved = found->second;
        }
        setting.hints = RequestResolution::similarFolderHint(inputs, *platform, request.cwd, resolved);
    }
    return setting;
}

// The accounts a command involves (those it gets) and those it only reaches: a variable
// may reach further accounts through "${platform/account…}"; they get the same checks
// as the involved ones, or the injector refuses them. `checked` points into `involved`
// and `reachedOnly`, whose elements stay where they are when the vectors are moved, so
// the whole is moved and never copied.
struct RunAccounts {
    std::vector<ResolvedAccount> involved;
    std::vector<Account> reachedOnly;
    // The involved accounts sorted by platform, then those reached only.
    std::vector<const Account*> checked;

    RunAccounts() = default;
    RunAccounts(RunAccounts&&) = default;
    RunAccounts(const RunAccounts&) = delete;
    RunAccounts& operator=(const RunAccounts&) = delete;
};

// The involved accounts are taken out of the resolution rather than copied: from here
// on only its variables, output and warnings are read.
RunAccounts runAccounts(const PlanSnapshot& snapshot, const ExecRequest& request, Setting& setting) {
    RunAccounts run;
    Resolution& resolution = setting.resolution;
    auto take = [&](const std::string& chosen) {
        if (auto node = resolution.accounts.extract(chosen)) {
            run.involved.push_back(std::move(node.mapped()));
        }
    };
    if (request.binary) {
        const std::optional<PlatformManifest>& binaryManifest = setting.binaryManifest;
        if (binaryManifest) {
            take(binaryManifest->name);
        }
        if (setting.command) {
            for (const auto& [chosen, value] : setting.command->accounts) {
                if (binaryManifest && chosen == binaryManifest->name) {
                    continue;
                }
                take(chosen);
            }
        }
    } else {
        while (!resolution.accounts.empty()) {
            run.involved.push_back(
                std::move(resolution.accounts.extract(resolution.accounts.begin()).mapped()));
        }
    }
    std::stable_sort(run.involved.begin(), run.involved.end(),
                     [](const ResolvedAccount& a, const ResolvedAccount& b) {
                         return a.account.platform < b.account.platform;
                     });

    for (Account& reached :
         Injector::referencedAccounts(resolution.vars, resolution.output, snapshot.records->accounts())) {
        const bool known =
            std::any_of(run.involved.begin(), run.involved.end(),
                        [&](const ResolvedAccount& resolved) { return resolved.account.id == reached.id; });
        if (!known) {
            run.reachedOnly.push_back(std::move(reached));
        }
    }
    run.checked.reserve(run.involved.size() + run.reachedOnly.size());
    for (const ResolvedAccount& resolved : run.involved) {
        run.checked.push_back(&resolved.account);
    }
    for (const Account& reached : run.reachedOnly) {
        run.checked.push_back(&reached);
    }
    return run;
}

EntryTexts entryTexts(const ExecRequest& request, const RunAccounts& run) {
    EntryTexts texts;
    texts.action = request.binary ? "exec" : "run";
    texts.commandLine = Shell::commandLine(request.argv);
    for (const Account* account : run.checked) {
        texts.references.push_back(account->ref());
    }
    std::vector<std::string> scopes;
    for (const ResolvedAccount& resolved : run.involved) {
        scopes.push_back(resolved.account.platform + ": " + std::string(toString(resolved.origin.layer)));
    }
    texts.scope = joined(scopes, ", ");
    return texts;
}

// The AI folder rule: the denial for the first checked account whose policy keeps AI
// agents out of the working folder, or none.
std::optional<std::string> aiFolderDenial(const std::vector<const Account*>& checked,
                                          const std::string& cwd) {
    for (const Account* account : checked) {
        if (account->policy.allowsAI(cwd)) {
            continue;
        }
        std::vector<std::string> folders;
        for (const std::string& folder : account->policy.aiFolders.value_or(std::vector<std::string>{})) {
            folders.push_back(LirmPaths::tilde(folder));
        }
        return "AI agents may use " + account->ref() + " only in: " + joined(folders, ", ");
    }
    return std::nullopt;
}

// What the run policies of the checked accounts ask for.
struct PolicyAnswer {
    // The reason of the first account whose policy denies the command; nothing else
    // counts then.
    std::optional<std::string> denial;
    // The reasons of the policies that ask for the user's approval, in account order.
    std::vector<std::string> reasons;
    bool biometric = false;
    // The read-only AI accounts whose own policy asks: an approval of the user lifts
    // their restriction, and only theirs (an approval asked for another account's
    // risky command gives nobody else a full token).
    std::vector<const Account*> liftable;
};

// `loginAsks`: the approval center's setting. Asking on login only ever adds a question,
// so true is the stricter reading for a road that cannot read the setting.
PolicyAnswer evaluatePolicies(bool loginAsks, const ExecRequest& request, Caller caller,
                              const std::vector<const Account*>& checked, const InjectionRecords& records) {
    PolicyAnswer answer;
    for (const Account* account : checked) {
        const auto found = records.manifests().find(account->platform);
        const PlatformManifest* manifest = found != records.manifests().end() ? &found->second : nullptr;
        const PolicyDecision decision =
            PolicyEngine::evaluate(request.argv, *account, manifest, caller, loginAsks);
        if (decision.isApprove()) {
            answer.reasons.push_back(decision.reason());
            answer.biometric = answer.biometric || decision.biometric();
            if (Injector::isRestricted(*account, caller, false)) {
                answer.liftable.push_back(account);
            }
        } else if (decision.isDeny()) {
            answer.denial = decision.reason();
            return answer;
        }
    }
    return answer;
}

ApprovalRequest approvalRequest(const AppServices& hub, const ExecRequest& request, Caller caller,
                                const std::optional<std::string>& agentName, const EntryTexts& texts,
                                PolicyAnswer policy) {
    ApprovalRequest approval;
    approval.id = Hashing::uuid();
    approval.created = hub.approvals().clock().now();
    approval.title = caller == Caller::ai ? "An AI agent wants to run a command" : "Approve this command?";
    for (const Account* account : policy.liftable) {
        approval.fullAccess.push_back(account->ref());
    }
    if (!approval.fullAccess.empty()) {
        policy.reasons.push_back("Approving gives the agent full access to " +
                                 joined(approval.fullAccess, ", ") + ", whose AI access is read-only.");
    }
    approval.reason = joined(policy.reasons, "\n");
    approval.command = texts.commandLine;
    approval.accounts = texts.references;
    approval.cwd = request.cwd;
    approval.caller = caller;
    // Named in the entry of an automatic approval, as the run's own entry names it.
    if (caller == Caller::ai) {
        approval.agent = request.agent ? request.agent : agentName;
    }
    approval.biometric = policy.biometric;
    return approval;
}

// The approval the policies asked for. Its answer: the ids of the accounts whose
// read-only restriction the user's own approval lifts (the auto-approve mode lets the
// command run, never with more than read-only). A refusal or a time-out writes its
// entry and throws.
QCoro::Task<std::vector<std::string>> awaitApproval(AppServices& hub, const RequestContext& context,
                                                    const ExecRequest& request, Caller caller,
                                                    const EntryTexts& texts, const RunAccounts& run,
                                                    PolicyAnswer policy) {
    const std::vector<const Account*> liftable = policy.liftable;
    ApprovalRequest approval =
        approvalRequest(hub, request, caller, context.agentName, texts, std::move(policy));
    const ApprovalAnswer answer =
        co_await hub.approvals().ask(std::move(approval), approvalTimeout, context.cancel);
    if (answer == ApprovalAnswer::denied) {
        co_await auditRefusal(hub, context, request, caller, texts, run.checked, "denied", "Not approved");
        throw ServiceError::denied("Not approved by the user.");
    }
    std::vector<std::string> fullAccessIds;
    if (answer == ApprovalAnswer::approved) {
        for (const Account* account : liftable) {
            fullAccessIds.push_back(account->id);
        }
    }
    co_return fullAccessIds;
}

// The injector's plan. The vault may block (a keyring prompt, a slow bus), so the main
// thread plans only when it has every secret the plan reads beforehand: none at all, or
// all of them from the vault's memory under the confirmation started when this request
// arrived (not after a wait for the user: the secrets are those of after the wait).
// Planning asking for anything else (a credential reached through a reference) ends
// that attempt, and the run is planned off the main thread as every other one.
QCoro::Task<InjectionOutcome> planInjection(const AppModel& model, const RequestContext& context,
                                            std::shared_ptr<const PlannedRun> planned,
                                            InjectionContext injection, bool askedTheUser) {
    std::optional<InjectionOutcome> outcome;
    std::optional<std::vector<std::string>> keys;
    try {
        keys = Injector::secretKeys(planned->accounts, planned->resolution, injection);
    } catch (...) {
        // Left to the planning off the main thread, which reports it as any planning error.
    }
    if (keys) {
        std::optional<std::vector<std::optional<std::string>>> kept;
        if (keys->empty()) {
            kept.emplace();
        } else if (context.kept && !askedTheUser) {
            // Usually done by now; a keyring slower than the request's way here is waited
            // for rather than asked a second time.
            QFuture<void> confirmed = context.kept->confirmed();
            co_await confirmed;
            kept = context.kept->read(model.vault(), *keys);
        }
        if (kept) {
            FetchedSecrets fetched;
            fetched.assign(std::move(*keys), std::move(*kept));
            try {
                outcome = planOnce(*planned, injection, fetched, nullptr);
            } catch (const NotFetched&) {
                // Planned again below, where the vault may be read; the keys went into
                // the batch, so they are listed again there.
                keys.reset();
            }
        }
    }
    if (outcome) {
        co_return std::move(*outcome);
    }
    // Off the main thread over the shared snapshot. What the plan will read is fetched
    // first in one vault call; planning reads anything else itself. The keys listed
    // here already are not listed twice.
    auto plan = [planned, injection = std::move(injection), vault = model.sharedVault(),
                 listed = std::move(keys)]() mutable {
        FetchedSecrets fetched;
        try {
            std::vector<std::string> wanted =
                listed ? std::move(*listed)
                       : Injector::secretKeys(planned->accounts, planned->resolution, injection);
            if (!wanted.empty()) {
                try {
                    std::vector<std::optional<std::string>> values = vault->readMany(wanted);
                    // A short answer leaves the keys it lacks to be read one by one.
                    wanted.resize(std::min(wanted.size(), values.size()));
                    fetched.assign(std::move(wanted), std::move(values));
                } catch (const std::exception&) {
                    // Planning reads each key itself and fails on the first that matters.
                    fetched.clear();
                }
            }
        } catch (...) {
            return failure();
        }
        return planOnce(*planned, injection, fetched, vault.get());
    };
    co_return co_await runInBackground(std::move(plan));
}

// The variables the command must not inherit: each secret role's variable of an
// account's platform that the plan gives no value.
std::vector<std::string> variablesToUnset(const InjectionRecords& records,
                                          const std::vector<ResolvedAccount>& accounts,
                                          const InjectionPlan& injected) {
    std::vector<std::string> unset;
    for (const ResolvedAccount& resolved : accounts) {
        const auto manifest = records.manifests().find(resolved.account.platform);
        if (manifest == records.manifests().end()) {
            continue;
        }
        for (const std::string& role : manifest->second.secretRoles()) {
            const auto variable = manifest->second.env.find(role);
            if (variable != manifest->second.env.end() && !injected.env.contains(variable->second)) {
                unset.push_back(variable->second);
            }
        }
    }
    return unset;
}

// The first word, the command platform's extra arguments, then the rest of the words.
std::vector<std::string> argumentsFor(const std::vector<std::string>& words,
                                      const std::optional<PlatformManifest>& commandManifest,
                                      const InjectionPlan& injected) {
    std::vector<std::string> argv{words.front()};
    if (commandManifest) {
        if (auto extra = injected.platformArgs.find(commandManifest->name);
            extra != injected.platformArgs.end()) {
            argv.insert(argv.end(), extra->second.begin(), extra->second.end());
        }
    }
    argv.insert(argv.end(), words.begin() + 1, words.end());
    return argv;
}

// The run's activity entry, masked, unless a run that changes nothing and is no agent's
// is not worth storing; its id either way.
std::string runEntry(const RequestContext& context, const ExecRequest& request, Caller caller,
                     const EntryTexts& texts, const InjectionPlan& injected, const Masker& masker,
                     const std::vector<std::string>& warnings, bool approved,
                     std::optional<AuditEntry>& stored) {
    AuditEntry entry = entryFor(request, caller, texts, approved ? "approved" : "allowed");
    entry.command = capped(masker.mask(texts.commandLine));
    entry.accounts = injected.accounts;
    entry.credentials = injected.credentials;
    if (!texts.scope.empty()) {
        entry.scope = texts.scope;
    }
    if (!warnings.empty()) {
        entry.detail = capped(masker.mask(joined(warnings, " \u00b7 ")));
    }
    std::string auditId = entry.id;
    if (!injected.accounts.empty() || !injected.env.empty() || caller == Caller::ai) {
        // The hub's audit() would name an unnamed agent the same way.
        if (entry.caller == Caller::ai && !entry.agent) {
            entry.agent = context.agentName;
        }
        stored = std::move(entry);
    }
    return auditId;
}

// The plan and its entry: the injector's environment and files, the arguments, the
// variables to unset, the masking, the warnings (none for an AI caller), and the run's
// activity entry, whose id the helper's connection alone may finish. The entry is the
// caller's to write, when there is one to store.
ExecPlan answerWithEntry(const PlanSnapshot& snapshot, const RequestContext& context,
                         const ExecRequest& request, Caller caller, const Setting& setting,
                         const EntryTexts& texts, const InjectionRecords& records, const PlannedRun& planned,
                         InjectionOutcome& outcome, bool approved, std::optional<AuditEntry>& entry) {
    InjectionPlan& injected = *outcome.plan;
    const std::vector<std::string> secrets = withoutDuplicates(injected.secrets, outcome.secretsRead);
    std::vector<std::string> warnings = planned.resolution.warnings;
    // The injector quotes paths and names from binding files; they reach a terminal.
    for (const std::string& warning : injected.warnings) {
        warnings.push_back(printableText(warning));
    }
    const std::string auditId =
        runEntry(context, request, caller, texts, injected, Masker(secrets), warnings, approved, entry);

    ExecPlan answer;
    answer.argv = argumentsFor(request.argv, setting.commandManifest, injected);
    answer.unset = variablesToUnset(records, planned.accounts, injected);
    answer.env = std::move(injected.env);
    for (GeneratedFile& file : injected.files) {
        answer.files.push_back(ExecPlan::File{std::move(file.path), std::move(file.content), file.keep});
    }
    answer.mask = secrets;
    answer.maskOutput = caller == Caller::ai;
    answer.auditId = auditId;
    answer.accounts = std::move(injected.accounts);
    if (caller != Caller::ai) {
        // Without its database the hub knows no saved account: say so rather than let
        // the tool run without its login as if nothing were wrong.
        if (snapshot.storeIsTemporary) {
            answer.warnings.push_back(std::string(temporaryStoreWarning));
        }
        answer.warnings.insert(answer.warnings.end(), setting.hints.begin(), setting.hints.end());
        answer.warnings.insert(answer.warnings.end(), warnings.begin(), warnings.end());
    }
    return answer;
}

// What planning needs besides the resolution; `run.checked` must stay where it is.
InjectionContext injectionFor(std::shared_ptr<const InjectionRecords> records, Caller caller,
                              const ExecRequest& request, const RunAccounts& run,
                              std::vector<std::string> fullAccessIds) {
    InjectionContext injection;
    injection.records = std::move(records);
    injection.caller = caller;
    injection.allowFullAccess = false;
    injection.fullAccessAccounts = std::move(fullAccessIds);
    injection.cwd = request.cwd;
    for (const Account* account : run.checked) {
        injection.checkedAccounts.push_back(account->id);
    }
    return injection;
}

// Whether the future finished, and was not cancelled, within the limit. Waits on a
// continuation, so the work behind the future is never pulled onto this thread.
bool finishedWithin(const QFuture<void>& future, std::chrono::milliseconds limit) {
    if (!future.isFinished()) {
        struct Gate {
            std::mutex lock;
            std::condition_variable opened;
            bool open = false;
        };
        auto gate = std::make_shared<Gate>();
        auto open = [gate] {
            {
                std::lock_guard guard(gate->lock);
                gate->open = true;
            }
            gate->opened.notify_all();
        };
        QFuture<void> watched = future;
        watched.then(QtFuture::Launch::Sync, open).onCanceled(open);
        std::unique_lock guard(gate->lock);
        gate->opened.wait_for(guard, limit, [&] { return gate->open; });
    }
    return future.isFinished() && !future.isCanceled();
}

bool isRunnable(const ExecRequest& request) {
    return !request.argv.empty() && !request.argv.front().empty() && request.cwd.starts_with('/');
}

} // namespace

std::optional<SnapshotPlan> planFromSnapshot(const PlanSnapshot& snapshot, ExecRequest request,
                                             RequestContext& context,
                                             const std::shared_ptr<const Vault>& vault) {
    const Caller caller = context.effectiveCaller(request.caller);
    request.caller = caller;
    // A request the main thread would refuse is refused there, with its entry and log line.
    if (!isRunnable(request)) {
        return std::nullopt;
    }
    std::vector<UntrustedFile> untrusted;
    std::optional<Setting> setting;
    try {
        setting = resolveSetting(snapshot, request, caller, untrusted);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The question about a folder file is the main thread's to put.
    if (!untrusted.empty()) {
        return std::nullopt;
    }
    RunAccounts run = runAccounts(snapshot, request, *setting);
    if (caller == Caller::ai && aiFolderDenial(run.checked, request.cwd)) {
        return std::nullopt;
    }
    // The setting is not read here: the stricter reading sends a login that might ask to the main thread.
    const PolicyAnswer policy = evaluatePolicies(true, request, caller, run.checked, *snapshot.records);
    if (policy.denial || !policy.reasons.empty()) {
        return std::nullopt;
    }
    const EntryTexts texts = entryTexts(request, run);

    InjectionContext injection = injectionFor(snapshot.records, caller, request, run, {});
    const PlannedRun planned{std::move(run.involved), std::move(setting->resolution)};
    FetchedSecrets fetched;
    try {
        std::vector<std::string> keys = Injector::secretKeys(planned.accounts, planned.resolution, injection);
        if (!keys.empty()) {
            // Started after the request arrived, so it covers every change of the keyring
            // made before; the main thread awaits the same one should this road give up.
            if (!context.kept) {
                if (!vault || !vault->keepsAny()) {
                    return std::nullopt;
                }
                context.kept = KeptSecrets::confirm(vault);
            }
            if (!finishedWithin(context.kept->confirmed(), keptWait)) {
                return std::nullopt;
            }
            std::optional<std::vector<std::optional<std::string>>> kept = context.kept->read(*vault, keys);
            if (!kept) {
                return std::nullopt;
            }
            fetched.assign(std::move(keys), std::move(*kept));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::optional<InjectionOutcome> outcome;
    try {
        outcome = planOnce(planned, injection, fetched, nullptr);
    } catch (const NotFetched&) {
        return std::nullopt;
    }
    // A planning error is answered where its refusal is written.
    if (outcome->error) {
        return std::nullopt;
    }
    SnapshotPlan made;
    made.plan = answerWithEntry(snapshot, context, request, caller, *setting, texts, *snapshot.records,
                                planned, *outcome, false, made.entry);
    return made;
}

QCoro::Task<ExecPlan> prepareExec(AppServices& hub, ExecRequest request, RequestContext context) {
    const Caller caller = context.effectiveCaller(request.caller);
    request.caller = caller;
    if (request.argv.empty() || request.argv.front().empty()) {
        throw ServiceError::invalid("Empty command.");
    }
    RequestResolution::requireAbsoluteFolder(request.cwd);
    AppModel& model = hub.model();
    PlanSnapshots& snapshots = PlanSnapshots::of(hub);

    // Nothing can change the model before the next wait; the snapshot is shared, not copied.
    std::shared_ptr<const PlanSnapshot> snapshot = snapshots.now();
    std::vector<UntrustedFile> untrusted;
    Setting setting = resolveSetting(*snapshot, request, caller, untrusted);
    if (!untrusted.empty()) {
        hub.trustQuestions().ask(untrusted);
    }
    RunAccounts run = runAccounts(*snapshot, request, setting);
    const EntryTexts texts = entryTexts(request, run);

    if (caller == Caller::ai) {
        if (std::optional<std::string> denial = aiFolderDenial(run.checked, request.cwd)) {
            co_await auditRefusal(hub, context, request, Caller::ai, texts, run.checked, "denied", *denial);
            throw ServiceError::denied(*denial);
        }
    }

    PolicyAnswer policy = evaluatePolicies(askOnLogin(hub), request, caller, run.checked, *snapshot->records);
    if (policy.denial) {
        co_await auditRefusal(hub, context, request, caller, texts, run.checked, "denied", *policy.denial);
        throw ServiceError::denied(*policy.denial);
    }

    const bool asked = !policy.reasons.empty();
    std::vector<std::string> fullAccessIds;
    if (asked) {
        fullAccessIds = co_await awaitApproval(hub, context, request, caller, texts, run, std::move(policy));
        // Everything the injection reads is read now, after the wait for the user.
        snapshot = snapshots.now();
    }

    InjectionContext injection =
        injectionFor(snapshot->records, caller, request, run, std::move(fullAccessIds));
    // The involved accounts move into the shared run; `run.checked` still points at them.
    auto planned = std::make_shared<const PlannedRun>(
        PlannedRun{std::move(run.involved), std::move(setting.resolution)});
    InjectionOutcome outcome = co_await planInjection(model, context, planned, std::move(injection), asked);
    if (outcome.error) {
        co_await auditRefusal(hub, context, request, caller, texts, run.checked, "error", outcome.description,
                              outcome.secretsRead);
        std::rethrow_exception(outcome.error);
    }

    std::optional<AuditEntry> entry;
    ExecPlan answer = answerWithEntry(*snapshot, context, request, caller, setting, texts, *snapshot->records,
                                      *planned, outcome, asked, entry);
    if (context.connection) {
        context.connection->remember(answer.auditId);
    }
    if (entry) {
        // It goes to the database off the main thread, while the store and the model show it at once.
        ActivityWriter::of(hub).write(std::move(*entry));
    }
    co_return answer;
}

void finishExec(AppServices& hub, const ExecFinished& report, const RequestContext& context) {
    if (context.connection) {
        if (!context.connection->consume(report.auditId)) {
            throw ServiceError::notFound("activity entry");
        }
    }
    ActivityWriter& writer = ActivityWriter::of(hub);
    std::optional<AuditEntry> entry = writer.entry(report.auditId);
    if (!entry) {
        return;
    }
    if (!context.connection && entry->exitCode) {
        throw ServiceError::notFound("activity entry");
    }
    entry->exitCode = report.exitCode;
    // Queued behind the run's own entry, which it replaces wherever that is by now.
    writer.write(std::move(*entry));
}

} // namespace lirm::ExecPreparation
