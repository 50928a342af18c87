#pragma once
// What the API keys sheet of one account (`accountId`) shows and does: the account's
// stored keys (access, the role's label, the fingerprint; oldest first), their
// removal, and a new key with its access kind and, when the platform knows more
// than one secret role, the role it is used as.
//
// Removing a key asks first: askDelete() marks the row (`confirmingId`), and only
// confirmDelete() removes it. A failed removal keeps the row, shows its text in
// `error` and writes "action failed: <why>" to the log at WARN.
//
// save() stores the key (AccountTokens::saveToken: one key per kind and role), then
// starts the account's login check without waiting for it and emits done(); a
// failure shows in `error` and keeps what was typed. Each action clears the last
// error first.
//
// Main thread only.
#include "App/Accounts/Sheets/TokenEntry.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

class ApiKeysSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY accountIdChanged)
    Q_PROPERTY(QString title READ title NOTIFY recordsChanged)
    Q_PROPERTY(lirm::KeyedListModel* keys READ keys CONSTANT)
    Q_PROPERTY(bool hasKeys READ hasKeys NOTIFY recordsChanged)
    Q_PROPERTY(QString keyLabel READ keyLabel NOTIFY recordsChanged)
    Q_PROPERTY(QVariantList roleOptions READ roleOptions NOTIFY recordsChanged)
    Q_PROPERTY(bool showsRoles READ showsRoles NOTIFY recordsChanged)
    Q_PROPERTY(QString role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY tokenChanged)
    Q_PROPERTY(QString confirmingId READ confirmingId NOTIFY confirmingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit ApiKeysSheetModel(QObject* parent = nullptr);

    // The roles a new key may be used as: the manifest's secret roles, else "token".
    static std::vector<std::string> roles(const std::optional<PlatformManifest>& manifest);
    // The role's variable name in the manifest's env, else the role itself.
    static std::string roleLabel(const std::optional<PlatformManifest>& manifest, const std::string& role);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& accountId() const { return accountId_; }
    void setAccountId(const QString& id);

    // "API keys for <platform>/<name>".
    QString title() const;
    KeyedListModel* keys() const { return keys_; }
    bool hasKeys() const;
    // "Add a key" beside a list, else "Key".
    QString keyLabel() const;
    // {value, label} per role, in the manifest's order.
    QVariantList roleOptions() const;
    bool showsRoles() const;
    const QString& role() const { return role_; }
    void setRole(const QString& role);
    const QString& kind() const { return entry_.kind(); }
    void setKind(const QString& kind);
    const QString& token() const { return entry_.token(); }
    void setToken(const QString& token);
    // More than white space and line breaks.
    bool canSave() const;
    const QString& confirmingId() const { return confirmingId_; }
    const QString& error() const { return error_; }

    // Each time the sheet comes on screen: the role choice goes back to the first role.
    Q_INVOKABLE void appear();
    Q_INVOKABLE void askDelete(const QString& credentialId);
    Q_INVOKABLE void keepKey();
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void save();

signals:
    void servicesChanged();
    void accountIdChanged();
    void recordsChanged();
    void roleChanged();
    void kindChanged();
    void tokenChanged();
    void confirmingChanged();
    void errorChanged();
    void done();

private:
    void reload();
    std::optional<PlatformManifest> manifest() const;
    void setError(QString error);

    QPointer<AppServices> services_;
    QString accountId_;
    KeyedListModel* keys_;
    QString role_ = QStringLiteral("token");
    TokenEntry entry_;
    QString confirmingId_;
    QString error_;
};

} // namespace lirm
