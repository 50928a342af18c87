#pragma once
// The settings page: the stored switches (written to the hub's user-defaults store the
// moment a control changes, Booleans as Booleans), the services that must act on a
// change at once (the autostart entry, the tray icon, the shims), the shortcut status,
// the server and the paths the Advanced fold shows, and the backup row.
//
// Every failed action writes "action failed: <why>" at WARN and shows <why> in the
// banner. The backup note keeps the result of the last successful export or import:
// its first line in `backupNote`, the lines the import left out or trimmed in
// `backupWarnings`, which the page shows apart so that nothing a backup could not
// carry over goes unseen.
//
// Main thread only.
#include "App/Model/AppServices.hpp"
#include "LirmCore/Models/Platform.hpp"
#include "LirmCore/Shims/ShimStatus.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lirm {

class AppServices;
class UserDefaults;

class SettingsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY settingsChanged)
    Q_PROPERTY(bool showInTray READ showInTray WRITE setShowInTray NOTIFY settingsChanged)
    Q_PROPERTY(bool checkLogins READ checkLogins WRITE setCheckLogins NOTIFY settingsChanged)
    Q_PROPERTY(bool autoUpdateTools READ autoUpdateTools WRITE setAutoUpdateTools NOTIFY settingsChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY settingsChanged)
    Q_PROPERTY(bool plainCommands READ plainCommands WRITE setPlainCommands NOTIFY settingsChanged)
    Q_PROPERTY(bool autoCloseTabs READ autoCloseTabs WRITE setAutoCloseTabs NOTIFY settingsChanged)
    Q_PROPERTY(bool shareUsage READ shareUsage WRITE setShareUsage NOTIFY settingsChanged)
    Q_PROPERTY(bool shimsInstalled READ shimsInstalled NOTIFY shimsChanged)
    Q_PROPERTY(bool hasCommands READ hasCommands NOTIFY shimsChanged)
    Q_PROPERTY(QString commandsLabel READ commandsLabel NOTIFY shimsChanged)
    Q_PROPERTY(QStringList commandPills READ commandPills NOTIFY shimsChanged)
    Q_PROPERTY(QString shimsNote READ shimsNote NOTIFY shimsChanged)
    Q_PROPERTY(QString serverState READ serverState NOTIFY serverChanged)
    Q_PROPERTY(QString dataPath READ dataPath CONSTANT)
    Q_PROPERTY(QString logPath READ logPath CONSTANT)
    Q_PROPERTY(QString pathLinesText READ pathLinesText NOTIFY pathLinesChanged)
    Q_PROPERTY(QStringList pathLines READ pathLines NOTIFY pathLinesChanged)
    Q_PROPERTY(QString zshenvLine READ zshenvLine CONSTANT)
    Q_PROPERTY(QString zshrcLine READ zshrcLine CONSTANT)
    Q_PROPERTY(QString examples READ examples CONSTANT)
    Q_PROPERTY(QString backupNote READ backupNote NOTIFY backupChanged)
    Q_PROPERTY(bool hasBackupNote READ hasBackupNote NOTIFY backupChanged)
    Q_PROPERTY(QStringList backupWarnings READ backupWarnings NOTIFY backupChanged)
    Q_PROPERTY(bool backupRunning READ backupRunning NOTIFY backupChanged)

public:
    // One stored switch of the page: its key and the value shown while the key is absent.
    struct BoolSetting {
        std::string_view key;
        bool fallback;
    };
    static constexpr BoolSetting openAtLoginSetting{"openAtLogin", true};
    static constexpr BoolSetting showInTraySetting{"showInTray", true};
    static constexpr BoolSetting checkLoginsSetting{"checkLoginsInBackground", true};
    static constexpr BoolSetting autoUpdateSetting{"autoUpdateTools", true};
    static constexpr BoolSetting plainCommandsSetting{"shims.plain", false};
    static constexpr BoolSetting autoCloseSetting{"terminals.autoClose", true};
    // Off until the user turns it on, as UsageStats reads it: nothing leaves the
    // computer without the user's word.
    static constexpr BoolSetting shareUsageSetting{"shareUsage", false};
    static constexpr std::string_view shareUsageSinceKey = "shareUsageSince";
    static constexpr std::string_view appearanceKey = "appearance";
    static constexpr std::string_view defaultAppearance = "system";
    static constexpr std::string_view defaultBackupNote =
        "Accounts, folders and variables. No secret values or logins.";

    explicit SettingsPageModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    // "1 command", "<n> commands".
    static std::string commandsLabel(std::size_t count);
    // The shims in stored order, then "<alias> → <account>" by alias name.
    static std::vector<std::string> commandPills(const ShimStatus& status);
    // "lirm-backup-<yyyy-MM-dd>.json" with the UTC date of `now`.
    static std::string backupFileName(Date now);
    // Lines that show what the import brought in that the user should look at before
    // using it: each tool new since `before`, with the command its login runs.
    static std::vector<std::string> importNotices(const std::vector<Platform>& before,
                                                  const std::vector<Platform>& after);

    bool openAtLogin() const { return read(openAtLoginSetting); }
    void setOpenAtLogin(bool on);
    bool showInTray() const { return read(showInTraySetting); }
    void setShowInTray(bool on);
    bool checkLogins() const { return read(checkLoginsSetting); }
    void setCheckLogins(bool on) { write(checkLoginsSetting, on); }
    bool autoUpdateTools() const { return read(autoUpdateSetting); }
    void setAutoUpdateTools(bool on) { write(autoUpdateSetting, on); }
    QString appearance() const;
    void setAppearance(const QString& appearance);
    bool plainCommands() const { return read(plainCommandsSetting); }
    void setPlainCommands(bool on);
    bool autoCloseTabs() const { return read(autoCloseSetting); }
    void setAutoCloseTabs(bool on) { write(autoCloseSetting, on); }
    bool shareUsage() const { return read(shareUsageSetting); }
    void setShareUsage(bool on);

    bool shimsInstalled() const { return status_.installed; }
    bool hasCommands() const;
    QString commandsLabel() const;
    QStringList commandPills() const;
    // Why a start file keeps no PATH line: one line for each file the user made read-only;
    // empty when there is none.
    QString shimsNote() const;
    QString serverState() const;
    QString dataPath() const;
    QString logPath() const;
    // Which start files install writes, for each shell the user has ("PATH lines Lirm adds
    // (~/.zshenv, the end of ~/.zshrc and the end of ~/.bashrc):"), and their lines in
    // the same order; read when the services are set and on refreshShims. Install's
    // refusal stands in for the text, with no lines.
    QString pathLinesText() const { return pathLinesText_; }
    QStringList pathLines() const { return pathLines_; }
    static QString pathLinesText(const std::vector<std::pair<std::string, std::string>>& lines);
    QString zshenvLine() const;
    QString zshrcLine() const;
    static QString examples();

    QString backupNote() const;
    bool hasBackupNote() const { return backupNote_.has_value(); }
    QStringList backupWarnings() const { return backupWarnings_; }
    bool backupRunning() const { return backupRunning_; }
    QString suggestedBackupName() const;

    // Rereads the shim folder and the start files.
    Q_INVOKABLE void refreshShims();
    // Shows the page of a route ("agent", "varsets", "scan").
    Q_INVOKABLE void go(const QString& route);
    Q_INVOKABLE void installShims();
    Q_INVOKABLE void uninstallShims();
    Q_INVOKABLE void syncShims();
    Q_INVOKABLE void restartServer();
    Q_INVOKABLE void openLog();
    Q_INVOKABLE void openDataFolder();
    // The file choosers, then exportBackupTo / importBackupFrom; a cancelled chooser
    // changes nothing.
    Q_INVOKABLE void exportBackup();
    Q_INVOKABLE void importBackup();
    Q_INVOKABLE void exportBackupTo(const QString& path);
    Q_INVOKABLE void importBackupFrom(const QString& path);

signals:
    void servicesChanged();
    void settingsChanged();
    void shimsChanged();
    void serverChanged();
    void backupChanged();
    void pathLinesChanged();
    // A shim, import or server action has ended (tests wait for it).
    void actionEnded();

private:
    bool read(const BoolSetting& setting) const;
    void write(const BoolSetting& setting, bool on);
    void report(const std::string& description);
    void takeStatus();
    void readPathLines();

    QPointer<AppServices> services_;
    ShimStatus status_;
    QString pathLinesText_;
    QStringList pathLines_;
    std::optional<QString> backupNote_;
    QStringList backupWarnings_;
    bool backupRunning_ = false;
};

} // namespace lirm
