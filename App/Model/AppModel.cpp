#include "App/Model/AppModel.hpp"

#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace lirm {

namespace {

// The new value is kept even when it compares equal (Account equality ignores
// createdAt), but only a real change is announced.
template <class T, class Signal> void assign(AppModel* model, T& field, T value, Signal signal) {
    const bool changed = !(field == value);
    field = std::move(value);
    if (changed) {
        (model->*signal)();
    }
}

std::map<std::string, PlatformManifest> manifestsOf(const std::vector<Platform>& platforms) {
    std::map<std::string, PlatformManifest> byId;
    for (const Platform& platform : platforms) {
        byId.insert_or_assign(platform.id(), platform.manifest);
    }
    return byId;
}

bool isRun(const AuditEntry& entry) {
    return entry.action == "exec" || entry.action == "run";
}

// Whether the two entries say the same about which account ran when.
bool sameRun(const AuditEntry& one, const AuditEntry& other) {
    if (isRun(one) != isRun(other)) {
        return false;
    }
    return !isRun(one) || (one.time == other.time && one.accounts == other.accounts);
}

std::string_view lastPathComponent(std::string_view text) {
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos || text.size() == 1) {
        return text;
    }
    return text.substr(slash + 1);
}

} // namespace

AppModel::AppModel(std::shared_ptr<Store> store, std::shared_ptr<Vault> vault, QObject* parent)
    : QObject(parent), store_(std::move(store)), vault_(std::move(vault)),
      records_(std::make_shared<const InjectionRecords>(std::map<std::string, PlatformManifest>{},
                                                        std::vector<Account>{}, std::vector<Credential>{})) {}

void AppModel::setFolders(std::vector<std::string> folders) {
    assign(this, folders_, std::move(folders), &AppModel::foldersChanged);
}

void AppModel::setAudit(std::vector<AuditEntry> audit) {
    runsStale_ = true;
    assign(this, audit_, std::move(audit), &AppModel::auditChanged);
}

void AppModel::setSelection(std::optional<SidebarItem> selection) {
    assign(this, selection_, selection, &AppModel::selectionChanged);
}

void AppModel::setSelectedPlatform(std::optional<std::string> platform) {
    assign(this, selectedPlatform_, std::move(platform), &AppModel::selectedPlatformChanged);
}

void AppModel::setRoute(Route route) {
    assign(this, route_, std::move(route), &AppModel::routeChanged);
}

void AppModel::setShowPalette(bool show) {
    assign(this, showPalette_, show, &AppModel::showPaletteChanged);
}

void AppModel::setBanner(std::optional<std::string> banner) {
    // The hub tells of its fallback store only through this banner (AppServices::databaseBanner).
    if (banner && banner->starts_with("Could not open the database: ") &&
        banner->ends_with(". Using a temporary store.")) {
        storeIsTemporary_ = true;
    }
    assign(this, banner_, std::move(banner), &AppModel::bannerChanged);
}

void AppModel::setShowTerminals(bool show) {
    assign(this, showTerminals_, show, &AppModel::showTerminalsChanged);
}

QString AppModel::bannerText() const {
    return banner_ ? QString::fromStdString(*banner_) : QString();
}

void AppModel::reload() {
    // Made anew even when the records compare equal: equality overlooks some fields
    // (an account's createdAt), and the copy costs little next to the store's reads.
    auto renewRecords = [this] {
        records_ = std::make_shared<const InjectionRecords>(manifestsOf(platforms_), accounts_, credentials_);
    };
    try {
        assign(this, platforms_, store_->platforms(), &AppModel::platformsChanged);
        assign(this, accounts_, store_->accounts(), &AppModel::accountsChanged);
        assign(this, credentials_, store_->credentials(), &AppModel::credentialsChanged);
        renewRecords();
        assign(this, varsets_, store_->varsets(), &AppModel::varsetsChanged);
        assign(this, folders_, store_->folders(), &AppModel::foldersChanged);
        assign(this, globalBinding_, store_->globalBinding(), &AppModel::globalBindingChanged);
        runsStale_ = true;
        assign(this, audit_, store_->audit(static_cast<long long>(auditLimit)), &AppModel::auditChanged);
    } catch (const std::exception& error) {
        renewRecords();
        setBanner(std::string(error.what()));
        return;
    }
    if (!selectedPlatform_ || !platform(*selectedPlatform_)) {
        setSelectedPlatform(platforms_.empty() ? std::nullopt
                                               : std::optional<std::string>(platforms_.front().id()));
    }
}

void AppModel::noteAudit(const AuditEntry& entry) {
    const auto same = std::find_if(audit_.begin(), audit_.end(),
                                   [&](const AuditEntry& held) { return held.id == entry.id; });
    if (same != audit_.end()) {
        if (*same == entry) {
            return;
        }
        // An exit code arriving later changes nothing about the runs; anything else is
        // counted afresh on the next question.
        if (!sameRun(*same, entry)) {
            runsStale_ = true;
        }
        *same = entry;
    } else {
        // A run every few seconds while status is asked as often: the counts follow
        // the entries that come and go instead of a reading of the whole log each time.
        audit_.insert(audit_.begin(), entry);
        if (!runsStale_) {
            countRuns(entry);
        }
        if (audit_.size() > auditLimit) {
            if (!runsStale_) {
                std::for_each(audit_.begin() + auditLimit, audit_.end(),
                              [this](const AuditEntry& gone) { forgetRuns(gone); });
            }
            audit_.resize(auditLimit);
        }
    }
    emit auditChanged();
}

const AuditEntry* AppModel::auditEntry(std::string_view id) const {
    const auto found =
        std::find_if(audit_.begin(), audit_.end(), [&](const AuditEntry& held) { return held.id == id; });
    return found != audit_.end() ? &*found : nullptr;
}

std::optional<Date> AppModel::lastRun(std::string_view ref) const {
    if (runsStale_) {
        runs_.clear();
        // Oldest first, so that each newer run takes the account's first place.
        std::for_each(audit_.rbegin(), audit_.rend(), [this](const AuditEntry& entry) { countRuns(entry); });
        runsStale_ = false;
    }
    const auto found = runs_.find(ref);
    return found != runs_.end() ? std::optional<Date>(found->second.first) : std::nullopt;
}

// For an entry that just became the first shown one.
void AppModel::countRuns(const AuditEntry& entry) const {
    if (!isRun(entry)) {
        return;
    }
    for (const std::string& ref : entry.accounts) {
        Runs& runs = runs_[ref];
        runs.first = entry.time;
        ++runs.count;
    }
}

// For an entry that just stopped being the last shown one: another run of the account,
// if any, is ahead of it, and so is the account's first run.
void AppModel::forgetRuns(const AuditEntry& entry) const {
    if (!isRun(entry)) {
        return;
    }
    for (const std::string& ref : entry.accounts) {
        const auto runs = runs_.find(ref);
        if (runs != runs_.end() && --runs->second.count == 0) {
            runs_.erase(runs);
        }
    }
}

std::optional<Platform> AppModel::platform(std::string_view text) const {
    for (const Platform& platform : platforms_) {
        if (platform.id() == text) {
            return platform;
        }
    }
    const std::string slug = Slug::make(text);
    const std::string lowered = Unicode::lowercased(text);
    for (const Platform& platform : platforms_) {
        const auto& binaries = platform.manifest.binaries;
        if (platform.id() == slug || Unicode::lowercased(platform.displayName()) == lowered ||
            std::find(binaries.begin(), binaries.end(), text) != binaries.end()) {
            return platform;
        }
    }
    return std::nullopt;
}

std::vector<Account> AppModel::accounts(std::string_view platform) const {
    std::vector<Account> found;
    for (const Account& account : accounts_) {
        if (account.platform == platform) {
            found.push_back(account);
        }
    }
    return found;
}

std::vector<Credential> AppModel::credentials(const Account& account) const {
    std::vector<Credential> found;
    for (const Credential& credential : credentials_) {
        if (credential.accountId == account.id) {
            found.push_back(credential);
        }
    }
    return found;
}

std::optional<Account> AppModel::account(std::string_view id) const {
    for (const Account& account : accounts_) {
        if (account.id == id) {
            return account;
        }
    }
    return std::nullopt;
}

std::optional<PlatformManifest> AppModel::manifest(std::string_view forBinary) const {
    const std::string_view name = lastPathComponent(forBinary);
    for (const Platform& platform : platforms_) {
        const auto& binaries = platform.manifest.binaries;
        if (std::find(binaries.begin(), binaries.end(), name) != binaries.end()) {
            return platform.manifest;
        }
    }
    return std::nullopt;
}

} // namespace lirm
