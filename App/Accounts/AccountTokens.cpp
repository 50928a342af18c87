/*
 * Stores and deletes account tokens and creates accounts that are signed in by a token alone. A
 * token lives in two places: its value in the vault, and a record with its fingerprint in the
 * store; the order of the two writes decides what a failure leaves behind. Each successful change
 * reloads the model and then adds an audit entry. Adding an account builds on this: the folder and
 * account record come first, then the token, its verification, a name from the identity found, and
 * the alias.
 */
#include "App/Accounts/AccountTokens.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountFolders.hpp"
#include "App/Accounts/AccountNames.hpp"
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace lirm::AccountTokens {

namespace {

// The entry names the account and the kind, as "ref" and "ref:kind"; neither the token nor its
// fingerprint is passed in, so they cannot reach the audit log.
void record(AppServices& hub, Caller caller, const RequestContext& context, std::string action,
            const std::string& ref, const std::string& kind) {
    AuditEntry entry{Hashing::uuid(),
                     std::chrono::system_clock::now(),
                     context.effectiveCaller(caller),
                     std::move(action),
                     std::nullopt,
                     std::nullopt,
                     {ref},
                     {ref + ":" + kind},
                     std::nullopt,
                     "ok",
                     std::nullopt,
                     std::nullopt,
                     std::nullopt};
    hub.audit(std::move(entry), context.agentName);
}

// Needed after a change to the store, since look-ups here go through the model. The reload comes
// first so that the git identities are written with the model up to date.
void refreshDerived(AppServices& hub) {
    hub.model().reload();
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);
}

} // namespace

Credential saveToken(AppServices& hub, const std::string& accountId, const std::string& kind,
                     const std::string& role, const std::string& value, Caller caller,
                     const RequestContext& context) {
    AppModel& model = hub.model();
    const auto account = model.account(accountId);
    if (!account) {
        throw ServiceError::notFound("account");
    }
    // Trimmed before both the fingerprint and the vault write, so a line break pasted along with
    // the token changes neither.
    const std::string token = Unicode::trimmedWhitespace(value);
    if (token.empty()) {
        throw ServiceError::invalid("The token is empty.");
    }
    const std::string fingerprint = Hashing::fingerprint(token);

    const auto& credentials = model.credentials();
    // Account, kind and role together pick the record: the same kind under another role is a
    // separate credential, while a match on all three is replaced.
    const auto existing =
        std::find_if(credentials.begin(), credentials.end(), [&](const Credential& credential) {
            return credential.accountId == account->id && credential.kind == kind && credential.role == role;
        });
    Credential credential =
        existing != credentials.end() ? *existing : Credential{Hashing::uuid(),
                                                               account->id,
                                                               kind,
                                                               role,
                                                               fingerprint,
                                                               std::nullopt,
                                                               std::chrono::system_clock::now(),
                                                               std::nullopt};
    // Matters for an existing record, which keeps its id and its other fields and takes only the
    // new fingerprint.
    credential.fingerprint = fingerprint;

    // The value first: a record whose value is missing would name a token that is not there.
    model.vault().write(credential.vaultKey(), token);
    try {
        model.store().saveCredential(credential);
    } catch (const std::exception&) {
        // A new key's value that no record names would stay in the keyring for good.
        if (existing == credentials.end()) {
            // Caught here so that a failing clean-up does not replace the store's error, which is
            // the one rethrown below.
            try {
                model.vault().remove(credential.vaultKey());
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    refreshDerived(hub);
    record(hub, caller, context, "credential.save", account->ref(), credential.kind);
    return credential;
}

void deleteCredential(AppServices& hub, const std::string& id, Caller caller, const RequestContext& context) {
    AppModel& model = hub.model();
    const auto& credentials = model.credentials();
    const auto found = std::find_if(credentials.begin(), credentials.end(),
                                    [&](const Credential& credential) { return credential.id == id; });
    // An unknown id ends quietly, with no reload and no audit entry, so deleting twice does no
    // harm.
    if (found == credentials.end()) {
        return;
    }
    // A copy, because the vault key, account id and kind are still needed after the record is
    // deleted and the model reloaded.
    const Credential credential = *found;
    // The record first: when its deletion fails, the key still works with its value.
    model.store().deleteCredential(credential.id);
    try {
        model.vault().remove(credential.vaultKey());
    } catch (const std::exception&) {
        // Without its record the item is never read again.
    }
    const auto account = model.account(credential.accountId);
    // A credential whose account the model no longer knows can still be deleted; its audit entry
    // then carries "?" as the ref.
    const std::string ref = account ? account->ref() : "?";
    refreshDerived(hub);
    record(hub, caller, context, "credential.remove", ref, credential.kind);
}

// Only builds the record; saving it is left to the caller. Without a name the base is "token", so
// a second unnamed account on the platform becomes "token-2".
Account tokenAccountRecord(const AppServices& hub, const PlatformManifest& manifest, const std::string& accountId,
                           const std::string& name, const std::string& configDir) {
    return Account{accountId,
                   manifest.name,
                   AccountNames::uniqueAccountName(hub, name.empty() ? "token" : name, manifest.name),
                   std::nullopt,
                   {},
                   std::nullopt,
                   {},
                   true,
                   false,
                   configDir,
                   Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::unverified,
                   std::chrono::system_clock::now(),
                   std::nullopt};
}

// The strings and the context are taken by value because the coroutine uses them after it has been
// suspended, when a caller's own objects may be gone.
QCoro::Task<Account> addTokenAccount(AppServices& hub, std::string platform, std::optional<std::string> name,
                                     std::string kind, std::optional<std::string> role, std::string token,
                                     Caller caller, RequestContext context) {
    const QPointer<AppServices> guard(&hub);
    const auto found = hub.model().platform(platform);
    if (!found) {
        throw ServiceError::notFound("platform " + platform);
    }
    // Copied out of the model, since the manifest is used across reloads and waits.
    const PlatformManifest manifest = found->manifest;
    const std::string accountId = Hashing::uuid();
    const std::filesystem::path folder = AccountFolders::makeAccountFolder(manifest, accountId);

    const bool named = name && !name->empty();
    const Account built = tokenAccountRecord(hub, manifest, accountId, name.value_or(""), folder.string());
    hub.model().store().saveAccount(built);
    // saveToken looks the account up in the model and throws when it is not there, so the reload
    // has to come before it.
    hub.model().reload();

    std::string chosenRole = "token";
    if (role && !role->empty()) {
        // An explicit role wins, then the manifest's first secret role, then "token"; an empty
        // role counts as none given.
        chosenRole = *role;
    } else if (const auto secret = manifest.secretRoles(); !secret.empty()) {
        chosenRole = secret.front();
    }
    saveToken(hub, accountId, kind, chosenRole, token, caller, context);

    const VerifyResult result = co_await AccountVerification::verify(hub, accountId, caller, context);
    if (!guard) {
        co_return built;
    }
    // Only an account the caller left unnamed is renamed. Its own id is excluded, so its
    // provisional name cannot force a suffix on the new one.
    if (!named && result.identity.identity) {
        const std::string base = IdentityParser::suggestName(result.identity.identity, {});
        const std::string unique = AccountNames::uniqueAccountName(hub, base, manifest.name, accountId);
        AccountUpdate::updateAccount(
            hub, accountId, caller, [&unique](Account& account) { account.name = unique; }, context);
    }

    // Runs after the rename because alias candidates are made from the account's name.
    co_await AccountAliases::ensureAliases(hub, manifest.name);
    if (!guard) {
        co_return built;
    }
    // ensureAliases syncs only when the shims are installed; this also covers a shim folder that
    // merely exists, and updates the agents' entries.
    AccountAliases::syncShimsIfInstalled(hub);
    // Read back from the model to include the name and alias given since; the first record serves
    // if the account has gone meanwhile.
    co_return hub.model().account(accountId).value_or(built);
}

} // namespace lirm::AccountTokens
