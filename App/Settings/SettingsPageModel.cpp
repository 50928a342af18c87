/*
 * Connects a settings page to the hub: it reads and stores preferences, manages the installed
 * commands, restarts the server, and exports and imports backups. Slow work runs in free
 * coroutines that hold the hub and the page through QPointers, since either can be destroyed while
 * they wait. Their results come back as signals or callbacks, which update the page's copies of
 * the command status, PATH lines and backup texts. setServices has to come first; without a hub,
 * settings read as their fallbacks and actions do nothing.
 */
#include "App/Settings/SettingsPageModel.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Desktop/AppPresence.hpp"
#include "App/Desktop/Autostart.hpp"
#include "App/Log/AppLog.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Platforms/Backup.hpp"
#include "App/Shell/Window/ContentViewState.hpp"
#include "App/Shell/Window/WindowActions.hpp"
#include "App/Tools/ShimManager.hpp"
#include "App/Views/Design/Palette.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QUrl>
#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <set>

namespace lirm {

namespace {

// The three actions share one coroutine, so they report failures and announce their end in the
// same way.
enum class ShimAction { install, uninstall, sync };

// Runs to its end when the page goes meanwhile; only the page's own state is left alone then.
QCoro::Task<void> runShimAction(QPointer<AppServices> hub, QPointer<SettingsPageModel> page,
                                ShimAction action) {
    // Carried out of the try block so that one place reports it for all three actions. The hub is
    // tested again there because it may have gone during the wait.
    std::optional<std::string> failure;
    try {
        switch (action) {
        case ShimAction::install:
            co_await AccountAliases::installShims(*hub, Caller::user);
            break;
        case ShimAction::uninstall:
            co_await hub->shims().uninstall();
            break;
        case ShimAction::sync:
            co_await AccountAliases::syncShims(*hub);
            break;
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (failure && hub) {
        hub->reportFailure(*failure);
    }
    // Sent after success and failure alike, so a listener cannot take it as a sign that the action
    // worked.
    if (page) {
        emit page->actionEnded();
    }
}

// Nothing is returned to the page from here. A new status arrives through ShimManager's
// statusChanged signal, which setServices connects to takeStatus.
QCoro::Task<void> refreshStatus(QPointer<AppServices> hub) {
    co_await hub->shims().refreshStatus();
}

// The shortened form is for display; openDataFolder uses the full path, since a file URL does not
// expand the tilde.
QString shown(const std::filesystem::path& path) {
    return QString::fromStdString(LirmPaths::tilde(path.string()));
}

} // namespace

SettingsPageModel::SettingsPageModel(QObject* parent) : QObject(parent) {}

void SettingsPageModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Both senders are disconnected, the hub and its shim manager, so the former hub can no longer
    // change what the page shows.
    if (services_) {
        services_->disconnect(this);
        services_->shims().disconnect(this);
    }
    services_ = services;
    if (services_) {
        connect(services_, &AppServices::serverStateChanged, this, &SettingsPageModel::serverChanged);
        connect(&services_->shims(), &ShimManager::statusChanged, this, &SettingsPageModel::takeStatus);
        // The status known so far is copied at once, so the page need not wait for the next
        // statusChanged. The PATH lines have no such copy and are read anew.
        status_ = services_->shims().status();
        readPathLines();
    }
    emit servicesChanged();
    emit settingsChanged();
    emit shimsChanged();
    emit serverChanged();
}

// Only exactly one takes the singular: 0 gives "0 commands", 1 gives "1 command".
std::string SettingsPageModel::commandsLabel(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " command" : " commands");
}

// Plain command names come first, then the aliases with their accounts. With the shim wrangler and
// the alias wr for cloudflare/main, the result is "wrangler" and "wr → cloudflare/main".
std::vector<std::string> SettingsPageModel::commandPills(const ShimStatus& status) {
    std::vector<std::string> pills = status.shims;
    // The map keeps the aliases in ascending name order already.
    for (const auto& [alias, account] : status.aliases) {
        pills.push_back(alias + " → " + account);
    }
    return pills;
}

// The date is in UTC, so it can differ from the user's local date near midnight. gmtime_r fills
// the caller's own structure instead of a shared one, and the 16-byte buffer holds the ten
// characters of a date with a four-digit year plus the terminator.
std::string SettingsPageModel::backupFileName(Date now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &utc);
    return std::string("lirm-backup-") + date + ".json";
}

std::vector<std::string> SettingsPageModel::importNotices(const std::vector<Platform>& before,
                                                          const std::vector<Platform>& after) {
    // Platforms are told apart by id, and the lines follow the order of the list after the import.
    // With cloudflare before, and cloudflare and acme after, only acme gets a line. Names and
    // commands from the file are encoded as JSON strings, so a quote or line break in them appears
    // as an escape and each notice stays on one line.
    std::set<std::string> known;
    for (const Platform& platform : before) {
        known.insert(platform.id());
    }
    std::vector<std::string> lines;
    for (const Platform& platform : after) {
        if (known.contains(platform.id())) {
            continue;
        }
        // A tool's commands came from the file, not from this installation's user: they
        // run as soon as the user logs in, so the user sees them first.
        const std::string name = JSONCoding::encodeString(Json(platform.displayName()));
        if (platform.manifest.login) {
            lines.push_back("New tool " + name + ": Log in runs " +
                            JSONCoding::encodeString(Json(*platform.manifest.login)) + ".");
        } else {
            lines.push_back("New tool " + name + ": it has no login command.");
        }
    }
    return lines;
}

// The key and its fallback travel together in the BoolSetting, so a missing hub and a missing key
// give the same answer.
bool SettingsPageModel::read(const BoolSetting& setting) const {
    return services_ ? services_->defaults().getBool(setting.key, setting.fallback) : setting.fallback;
}

void SettingsPageModel::write(const BoolSetting& setting, bool on) {
    // An absent key is stored even if the new value equals the fallback: with a fallback of true,
    // switching on writes true. When the stored value is equal already, neither a write nor a
    // signal follows.
    if (!services_ || (services_->defaults().contains(setting.key) && read(setting) == on)) {
        return;
    }
    services_->defaults().setBool(setting.key, on);
    emit settingsChanged();
}

void SettingsPageModel::setOpenAtLogin(bool on) {
    if (!services_) {
        return;
    }
    // write may return without doing anything, but LoginItem::set is still called, so setting the
    // same value again applies the login entry again. The log callback holds the hub weakly, so it
    // does nothing once the hub has gone.
    write(openAtLoginSetting, on);
    QPointer<AppServices> hub(services_);
    LoginItem::set(on, services_->defaults(), [hub](std::string_view level, std::string_view message) {
        if (hub) {
            hub->log(level, message);
        }
    });
}

void SettingsPageModel::setShowInTray(bool on) {
    if (!services_) {
        return;
    }
    // The preference is stored first, then AppPresence is told, even when the stored value did not
    // change.
    write(showInTraySetting, on);
    AppPresence::setShowInTray(on, services_->defaults());
}

QString SettingsPageModel::appearance() const {
    if (!services_) {
        return QString::fromUtf8(defaultAppearance.data(), qsizetype(defaultAppearance.size()));
    }
    return QString::fromStdString(services_->defaults().getString(appearanceKey, defaultAppearance));
}

void SettingsPageModel::setAppearance(const QString& appearance) {
    // The comparison includes the default, so choosing the default while the key is absent stores
    // nothing, unlike write.
    if (!services_ || appearance == this->appearance()) {
        return;
    }
    services_->defaults().setString(appearanceKey, appearance.toStdString());
    // The window follows the key as its own view state reads it.
    Palette::shared()->setScheme(appearance == QLatin1String("dark")    ? Palette::Scheme::Dark
                                 : appearance == QLatin1String("light") ? Palette::Scheme::Light
                                                                        : Palette::Scheme::System);
    emit settingsChanged();
}

void SettingsPageModel::setPlainCommands(bool on) {
    if (!services_) {
        return;
    }
    // Read before write, whose settingsChanged signal can run other slots. The commands are synced
    // only if they were installed; otherwise the setting is just stored.
    const bool installed = status_.installed;
    write(plainCommandsSetting, on);
    if (installed) {
        syncShims();
    }
}

void SettingsPageModel::setShareUsage(bool on) {
    if (!services_) {
        return;
    }
    write(shareUsageSetting, on);
    // The time is recorded on each call, whether sharing is switched on or off, and even if the
    // setting did not change. It is cut to whole seconds before it is formatted.
    const Date now = JSONCoding::truncatedToSeconds(services_->approvals().clock().now());
    services_->defaults().setString(shareUsageSinceKey, JSONCoding::formatDate(now));
}

bool SettingsPageModel::hasCommands() const {
    return status_.installed && (!status_.shims.empty() || !status_.aliases.empty());
}

QString SettingsPageModel::commandsLabel() const {
    // Shims and aliases are added up, so the number matches the entries in commandPills.
    return QString::fromStdString(commandsLabel(status_.shims.size() + status_.aliases.size()));
}

QStringList SettingsPageModel::commandPills() const {
    QStringList pills;
    for (const std::string& pill : commandPills(status_)) {
        pills.append(QString::fromStdString(pill));
    }
    return pills;
}

QString SettingsPageModel::shimsNote() const {
    QStringList lines;
    for (const std::string& line : status_.readOnly) {
        lines.append(QString::fromStdString(line));
    }
    return lines.join(QLatin1Char('\n'));
}

QString SettingsPageModel::serverState() const {
    return services_ ? QString::fromStdString(services_->serverState()) : QString();
}

QString SettingsPageModel::dataPath() const {
    return shown(LirmPaths::support());
}

QString SettingsPageModel::logPath() const {
    return shown(AppLog::file());
}

// The comparison is by text, so the file names must come in the same tilde form as the zshenv path
// built here.
QString SettingsPageModel::pathLinesText(const std::vector<std::pair<std::string, std::string>>& lines) {
    // ~/.zshenv may hold its line anywhere; an rc file's line must stay last.
    const std::string zshenv = LirmPaths::tilde(LirmPaths::zshenv().string());
    QStringList files;
    for (const auto& [file, line] : lines) {
        files.append(QString::fromStdString(file == zshenv ? file : "the end of " + file));
    }
    if (files.isEmpty()) {
        return QStringLiteral("Lirm adds no PATH lines.");
    }
    // The last name is taken off so that "and" can stand before it. For ~/.zshenv, ~/.zshrc and
    // ~/.bashrc the brackets hold "~/.zshenv, the end of ~/.zshrc and the end of ~/.bashrc"; a
    // single file appears without a comma or "and".
    QString named = files.takeLast();
    if (!files.isEmpty()) {
        named = files.join(QStringLiteral(", ")) + QStringLiteral(" and ") + named;
    }
    return QStringLiteral("PATH lines Lirm adds (%1):").arg(named);
}

namespace {

// The pointers and the callback are taken by value, so they live in the coroutine for as long as
// it waits. An error becomes the heading text with an empty list, and reaches the page in the same
// way as a result.
QCoro::Task<void> readInstallLines(QPointer<AppServices> hub, QPointer<SettingsPageModel> page,
                                   std::function<void(QString, QStringList)> take) {
    QString text;
    QStringList lines;
    try {
        const auto found = co_await hub->shims().installLines();
        text = SettingsPageModel::pathLinesText(found);
        for (const auto& [file, line] : found) {
            lines.append(QString::fromStdString(line));
        }
    } catch (const std::exception& error) {
        text = QString::fromStdString(error.what());
    }
    // The callback from readPathLines captures the page as a plain pointer, so it must not be
    // called without this test.
    if (page) {
        take(std::move(text), std::move(lines));
    }
}

} // namespace

void SettingsPageModel::readPathLines() {
    if (!services_) {
        return;
    }
    readInstallLines(services_, this, [this](QString text, QStringList lines) {
        // Emitting only on a real difference keeps the page from redrawing after each refresh that
        // finds the same lines.
        if (text != pathLinesText_ || lines != pathLines_) {
            pathLinesText_ = std::move(text);
            pathLines_ = std::move(lines);
            emit pathLinesChanged();
        }
    });
}

// A failure is shown in place of the line, so an exception does not escape into the page's
// property read.
QString SettingsPageModel::zshenvLine() const {
    try {
        return QString::fromStdString(ShimManager::zshenvLine());
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
}

QString SettingsPageModel::zshrcLine() const {
    try {
        return QString::fromStdString(ShimManager::zshrcLine());
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    }
}

QString SettingsPageModel::examples() {
    return QStringLiteral("lirm run --account cloudflare/main -- wrangler deploy\n"
                          "lirm use vc2          # this terminal only\n"
                          "lirm why R2_BUCKET    # where a value comes from\n"
                          "lirm where cloudflare/main\n"
                          "lirm scan ~/code");
}

QString SettingsPageModel::backupNote() const {
    // The default note stands until an export or import has succeeded once.
    return backupNote_.value_or(
        QString::fromUtf8(defaultBackupNote.data(), qsizetype(defaultBackupNote.size())));
}

QString SettingsPageModel::suggestedBackupName() const {
    // The center's clock is used when there is a hub, as for the other times on this page; the
    // system clock only stands in without one.
    const Date now = services_ ? services_->approvals().clock().now() : std::chrono::system_clock::now();
    return QString::fromStdString(backupFileName(now));
}

void SettingsPageModel::takeStatus() {
    // A statusChanged that brings an equal status is dropped, so shimsChanged means that something
    // shown may differ.
    if (services_ && !(services_->shims().status() == status_)) {
        status_ = services_->shims().status();
        emit shimsChanged();
    }
}

void SettingsPageModel::report(const std::string& description) {
    if (services_) {
        services_->reportFailure(description);
    }
}

void SettingsPageModel::refreshShims() {
    if (services_) {
        // The two reads are independent and may finish in either order; each announces its own
        // changes.
        refreshStatus(services_);
        readPathLines();
    }
}

void SettingsPageModel::go(const QString& route) {
    if (services_) {
        // A route that routeFrom does not recognize leaves the window where it is.
        if (const auto target = WindowActions::routeFrom(route, QString())) {
            services_->model().setRoute(*target);
        }
    }
}

void SettingsPageModel::installShims() {
    if (services_) {
        // The call can return before the installation is done, so its end has to be taken from
        // actionEnded, not from the return. The same holds for uninstalling and syncing.
        runShimAction(services_, this, ShimAction::install);
    }
}

void SettingsPageModel::uninstallShims() {
    if (services_) {
        runShimAction(services_, this, ShimAction::uninstall);
    }
}

void SettingsPageModel::syncShims() {
    if (services_) {
        runShimAction(services_, this, ShimAction::sync);
    }
}

void SettingsPageModel::restartServer() {
    if (services_) {
        // startServer stops a running server first, and reports its own failure.
        services_->startServer();
        // startServer works within the call, so this signal is sent before restartServer returns,
        // again for success and failure alike.
        emit actionEnded();
    }
}

void SettingsPageModel::openLog() {
    ContentViewState window;
    window.showLog();
}

void SettingsPageModel::openDataFolder() {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(LirmPaths::support().string())));
}

void SettingsPageModel::exportBackup() {
    // Not modal on a loop of its own: the answer comes back as a signal.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Export a backup"));
    // The dialog has no parent to delete it, so it deletes itself when closed. Cancelling emits no
    // fileSelected, and nothing is written then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    // Added when the typed name has no suffix: "copy" becomes "copy.json".
    dialog->setDefaultSuffix(QStringLiteral("json"));
    dialog->selectFile(suggestedBackupName());
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QFileDialog::fileSelected, this, &SettingsPageModel::exportBackupTo);
    dialog->open();
}

void SettingsPageModel::importBackup() {
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Import a backup"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Limits the choice to one file that exists; the import itself starts in importBackupFrom.
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("JSON (*.json)"));
    dialog->setWindowModality(Qt::ApplicationModal);
    connect(dialog, &QFileDialog::fileSelected, this, &SettingsPageModel::importBackupFrom);
    dialog->open();
}

void SettingsPageModel::exportBackupTo(const QString& path) {
    if (!services_ || path.isEmpty()) {
        return;
    }
    try {
        Backup::exportBackup(*services_, path.toStdString());
    } catch (const std::exception& error) {
        report(error.what());
        // A failed export leaves the earlier note and warnings in place.
        return;
    }
    backupNote_ = QStringLiteral("Saved to %1.").arg(shown(path.toStdString()));
    // The warnings belong to an earlier import and would be misleading beside the note of an
    // export.
    backupWarnings_.clear();
    emit backupChanged();
}

namespace {

QCoro::Task<void> runImport(QPointer<AppServices> hub, QPointer<SettingsPageModel> page, std::string file,
                            std::function<void(std::optional<std::string>, std::vector<std::string>)> done) {
    // Copied before the wait, because the import can change the model's list and importNotices
    // needs the state from before it.
    const std::vector<Platform> before = hub->model().platforms();
    std::optional<std::string> summary;
    std::optional<std::string> failure;
    try {
        summary = co_await Backup::importBackup(*hub, file);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!hub) {
        co_return;
    }
    if (failure) {
        hub->reportFailure(*failure);
    }
    if (!page) {
        co_return;
    }
    std::vector<std::string> lines;
    if (summary) {
        std::string rest = *summary;
        std::size_t start = 0;
        // The last line has no newline, so its end is the text's size. For "A\nB", start goes 0,
        // 2, 4 and gives "A" and "B", then stops as 4 exceeds the size 3. The <= lets an empty
        // summary still yield one empty line, which becomes the note.
        while (start <= rest.size()) {
            const std::size_t end = std::min(rest.find('\n', start), rest.size());
            lines.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
        const std::vector<std::string> notices =
            SettingsPageModel::importNotices(before, hub->model().platforms());
        lines.insert(lines.end(), notices.begin(), notices.end());
    }
    // The first line becomes the note, the others the warnings, with the notices on new tools
    // last. No summary at all means failure. The test for an empty list keeps begin() + 1 from
    // going past the end.
    done(failure ? std::nullopt : std::optional<std::string>(lines.empty() ? "" : lines.front()),
         lines.empty() ? lines : std::vector<std::string>(lines.begin() + 1, lines.end()));
}

} // namespace

void SettingsPageModel::importBackupFrom(const QString& path) {
    if (!services_ || path.isEmpty() || backupRunning_) {
        return;
    }
    // Set before the coroutine starts, since it may finish without waiting and then clears the
    // flag within this call. While it is set, a second import is ignored.
    backupRunning_ = true;
    emit backupChanged();
    QPointer<SettingsPageModel> self(this);
    runImport(services_, this, path.toStdString(),
              [self](std::optional<std::string> summary, std::vector<std::string> warnings) {
                  if (!self) {
                      return;
                  }
                  self->backupRunning_ = false;
                  // After a failure the earlier note and warnings stay; the error has already gone
                  // to the hub.
                  if (summary) {
                      self->backupNote_ = QString::fromStdString(*summary);
                      self->backupWarnings_.clear();
                      for (const std::string& line : warnings) {
                          self->backupWarnings_.append(QString::fromStdString(line));
                      }
                  }
                  emit self->backupChanged();
                  emit self->actionEnded();
              });
}

} // namespace lirm
