/*
 * Creates the account in steps ordered so that each failure knows what there is to take back:
 * first the folder, whose path goes into the record, then the row, then the key under that row's
 * id, then the login check. A caught failure is held as an exception pointer, undo() takes the
 * work back, and the same exception is thrown again. The flag `saved` tells undo() whether a row
 * may exist besides the folder. The hub is reached by reference but watched through a QPointer,
 * which is read after each suspension before the hub is used again.
 */
#include "App/Accounts/Sheets/PasteTokenOperation.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountFolders.hpp"
#include "App/Accounts/AccountNames.hpp"
#include "App/Accounts/AccountTokens.hpp"
#include "App/Accounts/AccountUpdate.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace lirm::PasteTokenOperation {

namespace {

// Asks the store itself rather than the model, so the answer holds even when the reload or the
// removal in undo() threw halfway.
bool stillStored(AppServices& hub, const std::string& accountId) {
    try {
        const auto accounts = hub.model().store().accounts();
        return std::any_of(accounts.begin(), accounts.end(),
                           [&](const Account& account) { return account.id == accountId; });
    } catch (const std::exception&) {
        // A store that cannot be read may still hold the row.
        return true;
    }
}

// Best effort: the failure that brought us here is what the user is told about.
void undo(AppServices& hub, const std::string& accountId, const std::filesystem::path& folder, bool saved) {
    if (saved) {
        try {
            // The failure may have come before the model had read the new row. Without this reload
            // account() could answer none, the removal would be skipped and the row would stay.
            hub.model().reload();
            if (hub.model().account(accountId)) {
                AccountUpdate::removeAccount(hub, accountId, Caller::user);
            }
        } catch (const std::exception&) {
        }
        if (stillStored(hub, accountId)) {
            // The row names the folder; removing it under a stored account would break that account.
            return;
        }
    }
    AccountFolders::removeLoginFolder(folder.string());
}

} // namespace

// The emptiness test runs on the trimmed text, so a paste of " \n" is refused like an empty one.
std::string validatedToken(std::string_view token) {
    std::string trimmed = Unicode::trimmedWhitespace(token);
    if (trimmed.empty()) {
        throw ServiceError::invalid("The token is empty.");
    }
    return trimmed;
}

std::string keyRole(const PlatformManifest& manifest) {
    const auto roles = manifest.secretRoles();
    return roles.empty() ? "token" : roles.front();
}

// With a first secret role "apiKey" and an env entry apiKey = "ACME_KEY" this gives "ACME_KEY". A
// manifest without secret roles is still looked up under "token", so an env entry of that name
// counts.
std::string keyVariable(const PlatformManifest& manifest) {
    const auto found = manifest.env.find(keyRole(manifest));
    return found == manifest.env.end() ? "token" : found->second;
}

// The request and the flag are taken by value, so they live in the coroutine's frame across
// suspensions whatever the caller does with its own.
QCoro::Task<std::optional<Account>> addAccount(AppServices& hub, Request request, AbortFlag abort) {
    const QPointer<AppServices> guard(&hub);
    const std::string token = validatedToken(request.token);
    const auto found = hub.model().platform(request.platform);
    // The name must match exactly, because the folder and the unique name are built from the
    // manifest's name and not from the requested id.
    if (!found || found->manifest.name != request.platform) {
        throw ServiceError::notFound("platform " + request.platform);
    }
    // A copy in the coroutine's frame, still usable after the reload and the suspensions below.
    const PlatformManifest manifest = found->manifest;
    // A name of blanks alone becomes empty here and counts as not typed when the rename is
    // decided.
    const std::string typedName = Unicode::trimmedBlanks(request.name);
    const std::string accountId = Hashing::uuid();
    std::filesystem::path folder;
    try {
        folder = AccountFolders::makeAccountFolder(manifest, accountId);
    } catch (...) {
        // A folder made before an isolation subfolder failed is this run's too.
        try {
            // `folder` was never assigned when makeAccountFolder threw, so the path is worked out
            // again from the platform's name and the id. A cleanup error is swallowed to let the
            // first exception go on.
            AccountFolders::removeLoginFolder(LirmPaths::accountDirectory(manifest.name, accountId).string());
        } catch (const std::exception&) {
        }
        throw;
    }

    bool saved = false;
    std::exception_ptr failure;
    try {
        const Account built =
            AccountTokens::tokenAccountRecord(hub, manifest, accountId, typedName, folder.string());
        hub.model().store().saveAccount(built);
        // Set once saveAccount has returned; a failure before this line makes undo() remove the
        // folder alone.
        saved = true;
        hub.model().reload();
        AccountTokens::saveToken(hub, accountId, request.kind, keyRole(manifest), token, Caller::user);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        undo(hub, accountId, folder, saved);
        std::rethrow_exception(failure);
    }

    VerifyResult result;
    try {
        result = co_await AccountVerification::verify(hub, accountId, Caller::user);
    } catch (...) {
        // Held until the guard has been read, because undo() needs the hub and the hub may have
        // been destroyed during the check.
        failure = std::current_exception();
    }
    // Without a hub there is nothing left to undo through, so the run answers none even when the
    // check threw.
    if (!guard) {
        co_return std::nullopt;
    }
    if (failure) {
        undo(hub, accountId, folder, true);
        std::rethrow_exception(failure);
    }
    // A null flag means the run cannot be aborted. A check that threw was handled above, so an
    // aborted run whose check failed throws instead of answering none.
    if (abort && *abort) {
        undo(hub, accountId, folder, true);
        co_return std::nullopt;
    }

    if (typedName.empty() && result.identity.identity) {
        try {
            const std::string base = IdentityParser::suggestName(result.identity.identity, {});
            const std::string unique = AccountNames::uniqueAccountName(hub, base, manifest.name, accountId);
            AccountUpdate::updateAccount(hub, accountId, Caller::user,
                                         [&unique](Account& account) { account.name = unique; });
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed rename takes back the whole account, although the check ended without an error.
        if (failure) {
            undo(hub, accountId, folder, true);
            std::rethrow_exception(failure);
        }
    }

    co_await AccountAliases::ensureAliases(hub, manifest.name);
    // The alias step suspends as well, so the hub is looked at again before the sync and the last
    // lookup.
    if (!guard) {
        co_return std::nullopt;
    }
    AccountAliases::syncShimsIfInstalled(hub);
    // Looked up anew, since `built` dates from before the check and the rename.
    co_return hub.model().account(accountId);
}

} // namespace lirm::PasteTokenOperation
