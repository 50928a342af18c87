#include "App/Accounts/AccountVerification.hpp"

#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Desktop/Connectivity.hpp"
#include "App/Desktop/SleepDetector.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Inject/Injector.hpp"
#include "LirmCore/Manifests/AccountVerifier.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QPointer>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace lirm::AccountVerification {

namespace {

// Where one chosen token goes: the variable the manifest names for its role.
struct SecretSlot {
    std::string variable;
    std::string vaultKey;
};

std::vector<SecretSlot> secretSlots(const AppModel& model, const Account& account,
                                    const PlatformManifest& manifest) {
    std::vector<Credential> chosen;
    try {
        chosen = Injector::selectCredentials(account, std::nullopt, model.credentials(), Caller::user, true);
    } catch (const std::exception&) {
        // Without tokens the check still tells whether the CLI's own login works.
    }
    std::vector<SecretSlot> targets;
    for (const Credential& credential : chosen) {
        const auto variable = manifest.env.find(credential.role);
        if (variable != manifest.env.end()) {
            targets.push_back({variable->second, credential.vaultKey()});
        }
    }
    return targets;
}

// One batch read of the vault off the main thread; a later token of the same variable
// replaces an earlier one, and a token without a stored value is left out.
QCoro::Task<std::map<std::string, std::string>> readSecrets(std::shared_ptr<Vault> vault,
                                                            std::vector<SecretSlot> targets) {
    std::map<std::string, std::string> environment;
    if (targets.empty()) {
        co_return environment;
    }
    std::vector<std::string> keys;
    for (const SecretSlot& slot : targets) {
        keys.push_back(slot.vaultKey);
    }
    auto read = [vault, keys] { return vault->readMany(keys); };
    const std::vector<std::optional<std::string>> values = co_await runBlocking(std::move(read));
    for (std::size_t i = 0; i < targets.size() && i < values.size(); ++i) {
        if (values[i]) {
            environment[targets[i].variable] = *values[i];
        }
    }
    co_return environment;
}

struct AttemptInput {
    PlatformManifest manifest;
    std::string configDir;
    std::map<std::string, std::string> secretEnv;
};

QCoro::Task<VerifyResult> attempt(std::shared_ptr<const AttemptInput> input,
                                  std::shared_ptr<SleepDetector> detector,
                                  std::shared_ptr<Connectivity> connectivity) {
    const SleepDetector::Mark before = detector->mark();
    // The folder goes as stored: an empty or relative one is refused by the check rather
    // than run against the user's own login.
    auto check = [input] {
        return AccountVerifier::check(input->manifest, input->configDir, input->secretEnv, checkTimeout);
    };
    VerifyResult result = co_await runBlocking(std::move(check));
    if (result.outcome != CheckOutcome::loggedOut) {
        co_return result;
    }
    // A CLI that could not reach its service, or that was frozen by a suspend mid-check,
    // proves nothing about the login.
    if (!co_await connectivity->isOnline()) {
        result.outcome = CheckOutcome::inconclusive;
    } else if (detector->sleptSince(before) > sleepAllowance) {
        result.outcome = CheckOutcome::inconclusive;
    }
    co_return result;
}

void apply(Account& account, const VerifyResult& result) {
    switch (result.outcome) {
    case CheckOutcome::loggedIn:
        account.status = AccountStatus::verified;
        account.verifiedAt = std::chrono::system_clock::now();
        if (result.identity.identity) {
            account.identity = result.identity.identity;
        }
        for (const auto& [key, value] : result.identity.fields) {
            account.fields[key] = value;
        }
        break;
    case CheckOutcome::loggedOut:
        account.status = AccountStatus::failed;
        break;
    case CheckOutcome::inconclusive:
        break;
    }
}

} // namespace

QCoro::Task<void> pause(std::shared_ptr<ApprovalClock> clock, std::chrono::milliseconds delay) {
    auto woken = std::make_shared<ApprovalOneShot<bool>>();
    // The callback's own copy keeps the slot alive while it resumes this frame.
    const auto timer = clock->after(delay, [woken] { woken->resume(true); });
    co_await *woken;
}

QCoro::Task<bool> pauseWhileAlive(std::shared_ptr<ApprovalClock> clock, std::chrono::milliseconds delay,
                                  const QObject* owner) {
    auto woken = std::make_shared<ApprovalOneShot<bool>>();
    const auto timer = clock->after(delay, [woken] { woken->resume(true); });
    // Without this, a task suspended here when the application quits would never be
    // resumed, and its frames (and what they hold) would never be freed.
    const QMetaObject::Connection ending =
        QObject::connect(owner, &QObject::destroyed, [woken] { woken->resume(false); });
    const bool passed = co_await *woken;
    QObject::disconnect(ending);
    co_return passed;
}

std::string outputTail(std::string_view output) {
    std::string joined;
    std::size_t start = 0;
    while (start <= output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        std::string_view line = output.substr(start, end - start);
        // A CLI that writes "\r\n" ends its lines there too.
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            if (!joined.empty()) {
                joined += " | ";
            }
            joined.append(line);
        }
        start = end + 1;
    }
    // The last logTail characters, never cutting one apart.
    std::size_t cut = joined.size();
    std::size_t taken = 0;
    while (cut > 0 && taken < logTail) {
        --cut;
        while (cut > 0 && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        ++taken;
    }
    return joined.substr(cut);
}

QCoro::Task<VerifyResult> verify(AppServices& hub, std::string accountId, Caller caller,
                                 RequestContext context) {
    QPointer<AppServices> weak(&hub);
    const std::optional<Account> account = hub.model().account(accountId);
    const std::optional<Platform> platform = account ? hub.model().platform(account->platform) : std::nullopt;
    if (!account || !platform) {
        throw ServiceError::notFound("account");
    }
    const std::string ref = account->ref();
    const PlatformManifest& manifest = platform->manifest;

    std::vector<SecretSlot> targets = secretSlots(hub.model(), *account, manifest);
    auto input = std::make_shared<AttemptInput>(AttemptInput{manifest, account->configDir, {}});
    input->secretEnv = co_await readSecrets(hub.model().sharedVault(), std::move(targets));
    if (!weak) {
        throw Error("Lirm is shutting down.");
    }

    const std::shared_ptr<SleepDetector> detector = hub.sleepDetector();
    const std::shared_ptr<Connectivity> connectivity = hub.connectivity();
    const std::shared_ptr<ApprovalClock> clock = hub.loginClock();
    VerifyResult result = co_await attempt(input, detector, connectivity);
    if (result.outcome != CheckOutcome::loggedIn) {
        if (!co_await pauseWhileAlive(clock, caller == Caller::app ? appRetryPause : retryPause, weak)) {
            throw Error("Lirm is shutting down.");
        }
        result = co_await attempt(input, detector, connectivity);
        if (weak && result.outcome != CheckOutcome::loggedIn) {
            weak->log("WARN", "login check: " + ref + " " + std::string(toString(result.outcome)) +
                                  ", exit " + std::to_string(result.exitCode) + ": " +
                                  outputTail(result.output));
        }
    }
    if (!weak) {
        throw Error("Lirm is shutting down.");
    }

    AppModel& model = weak->model();
    // Read again: the account may have changed, or gone, while the checks ran.
    if (std::optional<Account> fresh = model.account(accountId)) {
        apply(*fresh, result);
        model.store().saveAccount(*fresh);
        model.reload();
        GitIdentityOperations::writeGitIdentitiesShowingErrors(*weak);
    }

    const bool found = result.outcome == CheckOutcome::loggedIn;
    weak->audit(AuditEntry{Hashing::uuid(),
                           std::chrono::system_clock::now(),
                           context.effectiveCaller(caller),
                           "account.verify",
                           manifest.check,
                           std::nullopt,
                           {ref},
                           {},
                           std::nullopt,
                           found ? "ok" : "error",
                           result.exitCode,
                           result.outcome == CheckOutcome::inconclusive
                               ? std::optional<std::string>(inconclusiveDetail)
                               : std::nullopt,
                           std::nullopt},
                context.agentName);
    co_return result;
}

} // namespace lirm::AccountVerification
