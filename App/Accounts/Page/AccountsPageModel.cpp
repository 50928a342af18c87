/*
 * Feeds two keyed lists, sections and approvals, from the hub. setServices connects the model's
 * and the approval center's signals; each signal rebuilds the whole list it concerns and hands it
 * to KeyedListModel::update. Sections are the stored platforms merged with offered core tools in
 * sortedSections, a static function that works on its arguments alone. The user's answers go to
 * the approval center and edit no row themselves; the rows are rebuilt when pendingChanged
 * arrives.
 */
#include "App/Accounts/Page/AccountsPageModel.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <algorithm>
#include <utility>

namespace lirm {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// An id's place in coreTools, or the array's size when it is not there: "github" gives 1, "neon"
// gives 4. Tools outside the core therefore tie behind it and fall through to the next sort rule.
std::size_t coreRank(const std::string& id) {
    const auto& core = AccountsPageModel::coreTools;
    const auto found = std::find(core.begin(), core.end(), id);
    return static_cast<std::size_t>(found - core.begin());
}

} // namespace

// Both lists are created once and parented to this object, so the CONSTANT properties keep their
// pointers and Qt deletes the lists. Rows must give their values in the role order named here.
AccountsPageModel::AccountsPageModel(QObject* parent)
    : QObject(parent), sections_(new KeyedListModel({"platformId", "added"}, this)),
      approvals_(new KeyedListModel({"requestId", "title", "line"}, this)) {}

AccountsPageModel::~AccountsPageModel() = default;

void AccountsPageModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Without this the old hub's signals would go on rebuilding a page that now shows another hub.
    if (services_) {
        services_->model().disconnect(this);
        services_->approvals().disconnect(this);
    }
    services_ = services;
    if (services_) {
        // Must be loaded before the refresh below, which passes builtin_ to sortedSections.
        builtin_ = ManifestCatalog::builtin();
        AppModel& model = services_->model();
        connect(&model, &AppModel::platformsChanged, this, &AccountsPageModel::refreshSections);
        connect(&model, &AppModel::accountsChanged, this, &AccountsPageModel::refreshSections);
        connect(&services_->approvals(), &ApprovalCenter::pendingChanged, this,
                &AccountsPageModel::refreshApprovals);
    }
    refreshSections();
    refreshApprovals();
    emit servicesChanged();
}

// Merges first, then sorts by accounts, core rank and display name. With neon (one account), aws
// and github stored, and the other core tools in the catalog, the result is neon, claude, github,
// vercel, cloudflare, aws.
std::vector<AccountsPageModel::Section>
AccountsPageModel::sortedSections(const std::vector<Platform>& platforms,
                                  const std::function<bool(const std::string&)>& hasAccounts,
                                  const std::vector<PlatformManifest>& builtin) {
    std::vector<Section> sections;
    for (const Platform& platform : platforms) {
        sections.push_back({platform.manifest, true});
    }
    for (const std::string_view id : coreTools) {
        const bool listed = std::any_of(sections.begin(), sections.end(),
                                        [&](const Section& section) { return section.manifest.name == id; });
        if (listed) {
            continue;
        }
        const auto offered = std::find_if(builtin.begin(), builtin.end(),
                                          [&](const PlatformManifest& manifest) { return manifest.name == id; });
        if (offered != builtin.end()) {
            sections.push_back({*offered, false});
        }
    }
    // Asked once per section before the sort, so the comparator works on fixed answers and stays
    // consistent.
    std::vector<bool> has;
    for (const Section& section : sections) {
        has.push_back(hasAccounts(section.manifest.name));
    }
    std::vector<std::size_t> order(sections.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    // Stable: two tools the rules do not order keep their places.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (has[a] != has[b]) {
            // The cast turns vector<bool>'s proxy into a plain bool; the lambda's return
            // statements must all deduce the same type.
            return static_cast<bool>(has[a]);
        }
        const std::size_t rankA = coreRank(sections[a].manifest.name);
        const std::size_t rankB = coreRank(sections[b].manifest.name);
        if (rankA != rankB) {
            return rankA < rankB;
        }
        // A byte-wise comparison, so upper-case letters sort before lower-case ones.
        return sections[a].manifest.displayName < sections[b].manifest.displayName;
    });
    std::vector<Section> sorted;
    for (const std::size_t index : order) {
        // Each index occurs once in order, so no section is moved from twice.
        sorted.push_back(std::move(sections[index]));
    }
    return sorted;
}

void AccountsPageModel::refreshSections() {
    // Taken before update(), because empty() reads the live row count; the signal goes out only
    // when the page passes between no rows and some.
    const bool wasEmpty = empty();
    std::vector<KeyedListModel::Row> rows;
    if (services_) {
        const AppModel& model = services_->model();
        const auto hasAccounts = [&](const std::string& id) { return !model.accounts(id).empty(); };
        for (const Section& section : sortedSections(model.platforms(), hasAccounts, builtin_)) {
            rows.push_back({qt(section.manifest.name), section.added});
        }
    }
    sections_->update(std::move(rows));
    if (wasEmpty != empty()) {
        emit emptyChanged();
    }
}

void AccountsPageModel::refreshApprovals() {
    std::vector<KeyedListModel::Row> rows;
    if (services_) {
        for (const ApprovalRequest& request : services_->approvals().pending()) {
            rows.push_back({qt(request.id), qt(request.title), qt(request.command.value_or(request.reason))});
        }
    }
    approvals_->update(std::move(rows));
}

void AccountsPageModel::addAccount(const QString& platform, bool token) {
    emit addAccountRequested(platform, token);
}

void AccountsPageModel::approve(const QString& requestId) {
    if (services_) {
        runApproval(requestId.toStdString());
    }
}

// Takes the id by value, since the coroutine can outlive the caller's string. It starts running at
// once, so the check in approve() still holds when hub is first used.
QCoro::Task<void> AccountsPageModel::runApproval(std::string requestId) {
    QPointer<AppServices> hub = services_;
    const auto& pending = hub->approvals().pending();
    const auto found = std::find_if(pending.begin(), pending.end(),
                                    [&](const ApprovalRequest& request) { return request.id == requestId; });
    // The request may have been settled since its row was drawn; then there is nothing to approve.
    if (found == pending.end()) {
        co_return;
    }
    // A refused owner check leaves the request waiting, and so its row here.
    ApprovalRequest request = *found;
    // Passes on a copy, so the suspended call does not depend on an element of the pending list.
    // Nothing after it touches this object, so the page may be gone by then.
    co_await hub->approvals().approve(std::move(request));
}

void AccountsPageModel::deny(const QString& requestId) {
    if (services_) {
        services_->approvals().resolve(requestId.toStdString(), false);
    }
}

} // namespace lirm
