/*
 * Gathers the sidebar's values from several parts of the hub and publishes them to the view.
 * Signals from the model, approvals, prompts, terminals and tools lead to refresh(), which
 * recomputes the cached values together and emits one changed(). Folder rows live in their own
 * list and are rebuilt by refreshFolders(), only when the folders or the hub change. A one-shot
 * timer covers what no signal reports, the passing of time in a timed auto-approve. User actions
 * go to the hub, and their effects come back through the same signals.
 */
#include "App/Shell/Window/SidebarModel.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/FolderChooser.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/WindowActions.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QWidget>
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>

namespace lirm {

namespace {

// Pages without a row of their own light up a related one: home and platform count as accounts,
// while agent, scan and the variable set pages count as settings. A folder must be "global" or in
// the list, so a route to an unlisted path gives an empty string.
QString selectedRowFor(const Route& route, const std::vector<std::string>& folders) {
    switch (route.kind()) {
    case Route::Case::accounts:
    case Route::Case::home:
    case Route::Case::platform:
        return QStringLiteral("accounts");
    case Route::Case::folder:
        if (route.payload() == "global" ||
            std::find(folders.begin(), folders.end(), route.payload()) != folders.end()) {
            return QStringLiteral("folder:") + QString::fromStdString(route.payload());
        }
        return {};
    case Route::Case::tools:
        return QStringLiteral("tools");
    case Route::Case::activity:
        return QStringLiteral("activity");
    case Route::Case::settings:
    case Route::Case::agent:
    case Route::Case::scan:
    case Route::Case::varsets:
    case Route::Case::varset:
        return QStringLiteral("settings");
    }
    return {};
}

} // namespace

SidebarModel::SidebarModel(QObject* parent)
    : QObject(parent), folders_(new KeyedListModel({"path", "name", "tooltip"}, this)) {}

// Defined here because the header only forward-declares ApprovalTimer, and unique_ptr needs the
// complete type to delete it.
SidebarModel::~SidebarModel() = default;

void SidebarModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Each object connected below must be disconnected here, or the old hub would keep refreshing
    // this one. A new connect to another part of the hub needs its counterpart in this list.
    if (services_) {
        services_->disconnect(this);
        services_->model().disconnect(this);
        services_->approvals().disconnect(this);
        services_->prompts().disconnect(this);
        services_->terminals().disconnect(this);
        services_->toolCenter().disconnect(this);
    }
    noticeTimer_.reset();
    services_ = services;
    if (services_) {
        // The timer belongs to the hub's clock: it goes with the hub.
        connect(services_, &QObject::destroyed, this, [this] { noticeTimer_.reset(); });
        AppModel& model = services_->model();
        for (auto change :
             {&AppModel::accountsChanged, &AppModel::routeChanged, &AppModel::showTerminalsChanged}) {
            connect(&model, change, this, &SidebarModel::refresh);
        }
        // The rows are updated before changed() goes out, so a newly selected folder row already
        // exists when the view reads selectedRow.
        connect(&model, &AppModel::foldersChanged, this, [this] {
            refreshFolders();
            refresh();
        });
        connect(services_, &AppServices::serverStateChanged, this, &SidebarModel::refresh);
        connect(&services_->approvals(), &ApprovalCenter::pendingChanged, this, &SidebarModel::refresh);
        connect(&services_->approvals(), &ApprovalCenter::autoApproveChanged, this, [this] {
            refresh();
            scheduleNoticeRefresh();
        });
        connect(&services_->prompts(), &SecretPromptCenter::pendingChanged, this, &SidebarModel::refresh);
        connect(&services_->terminals(), &TerminalManager::tabsChanged, this, &SidebarModel::refresh);
        connect(&services_->toolCenter(), &ToolCenter::updatesChanged, this, &SidebarModel::refresh);
    }
    refreshFolders();
    refresh();
    scheduleNoticeRefresh();
    emit servicesChanged();
}

void SidebarModel::refreshFolders() {
    std::vector<KeyedListModel::Row> rows;
    if (services_) {
        for (const std::string& path : services_->model().folders()) {
            const std::string name = std::filesystem::path(path).filename().string();
            rows.push_back({QString::fromStdString(path), QString::fromStdString(name.empty() ? path : name),
                            QString::fromStdString(LirmPaths::tilde(path))});
        }
    }
    folders_->update(std::move(rows));
}

void SidebarModel::refresh() {
    if (!services_) {
        return;
    }
    const AppServices& hub = *services_;
    const AppModel& model = hub.model();
    const auto& accounts = model.accounts();
    // No accounts gives an empty text, but accounts that are all disabled give "0"; three accounts
    // with one disabled give "2".
    accountsTrailing_ = accounts.empty()
                            ? QString()
                            : QString::number(std::count_if(accounts.begin(), accounts.end(),
                                                            [](const Account& a) { return a.enabled; }));
    // Approvals and secret prompts share one badge: 2 approvals and 1 prompt show 3.
    accountsBadge_ = static_cast<int>(hub.approvals().pending().size() + hub.prompts().pending().size());
    const std::size_t updates = hub.toolCenter().updates().size();
    toolsTrailing_ = updates > 0 ? QString::number(updates) : QString();
    toolsTooltip_ = updates > 0 ? QString::number(updates) + QStringLiteral(" updates available")
                                : QStringLiteral("Get and update CLIs");
    autoApproveShown_ = hub.approvals().autoIsActive();
    autoApproveText_ = autoApproveShown_ ? QStringLiteral("Auto-approve ") +
                                               QString::fromStdString(hub.approvals().autoText())
                                         : QString();
    serverRunning_ = hub.server() != nullptr;
    serverStatus_ = QString::fromStdString(hub.serverState());
    hasTerminalTabs_ = !hub.terminals().tabs().empty();
    showTerminals_ = model.showTerminals();
    selectedRow_ = selectedRowFor(model.route(), model.folders());
    emit changed();
}

void SidebarModel::scheduleNoticeRefresh() {
    noticeTimer_.reset();
    if (!services_) {
        return;
    }
    ApprovalCenter& approvals = services_->approvals();
    const AutoApprove& mode = approvals.autoApprove();
    // Only a running `until` mode has a text that changes with time, so in other cases no timer is
    // set and the chain of refreshes ends here.
    if (mode.kind != AutoApprove::Kind::until || !mode.isActive(approvals.clock().now())) {
        return;
    }
    // The text counts whole minutes left, rounded up: it changes each time the time
    // left crosses a minute, and the notice goes when it reaches zero.
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(mode.end - approvals.clock().now());
    // The remainder is the time to the next whole minute. With 150 s left the delay is 30 s; at
    // exactly 120 s the remainder is 0, so a full minute is used instead of a zero delay.
    auto delay = left % minutes(1);
    if (delay <= milliseconds(0)) {
        delay = minutes(1);
    }
    // The cap by `left` matters at the very end: under a millisecond truncates to 0, which the
    // step above turns into a minute, and the cap brings it back to 0. Each firing sets the next
    // timer from the clock, so delays do not add up to a drift.
    noticeTimer_ = approvals.clock().after(std::min(delay, left), [this] {
        refresh();
        scheduleNoticeRefresh();
    });
}

void SidebarModel::open(const QString& row) {
    if (!services_) {
        return;
    }
    AppModel& model = services_->model();
    // The prefix is 7 characters long, so "folder:/srv/app" opens "/srv/app", and later colons in
    // a path survive. Other rows are looked up by name, and an unknown name leaves the route
    // alone.
    if (row.startsWith(QStringLiteral("folder:"))) {
        model.setRoute(Route::folder(row.mid(7).toStdString()));
    } else if (const auto route = WindowActions::routeFrom(row, {})) {
        model.setRoute(*route);
    }
}

void SidebarModel::openPalette() {
    if (services_) {
        services_->model().setShowPalette(true);
    }
}

void SidebarModel::stopAutoApprove() {
    if (services_) {
        // The notice is not touched here; the autoApproveChanged handler redraws it and drops the
        // timer.
        services_->approvals().setAutoApprove(AutoApprove::off());
    }
}

void SidebarModel::toggleTerminals() {
    if (services_) {
        WindowActions::toggleTerminals(*services_);
    }
}

void SidebarModel::addFolder(const QString& path) {
    if (!services_ || path.isEmpty()) {
        return;
    }
    AppModel& model = services_->model();
    const std::string folder = path.toStdString();
    try {
        // The store reports failure by throwing, and the return below then skips both the reload
        // and the route change.
        model.store().addFolder(folder);
    } catch (const std::exception& failure) {
        services_->reportFailure(failure.what());
        return;
    }
    // Reload first: selectedRowFor() selects only listed folders, so the model has to know the new
    // one before the route points to it.
    model.reload();
    model.setRoute(Route::folder(folder));
}

void SidebarModel::chooseFolder() {
    FolderChooser::open(this, {QStringLiteral("Add a project folder"), QStringLiteral("Add project"), {}},
                        [this](const QString& path) { addFolder(path); });
}

} // namespace lirm
