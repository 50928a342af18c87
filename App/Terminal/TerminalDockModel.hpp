#pragma once
// The terminal dock's view model: one row per tab of the hub's TerminalManager (a chip:
// the tab, its id, title, running state and whether it is the selected one), the selected
// tab, what the dock's buttons do (select, close, "Close finished", hide, "Auto-close")
// and the height of a drag on the dock's handle.
//
// Rows follow the manager in place: a tab opened is a row inserted, a tab closed a row
// removed, a title or running change one row's dataChanged. Closing the last tab with its
// chip hides the dock (AppModel.showTerminals false); "Close finished" never does.
// Main thread only.
#include "App/Model/AppServices.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <vector>

namespace lirm {

class TerminalDockModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(lirm::TerminalTab* selectedTab READ selectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool canCloseFinished READ canCloseFinished NOTIFY canCloseFinishedChanged)
    Q_PROPERTY(bool autoClose READ autoClose WRITE setAutoClose NOTIFY autoCloseChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TabRole = Qt::UserRole + 1, IdRole, TitleRole, RunningRole, SelectedRole };
    Q_ENUM(Role)

    // The height a drag on the handle may give the dock, in logical pixels.
    static constexpr double minimumHeight = 140;
    static constexpr double maximumHeight = 620;

    explicit TerminalDockModel(QObject* parent = nullptr);
    ~TerminalDockModel() override;

    AppServices* services() const { return services_; }
    // The hub whose terminals the dock shows; none shows no tab.
    void setServices(AppServices* services);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return static_cast<int>(rows_.size()); }

    // TerminalManager::selected: the tab named by selectedID, else the last tab.
    TerminalTab* selectedTab() const;
    // Some tab has finished.
    bool canCloseFinished() const;
    // "terminals.autoClose"; setting it stores the Boolean in the user defaults.
    bool autoClose() const;
    void setAutoClose(bool on);

    // A chip's tap: selects that tab.
    Q_INVOKABLE void select(lirm::TerminalTab* tab);
    // A chip's close button: closes the tab (ending its process) and, when no tab is
    // left, hides the dock.
    Q_INVOKABLE void close(lirm::TerminalTab* tab);
    // Closes every finished tab of the list as it is now, in list order; the dock stays.
    Q_INVOKABLE void closeFinished();
    // The hide button: the tabs and their processes stay.
    Q_INVOKABLE void hide();

    // A drag on the handle moved by `translation` (down positive) since it began: the new
    // height, from the height when the drag began (`current` for the first move of a
    // drag), clamped to minimumHeight...maximumHeight. Dragging up makes the dock taller.
    Q_INVOKABLE double dragTo(double current, double translation);
    // The drag ended; the next one starts from the height at that moment.
    Q_INVOKABLE void endDrag();
    bool dragging() const { return dragStart_.has_value(); }

signals:
    void servicesChanged();
    void selectedTabChanged();
    void canCloseFinishedChanged();
    void autoCloseChanged();
    void countChanged();

private:
    TerminalManager* manager() const;
    void syncRows();
    void watch(TerminalTab* tab);
    void tabChanged(TerminalTab* tab, const QList<int>& roles);
    void selectionChanged();
    void updateCanCloseFinished();

    QPointer<AppServices> services_;
    std::vector<QPointer<TerminalTab>> rows_;
    QPointer<TerminalTab> selected_;
    bool canCloseFinished_ = false;
    std::optional<double> dragStart_;
    QMetaObject::Connection tabsConnection_, selectionConnection_;
};

} // namespace lirm
