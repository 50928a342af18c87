/*
 * Carries one import through from plan to audit entry, and repairs a plan after a failure. run()
 * applies the plan in the background, then returns to the hub to reload the model, verify the
 * created accounts, synchronise the shims and record the result. The hub may be destroyed during
 * an await, so it is checked again after each one. rebuiltPlan() is a pure function that compares
 * plans and account lists from before and after a failed run.
 */
#include "App/EnvScan/EnvImportFlow.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/EnvScan/EnvScanText.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "LirmCore/Env/EnvImporter.hpp"
#include "LirmCore/Models/AccountLookup.hpp"
#include "LirmCore/Support/Hashing.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <set>

namespace lirm::EnvImportFlow {

namespace {

void record(AppServices& hub, const std::string& folder, const std::string& decision, std::string detail) {
    AuditEntry entry;
    entry.id = Hashing::uuid();
    entry.time = std::chrono::system_clock::now();
    entry.caller = Caller::user;
    entry.action = "env.import";
    entry.cwd = folder;
    entry.decision = decision;
    entry.detail = std::move(detail);
    hub.audit(std::move(entry));
}

} // namespace

QCoro::Task<Outcome> run(AppServices& hub, EnvImportPlan plan, std::string folder) {
    const QPointer<AppServices> alive(&hub);
    // Copied out of the model here, so the background work never reads the model itself.
    std::vector<PlatformManifest> manifests;
    for (const Platform& platform : hub.model().platforms()) {
        manifests.push_back(platform.manifest);
    }
    Outcome outcome;
    try {
        EnvImportReport report = co_await runBlocking(
            [](const std::shared_ptr<Store>& store, const std::shared_ptr<Vault>& vault,
               const std::vector<PlatformManifest>& known, const EnvImportPlan& chosen) {
                EnvImporter importer(*store, *vault, known);
                return importer.apply(chosen);
            },
            hub.model().sharedStore(), hub.model().sharedVault(), std::move(manifests), plan);
        outcome.report = std::move(report);
    } catch (const std::exception& failure) {
        outcome.error = failure.what();
        // A failure must carry a text: callers and the checks below tell success from failure by
        // `report` and `error`.
        if (outcome.error.empty()) {
            outcome.error = "The import failed.";
        }
    }
    if (!alive) {
        if (outcome.error.empty()) {
            outcome.error = "Lirm is shutting down.";
        }
        // With the hub gone nothing can be reloaded or recorded, so even an import that succeeded
        // is returned without its report.
        outcome.report.reset();
        co_return outcome;
    }

    // Needed on both paths, and before the lookups below, which search the reloaded accounts for
    // those the importer just created.
    hub.model().reload();
    if (!outcome.report) {
        record(hub, folder, "error", outcome.error);
        co_return outcome;
    }
    // Refers into this coroutine's own `outcome`, so it stays valid across the awaits in the loop.
    const EnvImportReport& report = *outcome.report;
    for (const std::string& created : report.createdAccounts) {
        const auto account = AccountLookup::find(created, hub.model().accounts());
        if (!account) {
            continue;
        }
        try {
            const std::string id = account->id;
            co_await AccountVerification::verify(hub, id, Caller::user);
        } catch (const std::exception&) {
            // A first check that fails leaves the account unverified; the import stands.
        }
        // The report is kept here, but the summary stays empty and no entry is written.
        if (!alive) {
            co_return outcome;
        }
    }
    AccountAliases::syncShimsIfInstalled(hub);
    record(hub, folder, "ok", std::to_string(EnvScanText::distinctCount(report.imported)) + " imported");
    outcome.summary = EnvScanText::summary(report);
    co_return outcome;
}

EnvImportPlan rebuiltPlan(const EnvImportPlan& edited, const EnvImportPlan& oldDefault,
                          const EnvImportPlan& newDefault, const std::vector<Account>& before,
                          const std::vector<Account>& after) {
    EnvImportPlan plan = edited;
    // Items are matched by position, so the three plans must list the same entries in the same
    // order. An item equal to its old default counts as untouched; one beyond the end of either
    // default stays as edited.
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (i < oldDefault.items.size() && i < newDefault.items.size() &&
            plan.items[i] == oldDefault.items[i]) {
            plan.items[i] = newDefault.items[i];
        }
    }
    std::set<std::string> known;
    for (const Account& account : before) {
        known.insert(account.id);
    }
    for (ImportItem& item : plan.items) {
        // Only these two actions are retargeted; an item set to another action keeps its account
        // text, even "acme/new".
        if (!item.account ||
            (item.action != ImportAction::credential && item.action != ImportAction::field)) {
            continue;
        }
        const std::string& reference = *item.account;
        const std::size_t slash = reference.find('/');
        if (slash == std::string::npos || reference.substr(slash + 1) != "new") {
            continue;
        }
        const std::string platform = reference.substr(0, slash);
        // Looks for an account the failed run left behind. For "acme/new", an "acme" account named
        // "main" whose id is not in `before` turns the item into "acme/main". The first match
        // serves every such item of the platform; without a match the item still asks for a new
        // account.
        const auto left = std::find_if(after.begin(), after.end(), [&](const Account& account) {
            return account.platform == platform && known.count(account.id) == 0;
        });
        if (left != after.end()) {
            item.account = platform + "/" + left->name;
        }
    }
    return plan;
}

} // namespace lirm::EnvImportFlow
