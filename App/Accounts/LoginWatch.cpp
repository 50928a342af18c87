#include "App/Accounts/LoginWatch.hpp"

#include "App/Accounts/AccountVerification.hpp"
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Desktop/Connectivity.hpp"
#include "App/Desktop/DesktopNotifier.hpp"
#include "App/Desktop/SleepDetector.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"

#include <QPointer>
#include <exception>
#include <optional>
#include <vector>

namespace lirm::LoginWatch {

namespace {

QCoro::Task<void> watch(QPointer<AppServices> hub, std::shared_ptr<ApprovalClock> clock) {
    if (!hub || !co_await AccountVerification::pauseWhileAlive(clock, firstDelay, hub)) {
        co_return;
    }
    // Kept only here: after a restart the first pass always runs.
    std::optional<Date> lastComplete;
    // A hub that is gone never comes back, so the watch ends with it.
    while (hub) {
        const bool due = !lastComplete || clock->now() - *lastComplete >= passInterval;
        if (due && checkLoginsEnabled(hub->defaults())) {
            if (co_await checkAllLogins(*hub)) {
                lastComplete = clock->now();
            }
        }
        if (!hub) {
            break;
        }
        if (!co_await AccountVerification::pauseWhileAlive(clock, tick, hub)) {
            break;
        }
    }
}

} // namespace

void start(AppServices& hub) {
    // Runs on its own until the hub goes; nothing awaits it.
    watch(QPointer<AppServices>(&hub), hub.loginClock());
}

QCoro::Task<bool> checkAllLogins(AppServices& hub) {
    QPointer<AppServices> weak(&hub);
    const std::vector<Account> accounts = hub.model().accounts();
    const std::shared_ptr<SleepDetector> detector = hub.sleepDetector();
    const std::shared_ptr<Connectivity> connectivity = hub.connectivity();
    const std::shared_ptr<DesktopNotifier> notifier = hub.notifier();

    for (const Account& account : accounts) {
        if (!account.enabled || account.status == AccountStatus::unverified) {
            continue;
        }
        // Before every account: a pass that meets a dark display or a dropped network
        // stops before the next check instead of running it into its time-out.
        if (co_await detector->displayAsleep()) {
            co_return false;
        }
        if (!co_await connectivity->isOnline()) {
            co_return false;
        }
        if (!weak) {
            co_return false;
        }
        std::optional<VerifyResult> result;
        try {
            result = co_await AccountVerification::verify(*weak, account.id, Caller::app);
        } catch (const std::exception&) {
            // A removed account or a vault that failed: the others are still checked.
        }
        // The status before this check: a login that was already failed gives no new notice.
        if (result && account.status == AccountStatus::verified &&
            result->outcome == CheckOutcome::loggedOut) {
            notifier->notify(account.ref() + " is logged out", std::string(notificationBody));
        }
    }
    co_return true;
}

bool checkLoginsEnabled(const UserDefaults& defaults) {
    return defaults.getBool(settingKey, true);
}

} // namespace lirm::LoginWatch
