/*
 * Drives the setup of one tool: install it, log in to an account, then bind that account to a
 * folder. Most getters compute their answer afresh from the tool center and the model, so what is
 * shown depends on `changed`, which the hub, the watched jobs and the setters emit. resolveTool()
 * finds the tool and its manifest, and start() picks defaults and looks for an existing
 * installation. install(), update() and login() run coroutines that nobody awaits and that reach
 * the hub, and where needed the sheet, through QPointers; bind() finishes before it returns.
 */
#include "App/Tools/Page/ToolSetupModel.hpp"

#include "App/Accounts/LoginFlow.hpp"
#include "App/Desktop/FolderChooser.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/FollowHub.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Requests/FolderOperations.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "App/Tools/ToolCenterOperations.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"

#include <QCoro/QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>
#include <algorithm>
#include <exception>
#include <filesystem>

namespace lirm {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QVariantMap option(const QVariant& value, const QString& label) {
    return QVariantMap{{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

QString stateText(const Job* job) {
    if (!job) {
        return {};
    }
    const std::string_view text = toString(job->state());
    // A string_view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The outcome of a task that may throw, as a text; empty when it succeeded.
template <typename Work> std::string failureOf(Work&& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return {};
}

} // namespace

ToolSetupModel::ToolSetupModel(QObject* parent) : QObject(parent) {}

ToolSetupModel::~ToolSetupModel() = default;

void ToolSetupModel::setServices(AppServices* services) {
    if (!followHub(services_, services, this, &ToolSetupModel::changed,
                   {&AppModel::platformsChanged, &AppModel::accountsChanged, &AppModel::foldersChanged},
                   {&ToolCenter::installedChanged, &ToolCenter::originsChanged, &ToolCenter::latestChanged,
                    &ToolCenter::updatingChanged, &ToolCenter::updatesChanged})) {
        return;
    }
    if (services_) {
        // Goes to watchJobs() instead of straight to `changed`: a new job must be connected before
        // its progress can be followed, and watchJobs() emits `changed` itself.
        connect(&services_->toolCenter(), &ToolCenter::installJobsChanged, this, &ToolSetupModel::watchJobs);
    }
    resolveTool();
}

void ToolSetupModel::setToolId(const QString& id) {
    if (toolId_ == id) {
        return;
    }
    toolId_ = id;
    resolveTool();
}

void ToolSetupModel::resolveTool() {
    tool_ = services_ ? services_->toolCenter().tool(toolId_.toStdString()) : std::nullopt;
    // Made without an install command and kept, so the getters need not build it on each call. It
    // stays empty for a tool without accounts, which also stops login() and bind().
    manifest_ = tool_ && tool_->supportsAccounts() ? tool_->platformManifest(std::nullopt) : std::nullopt;
    watchJobs();
    emit servicesChanged();
    emit changed();
}

void ToolSetupModel::watchJobs() {
    Job* job = installJob();
    if (job != watchedInstall_) {
        // disconnect(this) cuts all connections from that job to the sheet. If the same job is
        // also the login job, they are still needed, so it is left connected.
        if (watchedInstall_ && watchedInstall_ != loginJob_) {
            watchedInstall_->disconnect(this);
        }
        watchedInstall_ = job;
        if (job) {
            connect(job, &Job::stateChanged, this, &ToolSetupModel::changed);
            connect(job, &Job::messageChanged, this, &ToolSetupModel::changed);
        }
    }
    // Emitted even when the job is the same, so a caller can count on the getters being read
    // again.
    emit changed();
}

// An empty text clears the error. Setting the same text again emits nothing.
void ToolSetupModel::setError(QString error) {
    if (error_ != error) {
        error_ = std::move(error);
        emit changed();
    }
}

Job* ToolSetupModel::installJob() const {
    return services_ && tool_ ? services_->toolCenter().installJob(tool_->id) : nullptr;
}

std::optional<PlatformManifest> ToolSetupModel::manifest() const {
    return manifest_;
}

// Checks the index in one place, so callers only test the optional. A negative method_ means
// nothing is chosen yet, and an index left over from a longer list, such as 2 for a tool with two
// methods, gives none as well.
std::optional<ToolInstall> ToolSetupModel::chosenMethod() const {
    if (!tool_ || method_ < 0 || method_ >= static_cast<int>(tool_->install.size())) {
        return std::nullopt;
    }
    return tool_->install[static_cast<std::size_t>(method_)];
}

QString ToolSetupModel::name() const {
    return tool_ ? q(tool_->name) : QString();
}

QString ToolSetupModel::summary() const {
    return tool_ ? q(tool_->summary) : QString();
}

QString ToolSetupModel::docsUrl() const {
    if (!tool_ || tool_->homepage.empty()) {
        return {};
    }
    const QUrl url(q(tool_->homepage), QUrl::StrictMode);
    // A bare host name without a scheme still parses as a valid relative address, hence the extra
    // test. The empty result keeps openDocs() from opening anything.
    return url.isValid() && !url.scheme().isEmpty() ? url.toString() : QString();
}

QString ToolSetupModel::binary() const {
    return tool_ ? q(tool_->primaryBinary()) : QString();
}

std::vector<ToolSetupModel::Step> ToolSetupModel::steps() const {
    // The last value is true once bind() has succeeded in this sheet. Bindings saved earlier are
    // not looked up for it.
    return steps(installed(), supportsAccounts(), accountCount(), !boundNote_.isEmpty());
}

bool ToolSetupModel::installed() const {
    return services_ && tool_ && services_->toolCenter().installed().contains(tool_->id);
}

QString ToolSetupModel::version() const {
    if (!installed()) {
        return {};
    }
    // at() cannot throw here, because installed() has just found the entry.
    return q(services_->toolCenter().installed().at(tool_->id));
}

QString ToolSetupModel::originLabel() const {
    if (!services_ || !tool_) {
        return QStringLiteral("installer");
    }
    const auto& origins = services_->toolCenter().origins();
    const auto at = origins.find(tool_->id);
    // A tool whose origin is not recorded reads the same as one with the origin `other`.
    if (at == origins.end()) {
        return QStringLiteral("installer");
    }
    switch (at->second) {
    case InstallOrigin::brew:
    case InstallOrigin::cask:
        return QStringLiteral("Homebrew");
    case InstallOrigin::npm:
        return QStringLiteral("npm");
    case InstallOrigin::other:
        break;
    }
    return QStringLiteral("installer");
}

QString ToolSetupModel::updateLabel() const {
    if (!services_ || !tool_) {
        return {};
    }
    const ToolCenter& center = services_->toolCenter();
    const auto latest = center.latest().find(tool_->id);
    // Both tests are needed: the center decides whether an update is on offer, and the entry
    // supplies the version to print. An empty label means there is nothing to offer, which
    // upToDate() builds on.
    if (!center.hasUpdate(*tool_) || latest == center.latest().end()) {
        return {};
    }
    return QStringLiteral("Update to ") + q(latest->second);
}

bool ToolSetupModel::updating() const {
    return services_ && tool_ && services_->toolCenter().updating().contains(tool_->id);
}

bool ToolSetupModel::upToDate() const {
    // A missing entry in `latest` means no version is known, so the tool is then called neither
    // outdated nor up to date.
    return updateLabel().isEmpty() && services_ && tool_ && services_->toolCenter().latest().contains(tool_->id);
}

QVariantList ToolSetupModel::methods() const {
    QVariantList out;
    if (tool_) {
        for (std::size_t i = 0; i < tool_->install.size(); ++i) {
            const std::string_view label = tool_->install[i].label();
            // The value is the position in the tool's install list, the same number setMethod()
            // takes.
            out.push_back(option(static_cast<int>(i),
                                 QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()))));
        }
    }
    return out;
}

void ToolSetupModel::setMethod(int index) {
    // An index outside the list is ignored rather than clamped, and start() relies on that.
    if (!tool_ || index < 0 || index >= static_cast<int>(tool_->install.size()) || index == method_) {
        return;
    }
    method_ = index;
    emit changed();
}

bool ToolSetupModel::showsMethodPicker() const {
    // One method leaves nothing to pick, and with several the picker waits until one is chosen,
    // for example by start().
    return tool_ && tool_->install.size() >= 2 && chosenMethod();
}

QString ToolSetupModel::command() const {
    const std::optional<ToolInstall> chosen = chosenMethod();
    return chosen ? q(chosen->command()) : QString();
}

QString ToolSetupModel::installLabel() const {
    return QStringLiteral("Install ") + name();
}

bool ToolSetupModel::installEnabled() const {
    const Job* job = installJob();
    // Only a running job blocks the button, so an installation that ended can be tried again.
    return chosenMethod() && !(job && job->state() == JobState::running);
}

QString ToolSetupModel::installJobState() const {
    return stateText(installJob());
}

QString ToolSetupModel::installJobMessage() const {
    const Job* job = installJob();
    return job ? q(job->message()) : QString();
}

// Empty until the platform has been added to the model, even when the catalog has a manifest for
// the tool. The account list, the account count and the login checks all take the empty text as
// "not added yet".
QString ToolSetupModel::platformId() const {
    if (!services_ || !manifest_) {
        return {};
    }
    const std::optional<Platform> platform = services_->model().platform(manifest_->name);
    return platform ? q(platform->id()) : QString();
}

bool ToolSetupModel::platformExists() const {
    return !platformId().isEmpty();
}

int ToolSetupModel::accountCount() const {
    const QString platform = platformId();
    return platform.isEmpty() ? 0 : static_cast<int>(services_->model().accounts(platform.toStdString()).size());
}

QVariantList ToolSetupModel::qmlAccounts() const {
    QVariantList out;
    const QString platform = platformId();
    if (platform.isEmpty()) {
        return out;
    }
    for (const Account& account : services_->model().accounts(platform.toStdString())) {
        const std::string_view status = toString(account.status);
        // Identity and alias are optional in the account; a missing one reaches the map as an
        // empty text, so each entry has the same keys.
        out.push_back(QVariantMap{
            {QStringLiteral("accountId"), q(account.id)},
            {QStringLiteral("name"), q(account.name)},
            {QStringLiteral("identity"), account.identity ? q(*account.identity) : QString()},
            {QStringLiteral("alias"), account.alias ? q(*account.alias) : QString()},
            {QStringLiteral("status"), QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()))}});
    }
    return out;
}

bool ToolSetupModel::canLogin() const {
    const QString platform = platformId();
    if (platform.isEmpty()) {
        // Never added yet: login() adds the platform first, so the catalog's login counts.
        return manifest_ && LoginFlow::loginCommand(*manifest_).has_value();
    }
    // Once the platform is in the model, its own manifest decides, no longer the one from the
    // catalog.
    const std::optional<Platform> found = services_->model().platform(platform.toStdString());
    return found && LoginFlow::loginCommand(found->manifest).has_value();
}

QString ToolSetupModel::loginLabel() const {
    return accountCount() == 0 ? QStringLiteral("Log in with browser") : QStringLiteral("Add another");
}

bool ToolSetupModel::loginEnabled() const {
    return !(loginJob_ && loginJob_->state() == JobState::running);
}

// Unlike canLogin(), this has no fallback to the catalog: a token can be pasted only for a
// platform already added, whose manifest has a token login and at least one secret role.
bool ToolSetupModel::canPasteToken() const {
    const QString platform = platformId();
    if (platform.isEmpty()) {
        return false;
    }
    const std::optional<Platform> found = services_->model().platform(platform.toStdString());
    return found && found->manifest.tokenLogin && !found->manifest.secretRoles().empty();
}

QString ToolSetupModel::loginJobState() const {
    return stateText(loginJob_);
}

QString ToolSetupModel::loginJobMessage() const {
    return loginJob_ ? q(loginJob_->message()) : QString();
}

QVariantList ToolSetupModel::folderOptions() const {
    QVariantList out;
    if (services_) {
        for (const std::string& path : services_->model().folders()) {
            // cleanPath() drops a trailing slash first. fileName() gives an empty text for
            // "work/site/" but "site" for "work/site".
            out.push_back(option(q(path), QFileInfo(QDir::cleanPath(q(path))).fileName()));
        }
    }
    // A folder chosen with "Other…" that the model does not know yet still shows its name.
    if (!folder_.isEmpty() && std::none_of(out.begin(), out.end(), [this](const QVariant& entry) {
            return entry.toMap().value(QStringLiteral("value")).toString() == folder_;
        })) {
        out.push_back(option(folder_, QFileInfo(QDir::cleanPath(folder_)).fileName()));
    }
    // Its empty value matches an empty folder_, so the picker has an entry to show before a folder
    // is chosen.
    out.push_back(option(QString(), QStringLiteral("Pick a folder…")));
    return out;
}

void ToolSetupModel::setFolder(const QString& folder) {
    if (folder_ != folder) {
        folder_ = folder;
        emit changed();
    }
}

QVariantList ToolSetupModel::accountOptions() const {
    QVariantList out;
    for (const QVariant& entry : qmlAccounts()) {
        const QString name = entry.toMap().value(QStringLiteral("name")).toString();
        // The name serves as value and label alike, because account_ and the saved binding hold
        // account names, not ids.
        out.push_back(option(name, name));
    }
    if (out.isEmpty()) {
        out.push_back(option(QString(), QStringLiteral("Account")));
    }
    return out;
}

void ToolSetupModel::setAccount(const QString& account) {
    if (account_ != account) {
        account_ = account;
        emit changed();
    }
}

QString ToolSetupModel::caption() const {
    // After a successful bind() the confirmation takes the place of the general hint.
    if (!boundNote_.isEmpty()) {
        return boundNote_;
    }
    return QStringLiteral("In that folder, `") + binary() + QStringLiteral("` will always use this account.");
}

QString ToolSetupModel::readyText() const {
    return installed() ? QStringLiteral("Type `") + binary() + QStringLiteral("` in any terminal.")
                       : QStringLiteral("This tool has no login. Install it and it is ready.");
}

void ToolSetupModel::start() {
    if (!services_ || !tool_ || started_) {
        return;
    }
    // Set before the coroutine starts, so a second call does nothing even while the first is
    // suspended. A call without a hub or tool returns earlier and can be repeated.
    started_ = true;
    // Only an account that exists as the sheet opens is picked for the user.
    if (account_.isEmpty()) {
        const QVariantList present = qmlAccounts();
        if (!present.isEmpty()) {
            setAccount(present.front().toMap().value(QStringLiteral("name")).toString());
        }
    }
    // The lambda captures nothing and gets its state as parameters, which are copied into the
    // coroutine's frame. Captures would live in the temporary lambda object, which is gone at the
    // end of this statement while the coroutine may still be suspended.
    [](QPointer<AppServices> hub, QPointer<ToolSetupModel> sheet, ToolEntry tool) -> QCoro::Task<void> {
        if (!tool.install.empty()) {
            const ToolCenterOperations::Installs installs =
                co_await ToolCenterOperations::availableInstalls(*hub, tool);
            // Either object may have been destroyed during the wait. Without the sheet there is no
            // one to choose a method for, and the lookup below is skipped too.
            if (!hub || !sheet) {
                co_return;
            }
            // The user may have picked a method during the wait; a choice already made is not
            // overwritten.
            if (installs.preferred && sheet->method() < 0) {
                const auto at = std::find(tool.install.begin(), tool.install.end(), *installs.preferred);
                // If the preferred install is not in the list, find() returns the end and the
                // index equals the size, say 3 for three methods, which setMethod() ignores.
                sheet->setMethod(static_cast<int>(at - tool.install.begin()));
            }
        }
        // A CLI installed outside the application is found, and its step turns done.
        if (hub && !hub->toolCenter().installed().contains(tool.id)) {
            co_await ToolCenterOperations::refreshTool(*hub, tool, true);
        }
        if (sheet) {
            // Reached after the lookups, and also when neither was needed.
            sheet->opened_ = true;
        }
    }(QPointer<AppServices>(services_), QPointer<ToolSetupModel>(this), *tool_);
}

void ToolSetupModel::install() {
    const std::optional<ToolInstall> chosen = chosenMethod();
    if (!services_ || !tool_ || !chosen) {
        return;
    }
    [](QPointer<AppServices> hub, QPointer<ToolSetupModel> sheet, ToolEntry tool,
       ToolInstall method) -> QCoro::Task<void> {
        std::string failure;
        try {
            // The sheet follows the job through the tool center, where it stays.
            co_await ToolCenterOperations::installTool(*hub, std::move(tool), std::move(method), Caller::user);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (sheet) {
            // After a success the text is empty, which removes the error of an earlier attempt.
            sheet->setError(QString::fromStdString(failure));
            sheet->watchJobs();
        }
    }(QPointer<AppServices>(services_), QPointer<ToolSetupModel>(this), *tool_, *chosen);
}

void ToolSetupModel::update() {
    // A second start is refused while the tool center lists the tool as updating.
    if (!services_ || !tool_ || updating()) {
        return;
    }
    // Takes no pointer to the sheet, because it has nothing to report to it: progress and the new
    // version arrive through the tool center's signals.
    [](QPointer<AppServices> hub, ToolEntry tool) -> QCoro::Task<void> {
        co_await ToolCenterOperations::updateTool(*hub, std::move(tool), false, Caller::user);
    }(QPointer<AppServices>(services_), *tool_);
}

// Works in two stages. A platform missing from the model is added first, synchronously; then a
// coroutine starts the login and attaches its job to the sheet. A failure in either stage ends up
// in error_.
void ToolSetupModel::login() {
    if (!services_ || !tool_ || !manifest_) {
        return;
    }
    if (!platformExists()) {
        const std::optional<ToolInstall> chosen = chosenMethod();
        const std::optional<std::string> installCommand =
            chosen ? std::optional<std::string>(chosen->command()) : std::nullopt;
        // manifest_ was made without an install command, so a new manifest is made here that
        // includes the command of the chosen method, if there is one.
        if (const std::optional<PlatformManifest> made = tool_->platformManifest(installCommand)) {
            const PlatformManifest computed = *made;
            const std::string failure = failureOf([&] {
                // The callback replaces the whole manifest instead of editing fields, and holds
                // its own copy, so it does not depend on this function's locals.
                PlatformOperations::addPlatform(*services_, computed.name, Caller::user,
                                                [computed](PlatformManifest& edited) { edited = computed; });
            });
            if (!failure.empty()) {
                setError(q(failure));
                return;
            }
        }
    }
    // Asked again, because the block above may just have added the platform. The manifest's name
    // is the fallback when the model still has none.
    const std::string platform = platformExists() ? platformId().toStdString() : manifest_->name;
    [](QPointer<AppServices> hub, QPointer<ToolSetupModel> sheet, std::string platform) -> QCoro::Task<void> {
        Job* job = nullptr;
        std::string failure;
        // Named: the operation picks the new account's name and gives it no alias.
        std::optional<std::string> name;
        std::optional<std::string> alias;
        try {
            job = co_await LoginFlow::startLogin(*hub, std::move(platform), std::move(name), std::move(alias),
                                                 Caller::user);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!sheet) {
            co_return;
        }
        // A null job means that startLogin() threw or returned none; `failure` holds the message
        // if it threw.
        if (job) {
            if (sheet->loginJob_) {
                // The new login replaces the old one, whose later changes must no longer update
                // the sheet.
                sheet->loginJob_->disconnect(sheet.data());
            }
            sheet->loginJob_ = job;
            QObject::connect(job, &Job::stateChanged, sheet.data(), &ToolSetupModel::changed);
            QObject::connect(job, &Job::messageChanged, sheet.data(), &ToolSetupModel::changed);
            // Cleared directly instead of through setError(), which stays silent when the text was
            // already empty. The new job has to be announced in any case.
            sheet->error_.clear();
            emit sheet->changed();
        } else {
            sheet->setError(QString::fromStdString(failure));
        }
    }(QPointer<AppServices>(services_), QPointer<ToolSetupModel>(this), platform);
}

void ToolSetupModel::bind() {
    if (!services_ || !tool_ || !manifest_ || !saveEnabled()) {
        return;
    }
    const std::string folder = folder_.toStdString();
    // Starts from the binding read for this place and changes one entry, so accounts set there for
    // other platforms are kept. The global binding comes from the model, a folder's from its own
    // configuration.
    FolderConfig binding = folder == FolderOperations::global ? services_->model().globalBinding()
                                                               : FolderConfigLoader::own(folder);
    binding.accounts[manifest_->name] = account_.toStdString();
    const std::string failure =
        failureOf([&] { FolderOperations::saveBinding(*services_, binding, folder, Caller::user); });
    if (!failure.empty()) {
        // Reported through the hub instead of error_. boundNote_ keeps its value, so a failed save
        // does not mark the project step as done.
        services_->reportFailure(failure);
        return;
    }
    // Written only after the save went through. A text here both shows the confirmation and
    // completes the third step.
    boundNote_ = boundNoteFor(folder, tool_->primaryBinary(), manifest_->name, account_.toStdString());
    emit changed();
}

void ToolSetupModel::chooseFolder() {
    // The choice goes through setFolder(), and folderOptions() then adds an entry if the model
    // does not list that folder.
    FolderChooser::open(this, {QStringLiteral("Choose a project folder"), {}, folder_},
                        [this](const QString& path) { setFolder(path); });
}

void ToolSetupModel::openDocs() const {
    const QString url = docsUrl();
    if (!url.isEmpty()) {
        QDesktopServices::openUrl(QUrl(url));
    }
}

// Depends on its arguments alone. Installed, with accounts support, 0 accounts and nothing bound,
// it gives step 1 done, step 2 "Add your first account" open and step 3 disabled; with 1 account
// step 2 is done and step 3 is enabled. Without accounts support there are two steps, and the
// second is enabled and done as soon as the tool is installed.
std::vector<ToolSetupModel::Step> ToolSetupModel::steps(bool installed, bool supportsAccounts, int accounts,
                                                        bool bound) {
    std::vector<Step> out{{1, installed ? QStringLiteral("Installed") : QStringLiteral("Install"), installed, true,
                           false}};
    if (supportsAccounts) {
        out.push_back({2, accounts == 0 ? QStringLiteral("Add your first account") : QStringLiteral("Accounts"),
                       accounts > 0, installed, false});
        out.push_back({3, QStringLiteral("Use it in a project (optional)"), bound, accounts > 0, true});
    } else {
        out.push_back({2, QStringLiteral("Ready"), installed, installed, true});
    }
    return out;
}

QString ToolSetupModel::boundNoteFor(const std::string& folder, const std::string& command,
                                     const std::string& platform, const std::string& account) {
    // The global marker is not a path, so it is shown as it stands; a folder is shortened to its
    // last part.
    const QString name =
        folder == FolderOperations::global ? q(folder) : QFileInfo(QDir::cleanPath(q(folder))).fileName();
    // The four-argument arg() replaces all markers in one pass, so a folder name that itself
    // contains "%2" is not filled in. Folder "work/site", command "foo", platform "bar" and
    // account "main" give "Saved. In site, foo uses bar/main."
    return QStringLiteral("Saved. In %1, %2 uses %3/%4.").arg(name, q(command), q(platform), q(account));
}

QVariantList ToolSetupModel::qmlSteps() const {
    QVariantList out;
    for (const Step& step : steps()) {
        // Plain maps let QML read the fields by name without Step being a registered type.
        out.push_back(QVariantMap{{QStringLiteral("number"), step.number},
                                  {QStringLiteral("title"), step.title},
                                  {QStringLiteral("done"), step.done},
                                  {QStringLiteral("enabled"), step.enabled},
                                  {QStringLiteral("last"), step.last}});
    }
    return out;
}

} // namespace lirm
