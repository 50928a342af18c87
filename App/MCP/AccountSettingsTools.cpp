/*
 * Handles two agent requests about accounts: changing an account's settings, and storing a token
 * that the user pastes. toolAccountUpdate works out the requested policy, asks the user when it
 * loosens the current one or when the login folder moves, and then applies the changes in one
 * update. toolTokenRequest settles which account is meant, prompts for the token, and creates the
 * account only after a token has come back. Waiting for the user or for a check can outlast
 * AppServices, so a QPointer to it is tested before hub is used again. Problems and refusals leave
 * the tools as exceptions.
 */
#include "App/MCP/AccountSettingsTools.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountFolders.hpp"
#include "App/Accounts/AccountNames.hpp"
#include "App/Accounts/AccountTokens.hpp"
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/MCP/ToolDispatch.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Requests/StatusAnswers.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirm::AccountSettingsTools {

namespace {

// Goes into the answer of toolTokenRequest, which reports the account but does not include the
// token.
constexpr std::string_view tokenNote = "The token is in the keyring. Its value is never shown to agents.";

// Higher is stricter.
int strictness(ApproveMode mode) {
    // Only the order of the numbers matters: loosens() compares them before and after. Going from
    // always (2) to risky (1) is a loosening, and the other way is not.
    switch (mode) {
    case ApproveMode::always:
        return 2;
    case ApproveMode::risky:
        return 1;
    case ApproveMode::never:
        return 0;
    }
    // Reached only when the value is none of the enumerators.
    return 0;
}

int strictness(AIAccess access) {
    // The scale runs against the amount of access, so that higher means stricter here as well: yes
    // to read-only goes from 0 to 1 and needs no approval.
    switch (access) {
    case AIAccess::yes:
        return 0;
    case AIAccess::readOnly:
        return 1;
    case AIAccess::no:
        return 2;
    }
    return 0;
}

// Compares whole strings exactly, so a folder or pattern spelled differently counts as another
// item.
bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An empty old list already admits every folder, so nothing the agent sends widens it.
bool widensFolders(const std::optional<std::vector<std::string>>& before,
                   const std::optional<std::vector<std::string>>& after) {
    if (!before || before->empty()) {
        return false;
    }
    // Dropping the list lifts the restriction altogether, which is the widest change possible.
    if (!after || after->empty()) {
        return true;
    }
    // Removing folders only narrows: {/a, /b} to {/a} gives false, while {/a} to {/a, /c} gives
    // true. Subfolders are not recognised, so {/a} to {/a/x} also counts as widening and leads to
    // a question.
    return std::any_of(after->begin(), after->end(),
                       [&before](const std::string& folder) { return !holds(*before, folder); });
}

// One looser part is enough, and a stricter part does not make up for it: approve from risky to
// always together with ai from read-only to yes still returns true.
bool loosens(const Policy& before, const Policy& after) {
    if (strictness(after.approve) < strictness(before.approve) ||
        strictness(after.ai) < strictness(before.ai)) {
        return true;
    }
    // Only clearing the prod mark counts; setting it does not.
    if (before.prod && !after.prod) {
        return true;
    }
    if (widensFolders(before.aiFolders, after.aiFolders)) {
        return true;
    }
    // A risky pattern that is missing afterwards loosens the policy, since it no longer marks
    // anything as risky. Added patterns do not.
    return std::any_of(before.risky.begin(), before.risky.end(),
                       [&after](const std::string& pattern) { return !holds(after.risky, pattern); });
}

// Starts from a copy of the current policy, so an argument that is not given keeps its value. An
// unknown word throws before the user is asked or anything is saved.
Policy requestedPolicy(const ToolArgs& args, Policy policy) {
    if (const auto text = args.string("approve")) {
        const auto mode = approveModeFromString(*text);
        if (!mode) {
            throw ServiceError::invalid("approve must be always, risky or never.");
        }
        policy.approve = *mode;
    }
    if (const auto text = args.string("ai")) {
        const auto access = aiAccessFromString(*text);
        if (!access) {
            throw ServiceError::invalid("ai must be yes, read-only or no.");
        }
        policy.ai = *access;
    }
    if (const auto prod = args.boolean("prod")) {
        policy.prod = *prod;
    }
    if (auto risky = args.strings("risky")) {
        // The list replaces the old one and is not merged with it. An agent that wants to add a
        // pattern must send the existing ones too, or loosens() sees them as removed.
        policy.risky = std::move(*risky);
    }
    if (const auto folders = args.strings("ai_folders")) {
        // The application's own working folder: an agent's relative path means
        // nothing here, and the agent's folder is not known.
        const std::string base = std::filesystem::current_path().string();
        std::vector<std::string> absolute;
        absolute.reserve(folders->size());
        for (const std::string& folder : *folders) {
            absolute.push_back(LirmPaths::absolute(folder, base));
        }
        // An empty list is stored as no list, meaning no folder restriction. If the account had
        // one, widensFolders() reports this as a loosening.
        policy.aiFolders = absolute.empty() ? std::nullopt : std::optional(std::move(absolute));
    }
    return policy;
}

// The user's word on one request about the account; a refusal leaves one entry.
QCoro::Task<void> askAbout(AppServices& hub, std::string reference, std::string title, std::string reason,
                           bool biometric, RequestContext context) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    // The title is copied and not moved, because the audit entry and the error after a refusal use
    // it again. The same holds for the reference.
    request.title = title;
    request.reason = std::move(reason);
    request.accounts = {reference};
    request.caller = Caller::ai;
    request.agent = context.agentName;
    request.biometric = biometric;
    request.created = hub.approvals().clock().now();
    QPointer<AppServices> alive(&hub);
    const bool approved =
        co_await hub.approvals().request(std::move(request), approvalTimeoutSeconds, context.cancel);
    // Tested before the answer is looked at, because recording a refusal needs the hub. A caller
    // that gets past its co_await therefore has both an approval and a live hub.
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (!approved) {
        // Written only for a refusal; an approval returns without adding an entry here.
        AuditEntry entry;
        entry.id = Hashing::uuid();
        entry.time = std::chrono::system_clock::now();
        entry.caller = Caller::ai;
        entry.action = "approval";
        entry.decision = ToolApproval::refusalDecision(context);
        entry.accounts = {std::move(reference)};
        entry.detail = title;
        hub.audit(std::move(entry), context.agentName);
        throw ServiceError::denied("The user did not approve: " + title);
    }
}

// Lists only approve, ai and prod for the approval text; risky patterns and folders are not part
// of it.
std::string words(const Policy& policy) {
    return "approve=" + std::string(toString(policy.approve)) + ", ai=" + std::string(toString(policy.ai)) +
           ", prod=" + (policy.prod ? "true" : "false") + ".";
}

// Ignores case for ASCII letters only, independent of the locale: 'D' (68) plus 32 is 'd' (100).
// "Default" matches, but "default " with a trailing space does not.
bool isDefaultWord(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower == "default";
}

JSONValue shimsJSON(const AppServices& hub) {
    // By the time this runs the account update has been saved, so a failing status becomes null in
    // the answer and does not turn the whole call into an error.
    try {
        return JSONValue::from(hub.shims().status());
    } catch (const std::exception&) {
        return JSONValue(nullptr);
    }
}

// A verification whose outcome the tool does not use; false when the hub went meanwhile.
QCoro::Task<bool> verifyQuietly(AppServices& hub, std::string accountId, RequestContext context) {
    // Taken before the wait, since hub itself cannot show whether the object still exists. The
    // caller must stop using hub when the result is false.
    QPointer<AppServices> alive(&hub);
    try {
        co_await AccountVerification::verify(hub, std::move(accountId), Caller::ai, std::move(context));
    } catch (const std::exception&) {
        // The account is saved either way; its status says what the check found.
    }
    co_return static_cast<bool>(alive);
}

// What tokenTarget() found out about the agent's word. Either existing is set and requestedName is
// empty, or existing is empty and requestedName holds the name for a new account.
struct TokenTarget {
    std::string platform;
    // The reference the sheet names: the existing account's, or "<platform>/<name>".
    std::string reference;
    std::optional<Account> existing;
    std::string requestedName;
};

TokenTarget tokenTarget(AppServices& hub, const std::string& word, const RequestContext& context) {
    // Existing accounts are tried first with the word as given. Only a word that matches none has
    // to have the platform/name form.
    if (const auto found = AccountLookup::find(word, hub.model().accounts())) {
        return {found->platform, found->ref(), found, {}};
    }
    const auto ref = AccountRef::parse(word);
    if (!ref) {
        throw ServiceError::invalid("Use platform/name, e.g. vercel/work.");
    }
    // A platform that the catalog knows but the model lacks is added on the way, so an agent can
    // name it directly.
    if (!hub.model().platform(ref->platform) && ManifestCatalog::find(ref->platform)) {
        PlatformOperations::addPlatform(hub, ref->platform, Caller::ai, {}, context);
    }
    // Looked up again because the step above may just have added it. A platform found in neither
    // place ends here.
    const auto platform = hub.model().platform(ref->platform);
    if (!platform) {
        throw ServiceError::notFound("platform " + ref->platform);
    }
    // Checked before the prompt opens, so the user is not asked to paste a token for a name that
    // would be refused.
    if (!AccountNames::isValidAccountName(ref->account)) {
        throw ServiceError::invalid("Invalid account name.");
    }
    return {platform->id(), platform->id() + "/" + ref->account, std::nullopt, ref->account};
}

// Made only once the user has pasted a token, so a cancelled sheet leaves nothing behind.
QCoro::Task<Account> createTokenAccount(AppServices& hub, std::string platformId, std::string requestedName,
                                        std::string kind, std::string role, std::string value,
                                        RequestContext context) {
    // The caller waited on the user before this, so the platform is looked up afresh and may be
    // gone by now.
    QPointer<AppServices> alive(&hub);
    const auto platform = hub.model().platform(platformId);
    if (!platform) {
        throw ServiceError::notFound("platform " + platformId);
    }
    // The id comes first because the account's folder is made from it, and the token is later
    // saved under it.
    const std::string id = Hashing::uuid();
    const std::filesystem::path folder = AccountFolders::makeAccountFolder(platform->manifest, id);
    // The values go in by position and must follow the field order of Account. The policy starts
    // at the loose end of both strictness() scales, so a later change of approve or ai in
    // toolAccountUpdate can only tighten it and needs no approval for that.
    const Account built{id,
                        platform->id(),
                        AccountNames::uniqueAccountName(hub, requestedName, platform->id()),
                        std::nullopt,
                        {},
                        std::nullopt,
                        {},
                        true,
                        false,
                        folder.string(),
                        Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                        AccountStatus::unverified,
                        std::chrono::system_clock::now(),
                        std::nullopt};
    // The account is stored and the model reloaded before the token is saved, because the calls
    // below are given only its id.
    hub.model().store().saveAccount(built);
    hub.model().reload();
    AccountTokens::saveToken(hub, id, kind, role, value, Caller::ai, context);
    // Overwrites this coroutine's copy of the token as soon as it has been saved, before the check
    // can suspend.
    std::fill(value.begin(), value.end(), '\0');
    // Unlike for an existing account, a check that cannot run at all is the agent's to hear.
    co_await AccountVerification::verify(hub, id, Caller::ai, context);
    // With the hub gone there is nothing left to refresh. The account as built is returned, and
    // toolTokenRequest makes its own test and ends as cancelled.
    if (!alive) {
        co_return built;
    }
    co_await AccountAliases::ensureAliases(hub, platform->id());
    if (!alive) {
        co_return built;
    }
    AccountAliases::syncShimsIfInstalled(hub);
    // Read again from the model, since the check and the alias step may have changed the stored
    // account after it was built.
    co_return hub.model().account(id).value_or(built);
}

} // namespace

// Arguments are judged against the account as it stands when the call begins. Questions to the
// user come before the update, and a refusal throws out of askAbout(), so a call that is refused
// at either question changes nothing, including the settings that needed no approval.
QCoro::Task<JSONValue> toolAccountUpdate(AppServices& hub, ToolArgs args, RequestContext context) {
    context.caller = Caller::ai;
    const Account account = ToolDispatch::findAccount(hub, args.require("account"));
    const Policy policy = requestedPolicy(args, account.policy);
    const std::string reference = AgentText::escaped(account.ref());
    QPointer<AppServices> alive(&hub);

    // A tighter or unchanged policy is applied without a question. A looser one is asked about
    // with the biometric flag set, whatever the account's prod mark says.
    if (loosens(account.policy, policy)) {
        co_await askAbout(hub, account.ref(), "Loosen the policy of " + reference,
                          "The agent wants to give itself more access: " + words(policy), true, context);
    }

    // Stays empty unless the folder really changes and the user agrees. It decides below both
    // whether configDir is written and whether the account is verified again.
    std::optional<std::string> folder;
    if (const auto text = args.string("config_dir")) {
        // The word "default" leads back to the account's own directory; any other text has to pass
        // validatedConfigDir() first.
        const std::string target = isDefaultWord(*text)
                                       ? LirmPaths::accountDirectory(account.platform, account.id).string()
                                       : AccountFolders::validatedConfigDir(hub, *text, account);
        // Naming the folder already in use asks nothing. The biometric flag follows the prod mark
        // the account has now, not the one requested in this call, so clearing prod in the same
        // call does not weaken this question.
        if (target != account.configDir) {
            co_await askAbout(hub, account.ref(), "Change the login folder of " + reference,
                              "From " + AgentText::escaped(LirmPaths::tilde(account.configDir)) + "\nTo " +
                                  AgentText::escaped(LirmPaths::tilde(target)) +
                                  "\nThe account then uses the login saved in the new folder. The old folder "
                                  "is kept.",
                              account.policy.prod, context);
            folder = target;
        }
    }

    const auto name = args.string("name");
    const auto alias = args.raw("alias");
    const auto nicknames = args.strings("nicknames");
    const auto enabled = args.boolean("enabled");
    const auto isDefault = args.boolean("default");
    // Waiting is needed only when an alias was sent. It happens before the update, because the
    // update itself is not awaited.
    if (alias) {
        // The alias is checked against the user's own PATH, not only the fallback folders.
        co_await AccountAliases::learnUserPATH();
        if (!alive) {
            throw ServiceError::cancelled();
        }
    }
    const Account saved = AccountUpdate::updateAccount(
        hub, account.id, Caller::ai,
        [&](Account& stored) {
            // Each setting is written only when its argument was given, so changes made elsewhere
            // while the user was being asked survive for the others. The policy is the exception.
            if (name) {
                stored.name = *name;
            }
            if (alias) {
                stored.alias = *alias;
            }
            if (nicknames) {
                stored.nicknames = *nicknames;
            }
            if (enabled) {
                stored.enabled = *enabled;
            }
            if (isDefault) {
                stored.isDefault = *isDefault;
            }
            if (folder) {
                stored.configDir = *folder;
            }
            // Computed from the account as it was when the call began, and replaces
            // whatever the window set meanwhile: that is what the user approved.
            stored.policy = policy;
        },
        context);

    Account shown = saved;
    if (folder) {
        // A new folder may hold a different login, so the account is checked again. The update
        // stands even when that check fails.
        if (!co_await verifyQuietly(hub, saved.id, context)) {
            throw ServiceError::cancelled();
        }
        // The check may have changed the account's status, so the answer uses the model's current
        // copy and falls back to the saved one if the account is gone.
        shown = hub.model().account(saved.id).value_or(saved);
    }
    // The update queued a shim sync; the answer shows the shims as that sync left them.
    co_await hub.shims().refreshStatus();
    if (!alive) {
        throw ServiceError::cancelled();
    }
    co_return JSONValue::object(
        {{"account", StatusAnswers::accountJSON(hub, shown)}, {"shims", shimsJSON(hub)}});
}

QCoro::Task<JSONValue> toolTokenRequest(AppServices& hub, ToolArgs args, RequestContext context) {
    context.caller = Caller::ai;
    const std::string word = args.require("account");
    // Leaving out kind means a full token. Anything outside the two known kinds is refused before
    // a platform is added or a prompt opens.
    const std::string kind = args.string("kind").value_or(std::string(Credential::full));
    if (kind != Credential::full && kind != Credential::readOnly) {
        throw ServiceError::invalid("kind must be full or read-only.");
    }
    const TokenTarget target = tokenTarget(hub, word, context);
    const auto platform = hub.model().platform(target.platform);
    if (!platform) {
        throw ServiceError::notFound("platform");
    }
    const PlatformManifest& manifest = platform->manifest;
    // The role is the agent's choice if given, otherwise the first secret role of the manifest,
    // otherwise "token".
    std::string role = "token";
    if (const auto given = args.string("role")) {
        role = *given;
    } else if (const auto secret = manifest.secretRoles(); !secret.empty()) {
        role = secret.front();
    }
    const auto variable = manifest.env.find(role);
    // Shows the variable the manifest assigns to the role. A role without an entry in env is shown
    // by its own name.
    const std::string label = variable != manifest.env.end() ? variable->second : role;

    SecretPrompt prompt;
    prompt.id = Hashing::uuid();
    prompt.title = AgentText::escaped(manifest.displayName) + " token";
    // Text that comes from the agent or the manifest is escaped before the user sees it. kind
    // needs no escaping, as it can only be one of two fixed words here.
    prompt.message = "Paste the " + kind + " token for " + AgentText::escaped(target.reference) + " (" +
                     AgentText::escaped(label) + ").";
    // The agent's own words come after a blank line, below the sentence that names the account and
    // the kind of token.
    if (const auto message = args.string("message")) {
        prompt.message += "\n\n" + AgentText::escaped(*message);
    }
    prompt.target = SecretTarget::credential(target.reference, kind, role);
    prompt.fromAgent = true;
    QPointer<AppServices> alive(&hub);
    std::optional<std::string> value =
        co_await hub.prompts().request(std::move(prompt), tokenTimeoutSeconds, context.cancel);
    // No value means the prompt ended without a token. For a new account this is before
    // createTokenAccount(), so no account or folder has been made.
    if (!alive || !value) {
        throw ServiceError::cancelled();
    }

    Account result;
    // An existing account only gets the token saved, and its check is quiet: a failed check still
    // answers with saved set to true. For a new account an exception from the check leaves the
    // tool.
    if (target.existing) {
        const std::string id = target.existing->id;
        AccountTokens::saveToken(hub, id, kind, role, *value, Caller::ai, context);
        std::fill(value->begin(), value->end(), '\0');
        if (!co_await verifyQuietly(hub, id, context)) {
            throw ServiceError::cancelled();
        }
        // Read again so that the answer carries the status after the check; the account found at
        // the start serves if it has since been removed.
        result = hub.model().account(id).value_or(*target.existing);
    } else {
        std::string token = std::move(*value);
        result = co_await createTokenAccount(hub, target.platform, target.requestedName, kind, role,
                                             std::move(token), context);
        if (!alive) {
            throw ServiceError::cancelled();
        }
    }
    co_return JSONValue::object({{"saved", true},
                                 {"account", StatusAnswers::accountJSON(hub, result)},
                                 {"note", std::string(tokenNote)}});
}

} // namespace lirm::AccountSettingsTools
