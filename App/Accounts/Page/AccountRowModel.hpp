#pragma once
// One account's card on the Accounts page (`accountId`): what its header, its details
// and its action list show, and its actions. Everything is read from the model again
// when the account, its credentials or its usage change; changes go through the hub's
// operations with the caller user.
//
// - the summary: the name, the identity (only when it differs from the name ignoring
//   case; summaryIdentityWidth picks the variant that fits), and the pills;
// - the status dot, the alias and its tooltip, the usage chips with their colours;
// - the switches On and Default, "Log in again", Start, Terminal, "Check login"
//   (one check at a time), copy the reference, show the login folder, and remove.
//   Removing a production account first asks for the owner's password, as an agent's
//   removal of one does; a refused check removes nothing and the card stays.
//
// A failed action writes "action failed: <why>" at WARN and shows <why> in the banner
// (ActionFailures); a login check reports through the banner only.
//
// Main thread only; verify, relogin and remove suspend.
#include "App/Accounts/Page/ActionFailures.hpp"
#include "App/Accounts/Page/ActionItem.hpp"
#include "LirmCore/Manifests/VerifyResult.hpp"
#include "LirmCore/Models/Account.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

class AccountRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    Q_PROPERTY(bool exists READ exists NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString ref READ ref NOTIFY changed)
    Q_PROPERTY(QString identity READ identity NOTIFY changed)
    Q_PROPERTY(bool showsIdentity READ showsIdentity NOTIFY changed)
    Q_PROPERTY(QString alias READ alias NOTIFY changed)
    Q_PROPERTY(QString command READ command NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QString statusColor READ statusColor NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(bool isDefault READ isDefault NOTIFY changed)
    Q_PROPERTY(QVariantList pills READ pills NOTIFY changed)
    Q_PROPERTY(QVariantList usageTags READ usageTags NOTIFY changed)
    Q_PROPERTY(bool verifying READ verifying NOTIFY verifyingChanged)
    Q_PROPERTY(bool removing READ removing NOTIFY removingChanged)

public:
    struct Pill {
        std::string text;
        // A Palette colour's name.
        std::string color;
        std::string icon;
        bool operator==(const Pill&) const = default;
    };

    explicit AccountRowModel(QObject* parent = nullptr);
    ~AccountRowModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    QString accountId() const { return accountId_; }
    void setAccountId(const QString& id);

    bool exists() const { return account_.has_value(); }
    QString name() const;
    QString ref() const;
    QString identity() const;
    bool showsIdentity() const { return account_ && showsIdentity(*account_, std::nullopt); }
    QString alias() const;
    QString command() const;
    QString status() const;
    QString statusColor() const;
    QString statusText() const;
    bool enabled() const { return account_ && account_->enabled; }
    bool isDefault() const { return account_ && account_->isDefault; }
    // Maps text, color, icon ("" for none).
    QVariantList pills() const;
    // Maps kind, label, full, symbol, color.
    QVariantList usageTags() const;
    bool verifying() const { return verifying_; }
    bool removing() const { return removing_; }

    Q_INVOKABLE QVariantList settingsItems() const;
    // "It is not used anywhere." or "Used by: <places>", as the service says now.
    Q_INVOKABLE QString removeMessage() const;
    // The identity width of the summary variant that fits: -1 for the whole identity, 90
    // or 0 (none).
    Q_INVOKABLE static double summaryIdentityWidth(double available, double fixedWidth, double identityWidth);

    Q_INVOKABLE void setEnabled(bool on);
    Q_INVOKABLE void setDefault(bool on);
    Q_INVOKABLE void relogin();
    Q_INVOKABLE void start();
    Q_INVOKABLE void openTerminal();
    Q_INVOKABLE void verify();
    Q_INVOKABLE void copyRef();
    Q_INVOKABLE void showLoginFolder();
    Q_INVOKABLE void remove();

    static std::vector<Pill> summaryPills(const Account& account, bool hasKeys);
    // The identity shows for this width (none: unbounded; 0: the variant without it).
    static bool showsIdentity(const Account& account, std::optional<double> width);
    static std::vector<ActionItem> settingsItems(const Account& account, bool isGitHub);
    static std::string removeMessage(const std::vector<std::string>& places);
    // The folder chip's colour: a hash of the long text picks one of four.
    static std::string folderColor(const std::string& full);
    // The banner after a check; none when it found the account logged in.
    static std::optional<std::string> verifyBanner(const std::string& ref, const VerifyResult& result);

signals:
    void servicesChanged();
    void accountIdChanged();
    void changed();
    void verifyingChanged();
    void removingChanged();

private:
    void refresh();
    void update(const char* what, bool on);
    QCoro::Task<void> runVerify();
    QCoro::Task<void> runRelogin();
    QCoro::Task<void> runRemove();

    QPointer<AppServices> services_;
    QString accountId_;
    std::optional<Account> account_;
    bool verifying_ = false;
    bool removing_ = false;
    ActionFailures failures_;
};

} // namespace lirm
