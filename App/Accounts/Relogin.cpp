/*
 * Reopens a login for a stored account in two stages joined by the tab's exit hook. The first
 * stage copies the account and manifest out of the model, builds the shell script, waits for the
 * base environment off the main thread, then opens the tab and writes the audit entry. The second
 * begins when the tab's process ends: the hook queues a call on the hub, which verifies the
 * account and writes the verdict as a banner. The stages share only weak pointers and the account
 * id, and the pointers are tested again after a wait.
 */
#include "App/Accounts/Relogin.hpp"

#include "App/Accounts/AccountVerification.hpp"
#include "App/Accounts/LoginFlow.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "LirmCore/Manifests/AccountVerifier.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <utility>

namespace lirm::Relogin {

namespace {

// The switch has no default, so a compiler can warn when an outcome is added; inconclusive, and
// any value outside the enum, reaches the return at the end.
std::string verdictLine(CheckOutcome outcome) {
    switch (outcome) {
    case CheckOutcome::loggedIn:
        return "Logged in again. You can close this tab.";
    case CheckOutcome::loggedOut:
        return "Still not logged in. Try again.";
    case CheckOutcome::inconclusive:
        break;
    }
    return "Could not check the login. Check your internet, then click Check login.";
}

// The verdict goes into the tab only while the user has not closed it.
QCoro::Task<void> checkAfterExit(QPointer<AppServices> hub, QPointer<TerminalTab> tab,
                                 std::string accountId) {
    std::string line;
    try {
        const VerifyResult result = co_await AccountVerification::verify(*hub, accountId, Caller::user);
        line = verdictLine(result.outcome);
    } catch (const std::exception&) {
        // The account may have gone while the tab was open; the tab is the only place
        // that says so.
        line = "Still not logged in. Try again.";
    }
    if (!hub || !tab) {
        co_return;
    }
    // A live pointer shows only that the tab object has not been destroyed yet; being in the hub's
    // list is what shows that it is still open.
    const auto& tabs = hub->terminals().tabs();
    if (std::find(tabs.begin(), tabs.end(), tab.data()) != tabs.end()) {
        tab->writeBanner(line);
    }
}

} // namespace

QCoro::Task<void> relogin(AppServices& hub, std::string accountId) {
    const std::optional<Account> account = hub.model().account(accountId);
    if (!account) {
        throw ServiceError::notFound("account");
    }
    const std::optional<Platform> platform = hub.model().platform(account->platform);
    if (!platform) {
        throw ServiceError::notFound("account");
    }
    const PlatformManifest manifest = platform->manifest;
    const std::optional<std::string> command = LoginFlow::loginCommand(manifest);
    if (!command) {
        throw ServiceError::invalid(manifest.displayName + " has no login command. Add an API key instead.");
    }
    // Built before anything is opened: an isolation that cannot be written safely is
    // refused here, with nothing shown.
    const std::string script = AccountVerifier::script(*command, manifest, account->configDir, std::nullopt);

    // The wait below can outlast the hub, and the hub parameter is a plain reference, so it may be
    // used again only after this pointer has been tested.
    QPointer<AppServices> alive(&hub);
    auto probe = [] { return LoginShell::baseEnvironment(); };
    std::map<std::string, std::string> base = co_await runBlocking(std::move(probe));
    if (!alive) {
        throw ServiceError::cancelled();
    }

    const std::string ref = account->ref();
    TerminalTab* tab = hub.terminals().open("Log in again: " + ref, script,
                                            LoginFlow::tabEnvironment(std::move(base), manifest));
    tab->writeBanner("Log in as " + account->identity.value_or(account->name) + ". This updates " + ref +
                     " in place.");

    QPointer<TerminalTab> weakTab(tab);
    // The exit code does not matter: a cancelled login is checked like any other.
    tab->onExit = [alive, weakTab, accountId](std::optional<std::int32_t>) {
        if (!alive) {
            return;
        }
        // Queued, so the check starts from the hub's event loop after the exit hook has returned,
        // and Qt drops the call if the hub is destroyed first.
        QMetaObject::invokeMethod(
            alive.data(),
            [alive, weakTab, accountId] {
                if (alive) {
                    checkAfterExit(alive, weakTab, accountId);
                }
            },
            Qt::QueuedConnection);
    };

    hub.bringToFront(true);
    // "ok" says that the tab was opened, not that the login worked; the verdict is not known yet.
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         Caller::user,
                         "account.relogin",
                         std::nullopt,
                         std::nullopt,
                         {ref},
                         {},
                         std::nullopt,
                         "ok",
                         std::nullopt,
                         std::nullopt,
                         std::nullopt});
}

} // namespace lirm::Relogin
