#pragma once
// One tool's section on the Accounts page (`platformId`): the stored platform's
// manifest, or, for a core tool not added yet, the built-in catalog's; whether its CLI
// is installed (as the binary detector answers: "yes", "no", or "unknown" before the
// first lookup, which lookUp() starts); its dashboard link (ToolLinks); its accounts;
// the items of its action list; and its actions. Install adds an offered tool as a
// platform first, in the action itself and once; the section never writes while it is
// built. A failed action goes to the log and the banner (ActionFailures).
//
// Main thread only; install, the lookups and "Check Install Again" suspend.
#include "App/Accounts/Page/ActionFailures.hpp"
#include "App/Accounts/Page/ActionItem.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

class ToolSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString platformId READ platformId WRITE setPlatformId NOTIFY platformIdChanged)
    Q_PROPERTY(bool known READ known NOTIFY manifestChanged)
    Q_PROPERTY(bool added READ added NOTIFY manifestChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY manifestChanged)
    Q_PROPERTY(QString command READ command NOTIFY manifestChanged)
    Q_PROPERTY(bool tokenLogin READ tokenLogin NOTIFY manifestChanged)
    Q_PROPERTY(QString installCommand READ installCommand NOTIFY manifestChanged)
    Q_PROPERTY(QString dashboard READ dashboard NOTIFY manifestChanged)
    Q_PROPERTY(QString installed READ installed NOTIFY installedChanged)
    Q_PROPERTY(bool showsInstall READ showsInstall NOTIFY installedChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installingChanged)
    Q_PROPERTY(lirm::KeyedListModel* accounts READ accounts CONSTANT)

public:
    explicit ToolSectionModel(QObject* parent = nullptr);
    ~ToolSectionModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    QString platformId() const { return platformId_; }
    void setPlatformId(const QString& id);

    bool known() const { return manifest_.has_value(); }
    bool added() const { return added_; }
    QString displayName() const;
    QString command() const;
    bool tokenLogin() const { return manifest_ && manifest_->tokenLogin; }
    QString installCommand() const;
    QString dashboard() const;
    QString installed() const;
    bool showsInstall() const;
    bool installing() const { return installing_; }
    // Roles: accountId.
    KeyedListModel* accounts() const { return accounts_; }

    // The entries of the gear's list, built now.
    Q_INVOKABLE QVariantList settingsItems() const;
    // Looks the tool's commands up when none has been yet (never for a tool without any).
    Q_INVOKABLE void lookUp();
    Q_INVOKABLE void install();
    Q_INVOKABLE void openDashboard();
    Q_INVOKABLE void askAgent();
    Q_INVOKABLE void checkInstallAgain();
    Q_INVOKABLE void removePlatform();

    static std::vector<ActionItem> settingsItems(const PlatformManifest& manifest, bool added,
                                                 std::size_t accountCount,
                                                 const std::optional<std::string>& dashboard);
    // "yes", "no" or "unknown".
    static QString installState(std::optional<bool> installed);

signals:
    void servicesChanged();
    void platformIdChanged();
    void manifestChanged();
    void installedChanged();
    void installingChanged();

private:
    void refresh();
    QCoro::Task<void> runInstall();

    QPointer<AppServices> services_;
    QString platformId_;
    std::optional<PlatformManifest> manifest_;
    bool added_ = false;
    bool installing_ = false;
    KeyedListModel* accounts_;
    ActionFailures failures_;
};

} // namespace lirm
