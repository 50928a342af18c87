/*
 * Runs a platform's login command in a terminal tab against a login folder made for that one
 * login, and turns the outcome into a saved account or into nothing. startLogin checks the
 * request, reads the login shell's environment in the background, makes folder, job and tab, and
 * returns the job while the user is still logging in. The tab's exit later calls finishLogin with
 * a PendingLogin that carries the account id, folder and caller across the gap. After each
 * suspension both check that the hub still exists before touching it.
 */
#include "App/Accounts/LoginFlow.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountFolders.hpp"
#include "App/Accounts/AccountNames.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Manifests/AccountVerifier.hpp"
#include "LirmCore/Manifests/IdentityParser.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace lirm::LoginFlow {

namespace {

namespace fs = std::filesystem;

// The tab is looked up at each call, since the user may close it while the check runs; the text is
// then dropped and only the job and the log tell the outcome.
void banner(AppServices& hub, const QPointer<TerminalTab>& tab, const std::string& text) {
    if (TerminalTab* open = hub.terminals().stillOpen(tab)) {
        open->writeBanner(text);
    }
}

// Leaves command, exit code and detail empty for callers to fill in. While no account exists, the
// accounts list is empty and the platform's name goes into the detail instead.
AuditEntry entry(Caller caller, std::string action, std::vector<std::string> accounts, std::string decision) {
    return AuditEntry{Hashing::uuid(),
                      std::chrono::system_clock::now(),
                      caller,
                      std::move(action),
                      std::nullopt,
                      std::nullopt,
                      std::move(accounts),
                      {},
                      std::nullopt,
                      std::move(decision),
                      std::nullopt,
                      std::nullopt,
                      std::nullopt};
}

// An unconfirmed login must not leave a folder that no account owns; it was made fresh
// for this login, so nothing of anyone else's is in it.
void removeFolder(const fs::path& dir) {
    // The error_code form does not throw on a failed delete, so startLogin rethrows its original
    // error and finishLogin still gets to write its entry.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A check of nothing but blanks counts as none. The result only feeds the banner; the check itself
// is run from the whole manifest.
std::optional<std::string> checkCommand(const PlatformManifest& manifest) {
    if (!manifest.check || Unicode::trimmedBlanks(*manifest.check).empty()) {
        return std::nullopt;
    }
    return manifest.check;
}

// Looks across the accounts of every platform. An account without an alias never matches, as an
// empty optional equals no string.
bool aliasInUse(const AppServices& hub, const std::string& alias) {
    const auto& accounts = hub.model().accounts();
    return std::any_of(accounts.begin(), accounts.end(),
                       [&](const Account& account) { return account.alias == alias; });
}

// Call it only for a confirmed login: the status is set to verified outright, and one clock
// reading fills both dates. The id must be the one the folder was made for. The alias starts
// empty, and finishLogin sets it if the requested one is usable.
Account newAccount(const PendingLogin& login, std::string name, const VerifyResult& result) {
    const Date now = std::chrono::system_clock::now();
    return Account{login.accountId,
                   login.manifest.name,
                   std::move(name),
                   std::nullopt,
                   {},
                   result.identity.identity,
                   result.identity.fields,
                   true,
                   false,
                   login.dir.string(),
                   Policy{ApproveMode::never, AIAccess::yes, false, {}, std::nullopt},
                   AccountStatus::verified,
                   now,
                   now};
}

} // namespace

// Missing and blank commands both come back as nullopt, so startLogin needs a single test before
// it refuses the platform.
std::optional<std::string> loginCommand(const PlatformManifest& manifest) {
    if (!manifest.login) {
        return std::nullopt;
    }
    std::string trimmed = Unicode::trimmedBlanks(*manifest.login);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

std::map<std::string, std::string> tabEnvironment(std::map<std::string, std::string> base,
                                                  const PlatformManifest& manifest) {
    // A token exported in the user's shell could make the CLI use that token instead of logging
    // in. With a role mapped to GH_TOKEN, an inherited GH_TOKEN is dropped; erasing an absent
    // variable does nothing.
    for (const auto& [role, variable] : manifest.env) {
        base.erase(variable);
    }
    // Set after the erasing, so a manifest that names one of these two variables cannot take it
    // out.
    base["LIRM_ACTIVE"] = "1";
    base[std::string(LirmPaths::bypassEnv())] = "1";
    return base;
}

QCoro::Task<Job*> startLogin(AppServices& hub, std::string platform, std::optional<std::string> name,
                             std::optional<std::string> alias, Caller caller, RequestContext context) {
    const Caller who = context.effectiveCaller(caller);
    const std::optional<Platform> found = hub.model().platform(platform);
    if (!found) {
        throw ServiceError::notFound("platform " + platform);
    }
    const PlatformManifest manifest = found->manifest;
    const std::optional<std::string> command = loginCommand(manifest);
    if (!command) {
        throw ServiceError::invalid(manifest.displayName +
                                    " has no login command. Set one, or paste a token instead.");
    }
    // An empty name counts as none given and passes. Only the form is tested here; uniqueness is
    // settled when the account is saved.
    if (name && !name->empty() && !AccountNames::isValidAccountName(*name)) {
        throw ServiceError::invalid("Account names cannot contain spaces, / or :.");
    }

    // Before anything is made: the probe may take seconds, and the hub may be gone after it.
    QPointer<AppServices> alive(&hub);
    auto probe = [] { return LoginShell::baseEnvironment(); };
    std::map<std::string, std::string> base = co_await runBlocking(std::move(probe));
    if (!alive) {
        throw ServiceError::cancelled();
    }

    // The id is made before there is an account because the folder needs it; the saved account
    // takes the same id.
    const std::string accountId = Hashing::uuid();
    const fs::path dir = AccountFolders::makeAccountFolder(manifest, accountId);
    std::string script;
    try {
        script = AccountVerifier::script(*command, manifest, dir.string(), std::nullopt);
    } catch (...) {
        // An isolation that cannot be written safely into a shell line: nothing of this
        // login may stay.
        removeFolder(dir);
        throw;
    }

    // Made only after the folder and script succeeded, so a failure above leaves no job waiting
    // forever.
    auto created = std::make_unique<Job>("login", manifest.name);
    created->setMessage("Waiting for the user to finish " + manifest.displayName +
                        " login in the Lirm terminal.");
    Job* job = hub.jobs().add(std::move(created));

    TerminalTab* tab = hub.terminals().open(manifest.displayName + " login", script,
                                            tabEnvironment(std::move(base), manifest));
    tab->writeBanner("Log in below. This account gets its own folder: " + LirmPaths::tilde(dir.string()));

    // Copies, not references: the login may last minutes, and finishLogin works with the manifest
    // as it was at the start even if the model reloads meanwhile.
    PendingLogin pending{job, manifest, accountId, dir, name, alias, who, context.agentName};
    tab->onExitLater(alive.data(),
                     [alive, pending](std::optional<std::int32_t> code, QPointer<TerminalTab> ended) {
                         // The returned task is not awaited; a QCoro task starts at once and runs
                         // on without its handle. PendingLogin is passed by value, so the
                         // coroutine keeps its own copy after this lambda returns.
                         finishLogin(*alive, pending, code, ended);
                     });

    hub.bringToFront(true);
    hub.log("INFO",
            "login start " + manifest.name + " job " + job->id() + " by " + std::string(toString(who)));
    AuditEntry started = entry(who, "account.login.start", {}, "ok");
    started.command = *command;
    started.detail = manifest.name;
    hub.audit(std::move(started), context.agentName);
    co_return job;
}

QCoro::Task<void> finishLogin(AppServices& hub, PendingLogin login, std::optional<std::int32_t> exitCode,
                              QPointer<TerminalTab> tab) {
    QPointer<AppServices> alive(&hub);
    // Refers into the coroutine's own parameter, so it stays valid across the suspensions below.
    const PlatformManifest& manifest = login.manifest;
    // No exit code means the command was ended by a signal; such a login can still be confirmed,
    // but only through an identity.
    const std::string exitText = exitCode ? std::to_string(*exitCode) : "signal";
    const std::string jobId = login.job ? login.job->id() : std::string("?");

    hub.log("INFO", "login " + manifest.name + " job " + jobId + " exited " + exitText);
    if (login.job) {
        login.job->setMessage("Login exited (" + exitText + "). Checking\u2026");
    }
    banner(hub, tab, "Login finished. Running: " + checkCommand(manifest).value_or("(no check)"));

    VerifyResult result;
    try {
        // The check gets no tokens, so its verdict rests on what the login left in the folder.
        // Manifest and path are captured by value because the work runs on another thread.
        auto check = [manifest, dir = login.dir.string()] {
            return AccountVerifier::check(manifest, dir, {}, checkTimeout);
        };
        result = co_await runBlocking(std::move(check));
    } catch (const std::exception& error) {
        // Only a pool that refused the work gets here; the login then counts as unconfirmed.
        result.outcome = CheckOutcome::inconclusive;
        result.exitCode = 127;
        result.output = error.what();
    }
    if (!alive) {
        co_return;
    }
    if (login.job) {
        login.job->setOutput(result.output);
    }

    // The check must find a login in every case. Login exit 0 is then enough; with exit 1 or a
    // signal, the check must also have found an identity. A logged-out or inconclusive check never
    // confirms, even after exit 0.
    const bool confirmed = result.outcome == CheckOutcome::loggedIn &&
                           ((exitCode && *exitCode == 0) || result.identity.identity.has_value());
    if (!confirmed) {
        const std::string checkExit = std::to_string(result.exitCode);
        if (login.job) {
            login.job->finish(JobState::failed, "Login did not complete (login exit " + exitText +
                                                    ", check exit " + checkExit + ").");
        }
        hub.log("WARN", "login " + manifest.name + " not confirmed (check exit " + checkExit + ")");
        banner(hub, tab, "Could not confirm the login. Nothing was saved.");
        removeFolder(login.dir);
        AuditEntry failed = entry(login.caller, "account.login", {}, "error");
        failed.exitCode = result.exitCode;
        failed.detail = manifest.name;
        hub.audit(std::move(failed), login.agentName);
        co_return;
    }

    AppModel& model = hub.model();
    std::vector<std::string> existing;
    for (const Account& account : model.accounts(manifest.name)) {
        existing.push_back(account.name);
    }
    // Chosen at the moment of saving, so two logins of one platform finishing in either
    // order still get different names.
    const std::string base = login.name && !login.name->empty()
                                 ? *login.name
                                 : IdentityParser::suggestName(result.identity.identity, existing);
    // A name the user gave goes through the same step, so it too may be changed to stay unique.
    // Nothing suspends between here and the save, so another finishing login cannot take the name
    // in between.
    Account account = newAccount(login, AccountNames::uniqueAccountName(hub, base, manifest.name), result);
    // The login shell's PATH was learned when the tab opened.
    if (login.alias && !login.alias->empty() && ShimManager::isValidName(*login.alias) &&
        !aliasInUse(hub, *login.alias) &&
        !AccountAliases::hidesCommand(*login.alias, AccountAliases::knownUserPATH())) {
        account.alias = login.alias;
    }

    try {
        model.store().saveAccount(account);
    } catch (const std::exception& error) {
        if (login.job) {
            login.job->finish(JobState::failed, error.what());
        }
        banner(hub, tab, std::string("Saving failed: ") + error.what());
        co_return;
    }

    // Reloaded first, so that the alias step and the lookup below find the new account.
    model.reload();
    co_await AccountAliases::ensureAliases(hub, manifest.name);
    if (!alive) {
        co_return;
    }
    // Comes after the alias step, so the shims are built from the final aliases.
    AccountAliases::syncShimsIfInstalled(hub);
    GitIdentityOperations::writeGitIdentitiesShowingErrors(hub);

    // Read again because the alias step may have changed the stored account; the local copy serves
    // if the account was removed during the wait.
    const Account saved = model.account(account.id).value_or(account);
    const std::string ref = saved.ref();
    std::string summary = "Saved " + ref;
    if (saved.identity) {
        summary += " (" + *saved.identity + ")";
    }
    if (saved.alias) {
        summary += ", alias " + *saved.alias;
    }
    if (login.job) {
        // Reference and identity are set before finish, so a job seen as succeeded already carries
        // them.
        login.job->setAccountRef(ref);
        login.job->setIdentity(saved.identity);
        login.job->finish(JobState::succeeded, summary + ".");
    }
    banner(hub, tab, summary + ". You can close this tab.");
    hub.audit(entry(login.caller, "account.login", {ref}, "ok"), login.agentName);
}

} // namespace lirm::LoginFlow
