/*
 * Presents one tool by combining the hub's stored platforms, the built-in catalog and the binary
 * detector. refresh() is the one place that sets manifest_ and added_ and fills the account rows;
 * it runs when the hub or the platform id is set and when the model's platforms or accounts
 * change. Install state is not kept here but asked of the detector on each read. Actions clear
 * this section's old error first where they can fail, call the hub's operations, and leave it to
 * the model's signals to bring the result back through refresh().
 */
#include "App/Accounts/Page/ToolSectionModel.hpp"

#include "App/Accounts/Page/ToolLinks.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Requests/Startup.hpp"
#include "App/Terminal/LaunchOperations.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QDesktopServices>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <utility>

namespace lirm {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// True for no text, for an empty one and for one of spaces, tabs and line breaks only.
bool blank(const std::optional<std::string>& text) {
    return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

} // namespace

ToolSectionModel::ToolSectionModel(QObject* parent)
    : QObject(parent), accounts_(new KeyedListModel({"accountId"}, this)) {}

ToolSectionModel::~ToolSectionModel() = default;

void ToolSectionModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    if (services_) {
        services_->model().disconnect(this);
        services_->detector().disconnect(this);
    }
    services_ = services;
    if (services_) {
        AppModel& model = services_->model();
        connect(&model, &AppModel::platformsChanged, this, &ToolSectionModel::refresh);
        connect(&model, &AppModel::accountsChanged, this, &ToolSectionModel::refresh);
        // Both detector signals are passed on as installedChanged, because installed() and
        // showsInstall() compute their answer from the detector and have no copy to update.
        connect(&services_->detector(), &BinaryDetector::pathsChanged, this, &ToolSectionModel::installedChanged);
        connect(&services_->detector(), &BinaryDetector::checkedChanged, this,
                &ToolSectionModel::installedChanged);
    }
    // Runs before servicesChanged, so a listener already reads the new hub's manifest and
    // accounts.
    refresh();
    emit servicesChanged();
}

void ToolSectionModel::setPlatformId(const QString& id) {
    if (platformId_ == id) {
        return;
    }
    platformId_ = id;
    refresh();
    emit platformIdChanged();
}

// Builds everything in locals first and then compares, so the getters never see a half-updated
// section. With no hub or an empty id the locals stay empty, which clears the section.
void ToolSectionModel::refresh() {
    std::optional<PlatformManifest> manifest;
    bool added = false;
    std::vector<KeyedListModel::Row> rows;
    if (services_ && !platformId_.isEmpty()) {
        const std::string id = platformId_.toStdString();
        const AppModel& model = services_->model();
        // The stored platform wins over the catalog, since its manifest can differ from the
        // built-in one.
        for (const Platform& platform : model.platforms()) {
            if (platform.manifest.name == id) {
                manifest = platform.manifest;
                added = true;
                break;
            }
        }
        if (!manifest) {
            // A tool that is only offered: the catalog's entry of exactly that id.
            for (PlatformManifest& offered : ManifestCatalog::builtin()) {
                if (offered.name == id) {
                    manifest = std::move(offered);
                    break;
                }
            }
        }
        for (const Account& account : model.accounts(id)) {
            rows.push_back({qt(account.id)});
        }
    }
    // Updated outside the comparison below, since accounts can change while the manifest stays the
    // same.
    accounts_->update(std::move(rows));
    // Bindings are told only of a real change; an account change alone ends here without a signal.
    if (manifest != manifest_ || added != added_) {
        manifest_ = std::move(manifest);
        added_ = added;
        emit manifestChanged();
        // The install state is looked up by manifest, so a new manifest can change it without any
        // signal from the detector.
        emit installedChanged();
    }
}

QString ToolSectionModel::displayName() const { return manifest_ ? qt(manifest_->displayName) : QString(); }

QString ToolSectionModel::command() const { return manifest_ ? qt(manifest_->primaryBinary()) : QString(); }

QString ToolSectionModel::installCommand() const {
    return manifest_ && manifest_->install ? qt(*manifest_->install) : QString();
}

QString ToolSectionModel::dashboard() const {
    if (!manifest_) {
        return {};
    }
    const auto address = ToolLinks::dashboard(*manifest_);
    return address ? qt(*address) : QString();
}

// Keeps "not looked up yet" apart from "not installed"; folding the two together would offer an
// install before the detector has answered.
QString ToolSectionModel::installState(std::optional<bool> installed) {
    if (!installed) {
        return QStringLiteral("unknown");
    }
    return *installed ? QStringLiteral("yes") : QStringLiteral("no");
}

QString ToolSectionModel::installed() const {
    if (!services_ || !manifest_) {
        return QStringLiteral("unknown");
    }
    return installState(services_->detector().isInstalled(*manifest_));
}

// Needs a definite "no" from the detector and a command that is more than white space, so nothing
// is offered while the state is still "unknown".
bool ToolSectionModel::showsInstall() const {
    return manifest_ && installed() == QLatin1String("no") && !blank(manifest_->install);
}

// The order here is the order of the list. An offered tool without token login or dashboard gets
// three entries (edit, disabled, then agent and checkInstall); an added one with both gets six.
std::vector<ActionItem> ToolSectionModel::settingsItems(const PlatformManifest& manifest, bool added,
                                                        std::size_t accountCount,
                                                        const std::optional<std::string>& dashboard) {
    std::vector<ActionItem> items;
    if (manifest.tokenLogin) {
        items.push_back(ActionItem::make("apiKey", "key", "Add with an API Key…",
                                         "Paste an API token instead of logging in"));
    }
    if (dashboard) {
        const std::string host = ToolLinks::host(*dashboard);
        items.push_back(ActionItem::make("open", "arrow.up.right", "Open " + manifest.displayName,
                                         host.empty() ? std::nullopt : std::optional<std::string>(host)));
    }
    ActionItem settings =
        ActionItem::make("edit", "slider.horizontal.3", "Tool Settings…", "Login, env vars, isolation");
    // An offered tool has no stored manifest to edit; adding it is the install's or the
    // wizard's work, never a side effect of opening a sheet.
    settings.disabled = !added;
    items.push_back(std::move(settings));
    items.push_back(
        ActionItem::make("agent", "sparkles", "Set Up with AI…", "An agent checks and fixes the settings"));
    items.push_back(ActionItem::make("checkInstall", "arrow.clockwise", "Check Install Again"));
    // Only a stored platform can be removed, and the entry stays visible but disabled while
    // accounts remain, with the detail line giving the reason.
    if (added) {
        ActionItem remove = ActionItem::make("remove", "trash", "Remove " + manifest.displayName + "…",
                                             accountCount > 0 ? "Remove its accounts first"
                                                              : "Removes the tool from Lirm");
        remove.destructive = true;
        remove.disabled = accountCount > 0;
        items.push_back(std::move(remove));
    }
    return items;
}

// Counts the rows of accounts_, so the state of the remove entry matches the accounts this section
// shows.
QVariantList ToolSectionModel::settingsItems() const {
    if (!manifest_) {
        return {};
    }
    return toVariant(settingsItems(*manifest_, added_, static_cast<std::size_t>(accounts_->count()),
                                   ToolLinks::dashboard(*manifest_)));
}

void ToolSectionModel::lookUp() {
    // Any answer, yes or no, counts as looked up, so repeated calls start no new lookup once the
    // detector has one.
    if (!services_ || !manifest_ || manifest_->binaries.empty() ||
        services_->detector().isInstalled(*manifest_).has_value()) {
        return;
    }
    // The detector outlives the section's view; its answer arrives by its signals.
    services_->detector().refresh(manifest_->binaries, false);
}

void ToolSectionModel::install() {
    // installing_ is set before runInstall() first suspends, so a second click during an install
    // returns here.
    if (!services_ || !manifest_ || installing_) {
        return;
    }
    failures_.begin(*services_);
    runInstall();
}

// Everything needed after the suspension is held in locals: the section and the hub through
// QPointers, which become null if either is destroyed, and the id as a copy, because refresh() can
// replace manifest_ meanwhile.
QCoro::Task<void> ToolSectionModel::runInstall() {
    QPointer self(this);
    QPointer<AppServices> hub = services_;
    const std::string id = manifest_->name;
    installing_ = true;
    emit installingChanged();
    try {
        // If adding the platform throws, control goes to the catch below and the install is not
        // started.
        if (!added_) {
            PlatformOperations::addPlatform(*hub, id, Caller::user);
        }
        co_await PlatformOperations::installPlatform(*hub, id, Caller::user);
    } catch (const std::exception& error) {
        // failures_ belongs to the section, so it may be touched only while the section still
        // exists, and it needs a live hub to report to.
        if (self && hub) {
            failures_.fail(*hub, error.what());
        }
    }
    // Reached after success and failure alike, so a failed install can be tried again.
    if (self) {
        installing_ = false;
        emit installingChanged();
    }
}

void ToolSectionModel::openDashboard() {
    const QString address = dashboard();
    // dashboard() gives only web addresses; checked again where the browser is asked.
    if (!address.isEmpty() && ToolLinks::isWebAddress(address.toStdString())) {
        // Parsed in the same strict mode as isWebAddress() uses, so the URL opened is the one that
        // was checked.
        QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
    }
}

void ToolSectionModel::askAgent() {
    if (!services_ || !manifest_) {
        return;
    }
    failures_.begin(*services_);
    LaunchOperations::askAgent(*services_, LaunchOperations::platformSetupPrompt(manifest_->displayName, manifest_));
}

void ToolSectionModel::checkInstallAgain() {
    if (services_) {
        // A fresh login-shell PATH: the user may just have installed it elsewhere.
        services_->detector().refresh(Startup::watchedBinaries(*services_), true);
    }
}

void ToolSectionModel::removePlatform() {
    if (!services_ || !manifest_) {
        return;
    }
    failures_.begin(*services_);
    // A failed removal arrives as an exception and goes to the banner. After a success nothing is
    // changed here: once platformsChanged arrives, refresh() falls back to the catalog's entry or,
    // without one, leaves known() false.
    try {
        PlatformOperations::removePlatform(*services_, manifest_->name, Caller::user);
    } catch (const std::exception& error) {
        failures_.fail(*services_, error.what());
    }
}

} // namespace lirm
