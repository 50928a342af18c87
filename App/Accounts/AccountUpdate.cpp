#include "App/Accounts/AccountUpdate.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountFolders.hpp"
#include "App/Accounts/AccountNames.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/AccountUsage.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Text.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace lirm::AccountUpdate {

namespace {

void record(AppServices& hub, Caller caller, const RequestContext& context, std::string action,
            std::string ref, std::optional<std::string> detail = std::nullopt) {
    AuditEntry entry{Hashing::uuid(),
                     std::chrono::system_clock::now(),
                     context.effectiveCaller(caller),
                     std::move(action),
                     std::nullopt,
                     std::nullopt,
                     {std::move(ref)},
                     {},
                     std::nullopt,
                     "ok",
                     std::nullopt,
                     std::move(detail),
                     std::nullopt};
    hub.audit(std::move(entry), context.agentName);
}

// What every change of accounts ends with; the git files only ever reach the banner.
void refreshDerived(AppServices& hub) {
    hub.model().reload();
    AccountAliases::syncShimsIfInstalled(hub);
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);
}

void checkAlias(const AppModel& model, const Account& account, const Account& old) {
    const std::string& alias = *account.alias;
    if (!ShimManager::isValidName(alias)) {
        throw ServiceError::invalid(AccountNaming::invalidAliasMessage(alias));
    }
    for (const Account& other : model.accounts()) {
        if (other.id != account.id && other.alias && Unicode::equalsIgnoringCase(*other.alias, alias)) {
            throw ServiceError::invalid(AccountNaming::aliasTakenMessage(alias));
        }
    }
    // Exact: "GH" is no tool, while a shim named gh would hide the real gh.
    for (const Platform& platform : model.platforms()) {
        const auto& binaries = platform.manifest.binaries;
        if (std::find(binaries.begin(), binaries.end(), alias) != binaries.end()) {
            throw ServiceError::invalid(AccountNaming::aliasIsToolMessage(alias));
        }
    }
    // A shim first on PATH would run the CLI in place of sudo or git. Only a new alias
    // is looked up: a command installed later must not block every other change of the
    // account (the doctor names such an alias).
    if (account.alias != old.alias && AccountAliases::hidesCommand(alias, AccountAliases::knownUserPATH())) {
        throw ServiceError::invalid(AccountNaming::aliasHidesCommandMessage(alias));
    }
}

// The pick's account word, resolved as the terminal layer resolves it, names this
// account; or the pick holds its id. A pick made with a credential kind, by alias or
// in reference form counts as much as one by the bare name.
bool picks(const std::string& platform, const std::string& value, const Account& account,
           const std::vector<Account>& accounts) {
    const auto word = AccountNaming::bindingWord(value);
    if (!word) {
        return false;
    }
    if (*word == account.id) {
        return true;
    }
    const Account* found = AccountLookup::locate(*word, accounts, platform);
    return found && found->id == account.id;
}

} // namespace

Account updateAccount(AppServices& hub, const std::string& id, Caller caller, const Change& change,
                      const RequestContext& context) {
    AppModel& model = hub.model();
    const auto found = model.account(id);
    if (!found) {
        throw ServiceError::notFound("account");
    }
    const Account old = *found;
    Account account = old;
    change(account);

    account.name = AccountNaming::trimmedSpacesAndTabs(account.name);
    if (!AccountNaming::isValidAccountName(account.name)) {
        throw ServiceError::invalid(std::string(AccountNaming::invalidNameMessage));
    }
    const std::string lowered = Unicode::lowercased(account.name);
    if (lowered != Unicode::lowercased(old.name)) {
        for (const Account& other : model.accounts(account.platform)) {
            if (other.id != account.id && Unicode::lowercased(other.name) == lowered) {
                throw ServiceError::invalid(AccountNaming::nameTakenMessage(account.platform, account.name));
            }
        }
    }

    if (account.alias) {
        std::string alias = AccountNaming::trimmedSpacesAndTabs(*account.alias);
        if (alias.empty()) {
            account.alias.reset();
        } else {
            account.alias = std::move(alias);
            checkAlias(model, account, old);
        }
    }

    if (account.configDir != old.configDir) {
        account.configDir = AccountFolders::validatedConfigDir(hub, account.configDir, account);
    }

    if (account.isDefault && !old.isDefault) {
        for (Account other : model.accounts(account.platform)) {
            if (other.id != account.id && other.isDefault) {
                other.isDefault = false;
                model.store().saveAccount(other);
            }
        }
    }

    model.store().saveAccount(account);
    if (account.name != old.name) {
        AccountNames::renameInBindings(hub, account.platform, old.name, account.name);
    }
    refreshDerived(hub);
    record(hub, caller, context, "account.update", account.ref());
    return account;
}

std::vector<std::string> removeAccount(AppServices& hub, const std::string& id, Caller caller,
                                       const RequestContext& context) {
    AppModel& model = hub.model();
    const auto found = model.account(id);
    if (!found) {
        throw ServiceError::notFound("account");
    }
    const Account account = *found;
    const std::vector<std::string> lines = AccountUsage::usage(hub, account, hub.shims().status().aliases);
    // Taken before the row goes: the picks are resolved against the accounts as they were.
    const std::vector<Account> accounts = model.accounts();

    for (const Credential& credential : model.credentials(account)) {
        try {
            model.vault().remove(credential.vaultKey());
        } catch (const std::exception&) {
            // An orphaned vault item is unreachable once its record is gone.
        }
        model.store().deleteCredential(credential.id);
    }
    model.store().deleteAccount(account.id);
    AccountFolders::removeLoginFolder(account.configDir);

    SessionStore& sessions = hub.sessions();
    SessionStore::Sessions kept = sessions.sessions();
    bool changed = false;
    for (auto& [sessionId, session] : kept) {
        const auto before = session.accounts.size();
        std::erase_if(session.accounts,
                      [&](const auto& pick) { return picks(pick.first, pick.second, account, accounts); });
        changed = changed || session.accounts.size() != before;
    }
    if (changed) {
        sessions.setSessions(std::move(kept));
    }

    refreshDerived(hub);
    std::optional<std::string> detail;
    if (!lines.empty()) {
        detail = "was used by: " + Text::joined(lines, ", ");
    }
    record(hub, caller, context, "account.remove", account.ref(), std::move(detail));
    return lines;
}

} // namespace lirm::AccountUpdate
