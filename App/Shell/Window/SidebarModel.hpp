#pragma once
// What the sidebar shows, read from the hub: the Accounts row's number of enabled
// accounts (none without accounts) and its badge of pending approvals and secret
// prompts, the project folder rows (a list updated in place by path), the Tools
// row's number of tool updates (none without) and its tooltip, the auto-approve notice, the server status
// line, the terminal button and which row is selected.
//
// The rows are named "accounts", "folder:global", "folder:<path>", "tools",
// "activity" and "settings"; `selectedRow` is the one the route selects, or empty
// (a folder route for a folder that is not listed selects none).
//
// The notice follows ApprovalCenter's mode and is redrawn when an `until` mode's
// minutes left change and when it ends, on the approval clock.
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <string>

namespace lirm {

class AppServices;
class ApprovalTimer;

class SidebarModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(lirm::KeyedListModel* folders READ folders CONSTANT)
    Q_PROPERTY(QString accountsTrailing READ accountsTrailing NOTIFY changed)
    Q_PROPERTY(int accountsBadge READ accountsBadge NOTIFY changed)
    Q_PROPERTY(QString toolsTrailing READ toolsTrailing NOTIFY changed)
    Q_PROPERTY(QString toolsTooltip READ toolsTooltip NOTIFY changed)
    Q_PROPERTY(bool autoApproveShown READ autoApproveShown NOTIFY changed)
    Q_PROPERTY(QString autoApproveText READ autoApproveText NOTIFY changed)
    Q_PROPERTY(bool serverRunning READ serverRunning NOTIFY changed)
    Q_PROPERTY(QString serverStatus READ serverStatus NOTIFY changed)
    Q_PROPERTY(bool hasTerminalTabs READ hasTerminalTabs NOTIFY changed)
    Q_PROPERTY(bool showTerminals READ showTerminals NOTIFY changed)
    Q_PROPERTY(QString selectedRow READ selectedRow NOTIFY changed)

public:
    explicit SidebarModel(QObject* parent = nullptr);
    ~SidebarModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    KeyedListModel* folders() const { return folders_; }
    QString accountsTrailing() const { return accountsTrailing_; }
    int accountsBadge() const { return accountsBadge_; }
    QString toolsTrailing() const { return toolsTrailing_; }
    QString toolsTooltip() const { return toolsTooltip_; }
    bool autoApproveShown() const { return autoApproveShown_; }
    QString autoApproveText() const { return autoApproveText_; }
    bool serverRunning() const { return serverRunning_; }
    QString serverStatus() const { return serverStatus_; }
    bool hasTerminalTabs() const { return hasTerminalTabs_; }
    bool showTerminals() const { return showTerminals_; }
    QString selectedRow() const { return selectedRow_; }

    // Sets the route of a row name (see above).
    Q_INVOKABLE void open(const QString& row);
    Q_INVOKABLE void openPalette();
    Q_INVOKABLE void stopAutoApprove();
    Q_INVOKABLE void toggleTerminals();
    // Adds the folder to the store (a known one again without error), reloads and
    // opens its page; a failure goes to the log as "action failed: <why>" and to the
    // banner, and the route stays.
    Q_INVOKABLE void addFolder(const QString& path);
    // Asks for a folder with the desktop's folder chooser, then addFolder; a
    // cancelled chooser changes nothing.
    Q_INVOKABLE void chooseFolder();

signals:
    void servicesChanged();
    void changed();

private:
    void refresh();
    void refreshFolders();
    void scheduleNoticeRefresh();

    QPointer<AppServices> services_;
    KeyedListModel* folders_;
    QString accountsTrailing_;
    int accountsBadge_ = 0;
    QString toolsTrailing_;
    QString toolsTooltip_;
    bool autoApproveShown_ = false;
    QString autoApproveText_;
    bool serverRunning_ = false;
    QString serverStatus_;
    bool hasTerminalTabs_ = false;
    bool showTerminals_ = false;
    QString selectedRow_;
    std::unique_ptr<ApprovalTimer> noticeTimer_;
};

} // namespace lirm
