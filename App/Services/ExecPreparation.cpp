/*
 * Turns a request to run a command into a plan of arguments, environment, files and texts to mask,
 * and later records how the command ended. prepareExec() resolves the accounts for the folder,
 * checks them against their AI folders and policies, asks the user at most once, and only then
 * lets the injector read secrets in the background. A refusal by those checks, by the user or by
 * the injection is logged before the exception leaves. The plan carries an activity id, which
 * finishExec() takes back to add the exit code.
 */
#include "App/Services/ExecPreparation.hpp"

#include "LirmCore/Support/Text.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Services/ApprovalCenter.hpp"
#include "App/Services/RequestResolution.hpp"
#include "LirmCore/Inject/Injector.hpp"
#include "LirmCore/Mask/Masker.hpp"
#include "LirmCore/Policy/PolicyEngine.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmIPC/IPCConnection.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <set>
#include <utility>

namespace lirm::ExecPreparation {

namespace {

using Text::joined;

// What every activity entry of one request shares.
struct EntryTexts {
    std::string action;
    std::string commandLine;
    // The involved accounts, then those reached only through variable references.
    std::vector<std::string> references;
    // The layers that chose the involved accounts, as "platform: layer" parts.
    std::string scope;
};

// Gives each entry a new id and the current time. The command, accounts and detail are left to the
// callers, because the texts must first pass through the masker that fits the moment.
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

// A refused request's entry. The masker knows only what was read before the
// refusal (nothing, unless the injection failed part way).
void auditRefusal(AppServices& hub, const RequestContext& context, const ExecRequest& request, Caller caller,
                  const EntryTexts& texts, std::string decision, const std::string& detail,
                  const Masker& masker) {
    AuditEntry entry = entryFor(request, caller, texts, std::move(decision));
    entry.command = masker.mask(texts.commandLine);
    entry.accounts = texts.references;
    entry.scope = texts.scope;
    // An error text may quote a secret that was read before the failure, so the detail is masked
    // like the command line.
    entry.detail = masker.mask(detail);
    hub.audit(std::move(entry), context.agentName);
}

// The approval center's setting, read from the hub's own settings store.
bool askOnLogin(const AppServices& hub) {
    return ApprovalCenter::askOnLogin(hub.defaults());
}

// The result of the background planning, holding either a plan or an error. The error travels as a
// value so that the main thread can log it, with the secrets masked, before throwing it again.
struct InjectionOutcome {
    std::optional<InjectionPlan> plan;
    std::exception_ptr error;
    std::string description;
    // Every secret the vault handed out, also those of a planning that failed later.
    std::vector<std::string> secretsRead;
};

// Appends the new, non-empty values of the second list and keeps the order: {a, b} with {b, "", c}
// gives {a, b, c}. What the first list already holds is left as it is.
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

} // namespace

QCoro::Task<ExecPlan> prepareExec(AppServices& hub, ExecRequest request, RequestContext context) {
    const Caller caller = context.effectiveCaller(request.caller);
    // From here on the request carries the caller the context settled on, so nothing below can use
    // the one the request came with.
    request.caller = caller;

    // The code below takes argv.front() and begin() + 1 without asking again, so an empty list has
    // to end here. Neither this refusal nor the folder check after it writes an activity entry.
    if (request.argv.empty() || request.argv.front().empty()) {
        throw ServiceError::invalid("Empty command.");
    }
    RequestResolution::requireAbsoluteFolder(request.cwd);

    AppModel& model = hub.model();

    std::optional<PlatformManifest> binaryManifest;
    if (request.binary) {
        binaryManifest = model.manifest(*request.binary);
    }
    // The manifest of the named binary wins, and the first argument is the fallback. For a request
    // without a binary whose first argument is a known tool, commandManifest is set while
    // binaryManifest stays empty; the former steers hints and extra arguments, the latter the
    // choice of accounts.
    std::optional<PlatformManifest> commandManifest = binaryManifest;
    if (auto first = model.manifest(request.argv.front()); !commandManifest) {
        commandManifest = std::move(first);
    }
    std::optional<std::string> platform;
    if (commandManifest) {
        platform = commandManifest->name;
    }

    const std::optional<Layer> command =
        RequestResolution::commandLayer(hub, request.accounts, request.varsets, platform);
    const Resolution resolution = RequestResolution::resolve(hub, request.cwd, request.session, command);

    std::vector<ResolvedAccount> involved;
    // A request for one binary involves only the account of its platform and those chosen in the
    // request itself. A request without a binary involves every account the folder resolves to,
    // since the command may start any of the tools.
    if (request.binary) {
        if (binaryManifest) {
            if (auto found = resolution.accounts.find(binaryManifest->name);
                found != resolution.accounts.end()) {
                involved.push_back(found->second);
            }
        }
        if (command) {
            for (const auto& [chosen, value] : command->accounts) {
                // The binary's own platform was added above, so a choice for it in the request
                // must not add the account a second time.
                if (binaryManifest && chosen == binaryManifest->name) {
                    continue;
                }
                if (auto found = resolution.accounts.find(chosen); found != resolution.accounts.end()) {
                    involved.push_back(found->second);
                }
            }
        }
    } else {
        for (const auto& [key, resolved] : resolution.accounts) {
            involved.push_back(resolved);
        }
    }
    // The list was built in different ways above. Sorting by platform gives the log, the approval
    // text and the injector one order.
    std::stable_sort(involved.begin(), involved.end(),
                     [](const ResolvedAccount& a, const ResolvedAccount& b) {
                         return a.account.platform < b.account.platform;
                     });

    std::vector<std::string> hints;
    // Not worked out for an AI agent, whose answer carries no warnings.
    if (caller != Caller::ai && commandManifest) {
        std::optional<ResolvedAccount> resolved;
        if (auto found = resolution.accounts.find(commandManifest->name);
            found != resolution.accounts.end()) {
            resolved = found->second;
        }
        hints = RequestResolution::similarFolderHint(hub, commandManifest->name, request.cwd, resolved);
    }

    // A variable may reach further accounts through "${platform/account…}"; they get
    // the same checks as the involved ones, or the injector refuses them.
    std::vector<Account> checked;
    for (const ResolvedAccount& resolved : involved) {
        checked.push_back(resolved.account);
    }
    std::vector<ResolvedVar> vars;
    for (const auto& [key, resolved] : resolution.vars) {
        vars.push_back(resolved);
    }
    for (Account& reached : Injector::referencedAccounts(vars, resolution.output, model.accounts())) {
        // An account that is both resolved and referenced is matched by its id and checked once.
        const bool known = std::any_of(checked.begin(), checked.end(),
                                       [&](const Account& account) { return account.id == reached.id; });
        if (!known) {
            checked.push_back(std::move(reached));
        }
    }

    EntryTexts texts;
    texts.action = request.binary ? "exec" : "run";
    texts.commandLine = Shell::commandLine(request.argv);
    for (const Account& account : checked) {
        texts.references.push_back(account.ref());
    }
    std::vector<std::string> scopes;
    // Built from the involved accounts only: one reached through a variable reference was not
    // chosen by a layer and has no origin to show.
    for (const ResolvedAccount& resolved : involved) {
        scopes.push_back(resolved.account.platform + ": " + std::string(toString(resolved.origin.layer)));
    }
    texts.scope = joined(scopes, ", ");
    // No secret is read before the injection, so the refusals up to there have nothing to mask.
    const Masker nothingRead;

    // Runs before the policies and the question, so the user is not asked about a command that an
    // account's folder limit refuses anyway. The first account that does not allow the folder ends
    // the request.
    if (caller == Caller::ai) {
        for (const Account& account : checked) {
            if (account.policy.allowsAI(request.cwd)) {
                continue;
            }
            std::vector<std::string> folders;
            for (const std::string& folder : account.policy.aiFolders.value_or(std::vector<std::string>{})) {
                folders.push_back(LirmPaths::tilde(folder));
            }
            const std::string denial =
                "AI agents may use " + account.ref() + " only in: " + joined(folders, ", ");
            auditRefusal(hub, context, request, Caller::ai, texts, "denied", denial, nothingRead);
            throw ServiceError::denied(denial);
        }
    }

    // Collected over the checked accounts so that a single question covers them. If two accounts
    // need approval and one of them wants biometrics, the user sees one prompt with two reasons,
    // and it is biometric.
    std::vector<std::string> reasons;
    bool biometric = false;
    {
        const std::map<std::string, PlatformManifest> manifests = model.manifests();
        const bool loginAsks = askOnLogin(hub);
        for (const Account& account : checked) {
            std::optional<PlatformManifest> manifest;
            if (auto found = manifests.find(account.platform); found != manifests.end()) {
                manifest = found->second;
            }
            const PolicyDecision decision =
                PolicyEngine::evaluate(request.argv, account, manifest, caller, loginAsks);
            if (decision.isApprove()) {
                reasons.push_back(decision.reason());
                // A denial throws even when an earlier account only needed approval. The question
                // therefore has to wait until this loop is through.
                biometric = biometric || decision.biometric();
            } else if (decision.isDeny()) {
                auditRefusal(hub, context, request, caller, texts, "denied", decision.reason(), nothingRead);
                throw ServiceError::denied(decision.reason());
            }
        }
    }

    const bool asked = !reasons.empty();
    if (asked) {
        ApprovalRequest approval;
        approval.id = Hashing::uuid();
        approval.created = hub.approvals().clock().now();
        approval.title =
            caller == Caller::ai ? "An AI agent wants to run a command" : "Approve this command?";
        approval.reason = joined(reasons, "\n");
        approval.command = texts.commandLine;
        approval.accounts = texts.references;
        approval.cwd = request.cwd;
        approval.caller = caller;
        approval.biometric = biometric;
        // The coroutine is suspended here while the main thread goes on, so the model can change
        // before the next line runs.
        const bool approved =
            co_await hub.approvals().request(std::move(approval), approvalTimeout, context.cancel);
        if (!approved) {
            auditRefusal(hub, context, request, caller, texts, "denied", "Not approved", nothingRead);
            throw ServiceError::denied("Not approved by the user.");
        }
    }

    // Everything the injection reads is read now, after any wait for the user.
    InjectionContext injection;
    injection.manifests = model.manifests();
    injection.accounts = model.accounts();
    injection.credentials = model.credentials();
    injection.caller = caller;
    // A request that was asked about gets this far only when the user approved it, so this is true
    // just for approved commands.
    injection.allowFullAccess = asked;
    injection.cwd = request.cwd;
    for (const Account& account : checked) {
        injection.checkedAccounts.push_back(account.id);
    }
    // The context is moved into the background task below, and the search for unset variables
    // still needs the manifests afterwards.
    const std::map<std::string, PlatformManifest> manifests = injection.manifests;

    // The vault may block (a keyring prompt, a slow bus), so the whole planning runs
    // off the main thread on copies; the reader notes what it hands out for masking.
    auto read = std::make_shared<std::vector<std::string>>();
    // The shared pointers keep the vault and the list alive for as long as the reader exists, and
    // copies of the reader note their secrets in the same list.
    injection.readSecret = [vault = model.sharedVault(), read](const std::string& key) {
        std::optional<std::string> secret = vault->read(key);
        if (secret && !secret->empty()) {
            read->push_back(*secret);
        }
        return secret;
    };
    // The accounts and the resolution are copied, not moved: the code after the wait still reads
    // both.
    auto plan = [involved, resolution, injection = std::move(injection), read]() {
        InjectionOutcome outcome;
        try {
            outcome.plan = Injector::plan(involved, resolution, injection);
        } catch (const std::exception& error) {
            outcome.error = std::current_exception();
            outcome.description = error.what();
        } catch (...) {
            outcome.error = std::current_exception();
            outcome.description = "Unknown error";
        }
        // Done after success and failure alike, so a planning that stopped half way still reports
        // the secrets it had read.
        outcome.secretsRead = *read;
        return outcome;
    };
    InjectionOutcome outcome = co_await runInBackground(std::move(plan));

    if (outcome.error) {
        const Masker masker(outcome.secretsRead);
        auditRefusal(hub, context, request, caller, texts, "error", outcome.description, masker);
        std::rethrow_exception(outcome.error);
    }
    InjectionPlan& injected = *outcome.plan;
    // Joins what the plan names as secret with what the vault handed out, so a value that was read
    // but is missing from the plan's list is masked too.
    const std::vector<std::string> secrets = withoutDuplicates(injected.secrets, outcome.secretsRead);

    // Collects the variables meant for a platform's secrets that the plan leaves empty. If a
    // manifest maps the role "token" to TOOL_TOKEN and the plan sets no TOOL_TOKEN, that name goes
    // on the list, so that a value from the caller's own environment is not taken for the
    // account's.
    std::vector<std::string> unset;
    for (const ResolvedAccount& resolved : involved) {
        const auto manifest = manifests.find(resolved.account.platform);
        if (manifest == manifests.end()) {
            continue;
        }
        for (const std::string& role : manifest->second.secretRoles()) {
            const auto variable = manifest->second.env.find(role);
            if (variable != manifest->second.env.end() && !injected.env.contains(variable->second)) {
                unset.push_back(variable->second);
            }
        }
    }

    // The platform's extra arguments go between the executable and the user's arguments: {"tool",
    // "list"} with {"--profile", "work"} becomes tool --profile work list.
    std::vector<std::string> argv{request.argv.front()};
    if (commandManifest) {
        if (auto extra = injected.platformArgs.find(commandManifest->name);
            extra != injected.platformArgs.end()) {
            argv.insert(argv.end(), extra->second.begin(), extra->second.end());
        }
    }
    argv.insert(argv.end(), request.argv.begin() + 1, request.argv.end());

    std::vector<std::string> warnings = resolution.warnings;
    warnings.insert(warnings.end(), injected.warnings.begin(), injected.warnings.end());

    const Masker masker(secrets);
    AuditEntry entry = entryFor(request, caller, texts, asked ? "approved" : "allowed");
    entry.command = masker.mask(texts.commandLine);
    // Here the plan's own accounts are logged, whereas a refusal logs the accounts that were
    // checked.
    entry.accounts = injected.accounts;
    entry.credentials = injected.credentials;
    if (!texts.scope.empty()) {
        entry.scope = texts.scope;
    }
    if (!warnings.empty()) {
        entry.detail = masker.mask(joined(warnings, " \u00b7 "));
    }
    // Copied first, since the entry is moved into the log below and the answer needs the id in any
    // case.
    const std::string auditId = entry.id;
    // A command that got no account and no variable is logged only for an AI agent. Its plan still
    // carries an id, and finishExec() accepts that the store has no entry for it.
    if (!injected.accounts.empty() || !injected.env.empty() || caller == Caller::ai) {
        hub.audit(std::move(entry), context.agentName);
    }

    ExecPlan answer;
    answer.argv = std::move(argv);
    answer.env = std::move(injected.env);
    answer.unset = std::move(unset);
    for (GeneratedFile& file : injected.files) {
        answer.files.push_back(ExecPlan::File{std::move(file.path), std::move(file.content), file.keep});
    }
    answer.mask = secrets;
    answer.maskOutput = caller == Caller::ai;
    answer.auditId = auditId;
    answer.accounts = std::move(injected.accounts);
    // An AI agent gets neither hints nor warnings in the answer; the warnings are still in the
    // entry's detail. For other callers the folder hints come first.
    if (caller != Caller::ai) {
        answer.warnings = std::move(hints);
        answer.warnings.insert(answer.warnings.end(), warnings.begin(), warnings.end());
    }
    // Ties the id to this connection, which finishExec() later requires of the report.
    if (context.connection) {
        context.connection->remember(auditId);
    }
    co_return answer;
}

// Adds the exit code to the entry that prepareExec() wrote. With a connection, the id must be one
// it remembers, and consume() uses it up. Without one, an entry that already has an exit code
// refuses a second report.
void finishExec(AppServices& hub, const ExecFinished& report, const RequestContext& context) {
    Store& store = hub.model().store();
    if (context.connection) {
        if (!context.connection->consume(report.auditId)) {
            throw ServiceError::notFound("activity entry");
        }
    }
    std::optional<AuditEntry> entry = store.auditEntry(report.auditId);
    // Not an error: prepareExec() hands out an id even when it writes no entry.
    if (!entry) {
        return;
    }
    if (!context.connection && entry->exitCode) {
        throw ServiceError::notFound("activity entry");
    }
    entry->exitCode = report.exitCode;
    // The entry goes back under its old id, unlike a new one from entryFor(), so the exit code
    // belongs to the command that was logged at the start.
    hub.audit(std::move(*entry));
}

} // namespace lirm::ExecPreparation
