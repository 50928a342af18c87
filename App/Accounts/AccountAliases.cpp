#include "App/Accounts/AccountAliases.hpp"

#include "App/Agents/AgentHub.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <QPointer>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace lirm::AccountAliases {

namespace {

using Words = std::set<std::string, std::less<>>;

// The candidates that pass the rules needing neither the model nor the PATH.
std::vector<std::string> shapedCandidates(const PlatformManifest& manifest, std::string_view accountName) {
    std::vector<std::string> kept;
    for (std::string& word : AccountNaming::aliasCandidates(manifest, accountName)) {
        if (ShimManager::isValidName(word) && !reservedNames().contains(word) &&
            !AccountNaming::shellWords().contains(word)) {
            kept.push_back(std::move(word));
        }
    }
    return kept;
}

// Every account's alias lower-cased, and every platform's binary as written.
Words takenNames(const AppModel& model) {
    Words taken;
    for (const Account& account : model.accounts()) {
        if (account.alias && !account.alias->empty()) {
            taken.insert(Unicode::lowercased(*account.alias));
        }
    }
    for (const Platform& platform : model.platforms()) {
        taken.insert(platform.manifest.binaries.begin(), platform.manifest.binaries.end());
    }
    return taken;
}

// Which of the words name a command on the user's login-shell PATH (the shim folder is
// not searched). The first look-up starts the login shell; all of it stays off the
// main thread. None when the work could not run: then no word counts as free.
QCoro::Task<std::optional<Words>> onUserPATH(std::vector<std::string> words) {
    auto probe = [words = std::move(words)] {
        Words found;
        const std::string path = LoginShell::userPATH(false);
        for (const std::string& word : words) {
            if (LoginShell::which(word, path)) {
                found.insert(word);
            }
        }
        return found;
    };
    try {
        co_return co_await runBlocking(std::move(probe));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

std::optional<std::string> firstFree(const std::vector<std::string>& words, const Words& taken,
                                     const Words& onPATH, const Words& probed) {
    for (const std::string& word : words) {
        if (probed.contains(word) && !taken.contains(word) && !onPATH.contains(word)) {
            return word;
        }
    }
    return std::nullopt;
}

std::string helperPath() {
    return LirmPaths::bundledHelper().string();
}

bool shimFolderExists() {
    try {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(LirmPaths::shimDirectory(), ignored));
    } catch (const std::exception&) {
        return false;
    }
}

QCoro::Task<void> resync(QPointer<AppServices> hub) {
    if (!hub->shims().status().installed && !shimFolderExists()) {
        co_return;
    }
    try {
        co_await syncShims(*hub);
    } catch (const std::exception& error) {
        if (hub) {
            hub->log("WARN", std::string("shims: ") + error.what());
        }
    }
}

} // namespace

const std::set<std::string, std::less<>>& reservedNames() {
    return AccountNaming::reservedNames();
}

bool hidesCommand(std::string_view alias, const std::string& path) {
    return AccountNaming::shellWords().contains(alias) || LoginShell::which(std::string(alias), path);
}

std::string knownUserPATH() {
    return LoginShell::cachedUserPATH().value_or(std::string(LoginShell::fallbackPATH));
}

QCoro::Task<void> learnUserPATH() {
    if (LoginShell::cachedUserPATH()) {
        co_return;
    }
    try {
        co_await runBlocking([] { return LoginShell::userPATH(false); });
    } catch (const std::exception&) {
    }
}

QCoro::Task<std::optional<std::string>> suggestAlias(AppServices& hub, Platform platform,
                                                     std::string accountName) {
    const QPointer<AppServices> guard(&hub);
    const std::vector<std::string> words = shapedCandidates(platform.manifest, accountName);
    if (words.empty()) {
        co_return std::nullopt;
    }
    const auto onPATH = co_await onUserPATH(words);
    if (!guard || !onPATH) {
        co_return std::nullopt;
    }
    // Taken names are read after the wait: an alias given meanwhile counts.
    const Words probed(words.begin(), words.end());
    co_return firstFree(words, takenNames(hub.model()), *onPATH, probed);
}

QCoro::Task<void> ensureAliases(AppServices& hub, std::string platformId) {
    const QPointer<AppServices> guard(&hub);
    const auto needsAlias = [](const Account& account) { return !account.alias || account.alias->empty(); };
    auto platform = hub.model().platform(platformId);
    if (!platform) {
        co_return;
    }

    std::vector<std::string> asked;
    for (const Account& account : hub.model().accounts(platform->id())) {
        if (needsAlias(account)) {
            const auto words = shapedCandidates(platform->manifest, account.name);
            asked.insert(asked.end(), words.begin(), words.end());
        }
    }
    if (!asked.empty()) {
        const Words probed(asked.begin(), asked.end());
        const auto onPATH = co_await onUserPATH(std::move(asked));
        if (!guard) {
            co_return;
        }
        // The model may have changed while the PATH was read: the accounts are taken
        // afresh, and one that came meanwhile waits for the next pass (its words were
        // not looked up).
        AppModel& model = hub.model();
        platform = model.platform(platformId);
        if (!platform) {
            co_return;
        }
        bool gave = false;
        if (onPATH) {
            Words taken = takenNames(model);
            for (Account account : model.accounts(platform->id())) {
                if (!needsAlias(account)) {
                    continue;
                }
                const auto alias =
                    firstFree(shapedCandidates(platform->manifest, account.name), taken, *onPATH, probed);
                if (!alias) {
                    continue;
                }
                account.alias = *alias;
                try {
                    model.store().saveAccount(account);
                    // The next account of this pass must not get the same alias.
                    taken.insert(*alias);
                    gave = true;
                } catch (const std::exception&) {
                }
            }
        }
        if (gave) {
            model.reload();
        }
    }

    co_await autoEnableShortcuts(hub);
    if (!guard) {
        co_return;
    }
    if (hub.shims().status().installed) {
        try {
            co_await syncShims(hub);
        } catch (const std::exception& error) {
            if (guard) {
                hub.log("WARN", std::string("shims: ") + error.what());
            }
        }
    }
}

QCoro::Task<void> autoEnableShortcuts(AppServices& hub) {
    const QPointer<AppServices> guard(&hub);
    try {
        if (hub.defaults().getBool(autoEnabledSetting, false) || hub.model().accounts().empty()) {
            co_return;
        }
        hub.defaults().setBool(autoEnabledSetting, true);
    } catch (const std::exception&) {
        // Without the record the shortcuts would be switched on again and again.
        co_return;
    }
    if (hub.shims().status().installed) {
        co_return;
    }
    try {
        co_await installShims(hub, Caller::user);
    } catch (const std::exception& error) {
        if (guard) {
            hub.log("WARN", std::string("shims: ") + error.what());
        }
    }
}

QCoro::Task<void> installShims(AppServices& hub, Caller caller, RequestContext context) {
    const QPointer<AppServices> guard(&hub);
    co_await hub.shims().install(helperPath(), hub.model().platforms(), hub.model().accounts());
    if (!guard) {
        co_return;
    }
    AuditEntry entry{Hashing::uuid(),
                     std::chrono::system_clock::now(),
                     context.effectiveCaller(caller),
                     "shims.install",
                     std::nullopt,
                     std::nullopt,
                     {},
                     {},
                     std::nullopt,
                     "ok",
                     std::nullopt,
                     LirmPaths::tilde(LirmPaths::shimDirectory().string()),
                     std::nullopt};
    hub.audit(std::move(entry), context.agentName);
}

QCoro::Task<void> syncShims(AppServices& hub) {
    co_await hub.shims().sync(helperPath(), hub.model().platforms(), hub.model().accounts());
}

void syncShimsIfInstalled(AppServices& hub) {
    // Runs on by itself; it has asked the shim manager for its turn before this returns.
    resync(QPointer<AppServices>(&hub));
    // The agents' entries name the helper and the shim folder too.
    hub.agentHub().sync(hub);
}

} // namespace lirm::AccountAliases
