/*
 * Mirrors the terminal manager's tab list as rows of a Qt list model and passes the dock's actions
 * back to the manager. Actions do not edit the rows: the manager's tabsChanged and selectedChanged
 * signals bring the result back through syncRows() and selectionChanged(). Title and running
 * changes arrive from each tab through watch(). The selected tab and canCloseFinished_ are cached,
 * so their signals are sent only when the value differs.
 */
#include "App/Terminal/TerminalDockModel.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppModel.hpp"

#include <algorithm>

namespace lirm {

TerminalDockModel::TerminalDockModel(QObject* parent) : QAbstractListModel(parent) {}

TerminalDockModel::~TerminalDockModel() = default;

// Null without a hub, and also once the hub is destroyed, because services_ is a QPointer.
TerminalManager* TerminalDockModel::manager() const {
    return services_ ? &services_->terminals() : nullptr;
}

void TerminalDockModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    disconnect(tabsConnection_);
    disconnect(selectionConnection_);
    // Without this, the old hub's tabs would go on calling tabChanged(), and one shown again later
    // would be connected twice.
    for (const QPointer<TerminalTab>& tab : rows_) {
        if (tab) {
            tab->disconnect(this);
        }
    }
    beginResetModel();
    rows_.clear();
    services_ = services;
    if (TerminalManager* terminals = manager()) {
        for (TerminalTab* tab : terminals->tabs()) {
            rows_.emplace_back(tab);
            watch(tab);
        }
        tabsConnection_ =
            connect(terminals, &TerminalManager::tabsChanged, this, &TerminalDockModel::syncRows);
        selectionConnection_ =
            connect(terminals, &TerminalManager::selectedChanged, this, &TerminalDockModel::selectionChanged);
    }
    endResetModel();
    emit servicesChanged();
    emit countChanged();
    emit autoCloseChanged();
    selectionChanged();
    updateCanCloseFinished();
}

// Call this once for a tab put into rows_, since a second call would double its signals. The
// lambdas keep the tab, not its row, as rows shift when others close.
void TerminalDockModel::watch(TerminalTab* tab) {
    connect(tab, &TerminalTab::titleChanged, this, [this, tab] { tabChanged(tab, {TitleRole}); });
    connect(tab, &TerminalTab::runningChanged, this, [this, tab] {
        tabChanged(tab, {RunningRole});
        updateCanCloseFinished();
    });
}

// The manager only appends and removes tabs: removed rows go first, then what is new is
// inserted where the manager has it. Anything else (a reorder) resets the rows.
void TerminalDockModel::syncRows() {
    TerminalManager* terminals = manager();
    const std::vector<TerminalTab*> now = terminals ? terminals->tabs() : std::vector<TerminalTab*>{};
    const int before = count();
    // Runs from the end, so that an erased row does not shift those still to be checked. An empty
    // pointer means a tab that is already destroyed.
    for (int row = count() - 1; row >= 0; --row) {
        TerminalTab* tab = rows_[static_cast<std::size_t>(row)];
        if (tab == nullptr || std::find(now.begin(), now.end(), tab) == now.end()) {
            beginRemoveRows(QModelIndex(), row, row);
            if (tab != nullptr) {
                tab->disconnect(this);
            }
            rows_.erase(rows_.begin() + row);
            endRemoveRows();
        }
    }
    // Example: rows A, B, C against the manager's A, C, D. B was removed above, A and C match, and
    // D is inserted at row 2.
    for (std::size_t index = 0; index < now.size(); ++index) {
        if (index < rows_.size() && rows_[index] == now[index]) {
            continue;
        }
        const bool known = std::any_of(rows_.begin(), rows_.end(),
                                       [&](const QPointer<TerminalTab>& row) { return row == now[index]; });
        // A tab that already has a row elsewhere means a changed order, as with rows A, B against
        // B, A. The comparison below then fails and the model is reset.
        if (known) {
            break;
        }
        const int row = static_cast<int>(index);
        beginInsertRows(QModelIndex(), row, row);
        rows_.emplace(rows_.begin() + row, now[index]);
        watch(now[index]);
        endInsertRows();
    }
    const bool same = rows_.size() == now.size() && std::equal(now.begin(), now.end(), rows_.begin());
    if (!same) {
        beginResetModel();
        // The connections go before watch() runs again, or tabs that stay would be connected
        // twice.
        for (const QPointer<TerminalTab>& tab : rows_) {
            if (tab) {
                tab->disconnect(this);
            }
        }
        rows_.assign(now.begin(), now.end());
        for (TerminalTab* tab : now) {
            watch(tab);
        }
        endResetModel();
    }
    // One tab closed and another opened within the same update leave the count equal, so nothing
    // is emitted.
    if (count() != before) {
        emit countChanged();
    }
    selectionChanged();
    updateCanCloseFinished();
}

void TerminalDockModel::tabChanged(TerminalTab* tab, const QList<int>& roles) {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] == tab) {
            const QModelIndex at = index(static_cast<int>(row));
            emit dataChanged(at, at, roles);
        }
    }
}

void TerminalDockModel::selectionChanged() {
    TerminalTab* now = manager() ? manager()->selected() : nullptr;
    if (now == selected_) {
        return;
    }
    const TerminalTab* previous = selected_;
    // Set before the signals, because data() answers SelectedRole from it. Both the old and the
    // new row are announced, so one chip loses the mark as the other gains it.
    selected_ = now;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row] == previous || rows_[row] == now) {
            const QModelIndex at = index(static_cast<int>(row));
            emit dataChanged(at, at, {SelectedRole});
        }
    }
    emit selectedTabChanged();
}

void TerminalDockModel::updateCanCloseFinished() {
    const bool can = std::any_of(rows_.begin(), rows_.end(),
                                 [](const QPointer<TerminalTab>& tab) { return tab && !tab->running(); });
    if (can != canCloseFinished_) {
        canCloseFinished_ = can;
        emit canCloseFinishedChanged();
    }
}

int TerminalDockModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant TerminalDockModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    TerminalTab* tab = rows_[static_cast<std::size_t>(index.row())];
    // A destroyed tab can leave an empty pointer here until syncRows() removes the row.
    if (tab == nullptr) {
        return {};
    }
    switch (role) {
    case TabRole:
        return QVariant::fromValue(tab);
    case IdRole:
        return tab->id().toString(QUuid::WithoutBraces);
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(tab->title());
    case RunningRole:
        return tab->running();
    case SelectedRole:
        return tab == selected_;
    default:
        return {};
    }
}

QHash<int, QByteArray> TerminalDockModel::roleNames() const {
    return {{TabRole, "tab"},
            {IdRole, "tabId"},
            {TitleRole, "title"},
            {RunningRole, "running"},
            {SelectedRole, "selected"}};
}

TerminalTab* TerminalDockModel::selectedTab() const {
    return selected_;
}

bool TerminalDockModel::canCloseFinished() const {
    return canCloseFinished_;
}

bool TerminalDockModel::autoClose() const {
    return manager() ? manager()->autoClose() : true;
}

void TerminalDockModel::setAutoClose(bool on) {
    if (!services_) {
        return;
    }
    // The value is read through the manager before and after the write, so the signal is sent only
    // when what autoClose() returns has changed.
    const bool before = autoClose();
    services_->defaults().setBool("terminals.autoClose", on);
    if (autoClose() != before) {
        emit autoCloseChanged();
    }
}

// selected_ is left alone here; it follows when the manager emits selectedChanged.
void TerminalDockModel::select(TerminalTab* tab) {
    if (tab != nullptr && manager() != nullptr) {
        manager()->setSelectedID(tab->id());
    }
}

void TerminalDockModel::close(TerminalTab* tab) {
    TerminalManager* terminals = manager();
    if (tab == nullptr || terminals == nullptr) {
        return;
    }
    terminals->close(tab);
    if (terminals->tabs().empty()) {
        services_->model().setShowTerminals(false);
    }
}

void TerminalDockModel::closeFinished() {
    TerminalManager* terminals = manager();
    if (terminals == nullptr) {
        return;
    }
    // Closing changes the manager's list: work on the list as it was at the press.
    const std::vector<TerminalTab*> tabs = terminals->tabs();
    for (TerminalTab* tab : tabs) {
        if (!tab->running()) {
            terminals->close(tab);
        }
    }
}

void TerminalDockModel::hide() {
    if (services_) {
        services_->model().setShowTerminals(false);
    }
}

// The translation counts from the start of the drag, so the starting height is kept and later
// values of `current`, which may already include the movement, are ignored. From 300, a
// translation of -50 gives 350, while 200 gives 100, which is raised to 140.
double TerminalDockModel::dragTo(double current, double translation) {
    if (!dragStart_) {
        dragStart_ = current;
    }
    return std::clamp(*dragStart_ - translation, minimumHeight, maximumHeight);
}

// Without this call the next drag would still be measured from the old starting height.
void TerminalDockModel::endDrag() {
    dragStart_.reset();
}

} // namespace lirm
