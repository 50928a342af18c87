/*
 * Lists an account's stored keys, removes one after a confirmation and saves a new one. The app
 * model holds the records; reload() rebuilds the rows from it whenever platforms, accounts or
 * credentials change, so the actions here never edit the rows themselves. Role choices and labels
 * come from the manifest of the account's platform, looked up afresh on each use. Failures of
 * saving and deleting arrive as exceptions and end up as error text.
 */
#include "App/Accounts/Sheets/ApiKeysSheetModel.hpp"

#include "App/Accounts/AccountTokens.hpp"
#include "App/Accounts/AccountVerification.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Window/KeyedListModel.hpp"

#include <exception>
#include <utility>

namespace lirm {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The sheet is gone by the time the check ends; its result reaches the account
// through the check itself.
QCoro::Task<void> checkInBackground(QPointer<AppServices> hub, std::string accountId) {
    // The coroutine can outlive the sheet, so it holds its arguments by value and never touches
    // the model object. The hub may be gone too, in which case there is nothing to check with.
    if (!hub) {
        co_return;
    }
    try {
        co_await AccountVerification::verify(*hub, std::move(accountId), Caller::user);
    } catch (const std::exception&) {
    }
}

} // namespace

// reload() fills its rows by position, so the values there must keep the order of these column
// names.
ApiKeysSheetModel::ApiKeysSheetModel(QObject* parent)
    : QObject(parent), keys_(new KeyedListModel({"credentialId", "access", "roleLabel", "fingerprint"}, this)) {}

// Never returns an empty list: without a manifest, or with one that has no secret roles, the
// result is {"token"}. appear() relies on this when it takes the front element.
std::vector<std::string> ApiKeysSheetModel::roles(const std::optional<PlatformManifest>& manifest) {
    std::vector<std::string> found = manifest ? manifest->secretRoles() : std::vector<std::string>{};
    if (found.empty()) {
        found.push_back("token");
    }
    return found;
}

// With an env entry that maps "token" to "API_KEY", the role "token" is labelled "API_KEY"; a role
// without an entry is shown as it is.
std::string ApiKeysSheetModel::roleLabel(const std::optional<PlatformManifest>& manifest, const std::string& role) {
    if (manifest) {
        if (const auto found = manifest->env.find(role); found != manifest->env.end()) {
            return found->second;
        }
    }
    return role;
}

void ApiKeysSheetModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    if (services_) {
        // Drops all three connections to the old model at once, so its changes no longer trigger
        // reload() here.
        disconnect(&services_->model(), nullptr, this, nullptr);
    }
    services_ = services;
    if (services_) {
        AppModel* model = &services_->model();
        connect(model, &AppModel::platformsChanged, this, &ApiKeysSheetModel::reload);
        connect(model, &AppModel::accountsChanged, this, &ApiKeysSheetModel::reload);
        connect(model, &AppModel::credentialsChanged, this, &ApiKeysSheetModel::reload);
    }
    emit servicesChanged();
    reload();
}

void ApiKeysSheetModel::setAccountId(const QString& id) {
    if (id == accountId_) {
        return;
    }
    accountId_ = id;
    emit accountIdChanged();
    reload();
    // Must follow the assignment of accountId_, since the first role is taken from the new
    // account's platform.
    appear();
}

// Empty as soon as one link is missing: the hub, the account or its platform. Callers pass that on
// to roles() and roleLabel(), which have fallbacks for it.
std::optional<PlatformManifest> ApiKeysSheetModel::manifest() const {
    if (!services_) {
        return std::nullopt;
    }
    const auto account = services_->model().account(accountId_.toStdString());
    if (!account) {
        return std::nullopt;
    }
    const auto platform = services_->model().platform(account->platform);
    return platform ? std::optional(platform->manifest) : std::nullopt;
}

void ApiKeysSheetModel::reload() {
    std::vector<KeyedListModel::Row> rows;
    if (services_) {
        if (const auto account = services_->model().account(accountId_.toStdString())) {
            const auto found = manifest();
            for (const Credential& credential : services_->model().credentials(*account)) {
                rows.push_back({qt(credential.id),
                                credential.isReadOnly() ? QStringLiteral("Read-only") : QStringLiteral("Full access"),
                                qt(roleLabel(found, credential.role)), qt(credential.fingerprint)});
            }
        }
    }
    keys_->update(std::move(rows));
    // Checked after the update, against the new rows: a key that has disappeared, or belongs to
    // the account shown before, can no longer be confirmed for deletion.
    if (!confirmingId_.isEmpty() && keys_->indexOf(confirmingId_) < 0) {
        confirmingId_.clear();
        emit confirmingChanged();
    }
    emit recordsChanged();
}

QString ApiKeysSheetModel::title() const {
    if (services_) {
        if (const auto account = services_->model().account(accountId_.toStdString())) {
            return QStringLiteral("API keys for ") + qt(account->ref());
        }
    }
    return QStringLiteral("API keys");
}

bool ApiKeysSheetModel::hasKeys() const {
    return keys_->count() > 0;
}

QString ApiKeysSheetModel::keyLabel() const {
    return hasKeys() ? QStringLiteral("Add a key") : QStringLiteral("Key");
}

QVariantList ApiKeysSheetModel::roleOptions() const {
    QVariantList options;
    const auto found = manifest();
    for (const std::string& role : roles(found)) {
        options.append(QVariantMap{{QStringLiteral("value"), qt(role)}, {QStringLiteral("label"), qt(roleLabel(found, role))}});
    }
    return options;
}

// A single role, including the "token" fallback, leaves nothing to choose.
bool ApiKeysSheetModel::showsRoles() const {
    return roles(manifest()).size() >= 2;
}

void ApiKeysSheetModel::setRole(const QString& role) {
    if (role == role_) {
        return;
    }
    role_ = role;
    emit roleChanged();
}

void ApiKeysSheetModel::setKind(const QString& kind) {
    if (entry_.setKind(kind)) {
        emit kindChanged();
    }
}

void ApiKeysSheetModel::setToken(const QString& token) {
    if (entry_.setToken(token)) {
        emit tokenChanged();
    }
}

bool ApiKeysSheetModel::canSave() const {
    return entry_.hasToken();
}

void ApiKeysSheetModel::setError(QString error) {
    if (error == error_) {
        return;
    }
    error_ = std::move(error);
    emit errorChanged();
}

void ApiKeysSheetModel::appear() {
    setRole(qt(roles(manifest()).front()));
}

// Only one key is marked at a time, so asking about a second one moves the mark. An id that is not
// in the list is ignored, though the last error is cleared even then.
void ApiKeysSheetModel::askDelete(const QString& credentialId) {
    setError({});
    if (confirmingId_ == credentialId || keys_->indexOf(credentialId) < 0) {
        return;
    }
    confirmingId_ = credentialId;
    emit confirmingChanged();
}

void ApiKeysSheetModel::keepKey() {
    if (confirmingId_.isEmpty()) {
        return;
    }
    confirmingId_.clear();
    emit confirmingChanged();
}

void ApiKeysSheetModel::confirmDelete() {
    if (!services_ || confirmingId_.isEmpty()) {
        return;
    }
    setError({});
    // A copy, because a credentialsChanged signal during the deletion would run reload(), which
    // may clear confirmingId_.
    const std::string id = confirmingId_.toStdString();
    try {
        AccountTokens::deleteCredential(*services_, id, Caller::user);
    } catch (const std::exception& error) {
        // The banner would sit behind this modal sheet; the text goes where the user looks.
        services_->log("WARN", std::string("action failed: ") + error.what());
        setError(qt(error.what()));
        // Leaves the mark in place, so the user can confirm again or keep the key.
        return;
    }
    // Does nothing if reload() has already cleared the mark, so confirmingChanged is not sent
    // twice.
    keepKey();
}

void ApiKeysSheetModel::save() {
    if (!services_ || !canSave()) {
        return;
    }
    setError({});
    const std::string accountId = accountId_.toStdString();
    try {
        AccountTokens::saveToken(*services_, accountId, kind().toStdString(), role_.toStdString(),
                                 token().toStdString(), Caller::user);
    } catch (const std::exception& error) {
        setError(qt(error.what()));
        // Returns before the token is cleared and before done(), so the sheet stays open for
        // another try.
        return;
    }
    setToken({});
    // Started only after the key is stored, so the check runs with the new key in place. The task
    // is not awaited, and done() follows without its result.
    checkInBackground(services_, accountId);
    emit done();
}

} // namespace lirm
