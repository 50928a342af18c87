#pragma once
// What the application knows about the command-line tools of the built-in catalog: which are
// installed and in which version, how each was installed, the newest published version, which
// are being updated, the last silent-update failures, whether a refresh of the installed
// versions or a newest-version check is running and when the last check ended, and the last
// install job of each tool. The hub owns one, empty at start; nothing of it is stored.
//
// Maps are keyed by the catalog's tool id. The questions treat every missing or unreadable
// entry as "no". The operations that fill the center are in ToolCenterOperations,
// LatestVersions and ToolWatch.
//
// `refreshing` and `checking` are true while at least one refresh or check runs: overlapping
// ones are counted, so the first to end does not clear them for the others.
//
// Observable: each field has its change signal, sent only when the value really changes
// (installJobsChanged on every assignment); updatesChanged whenever installed, origins or
// latest change. Main thread only.
#include "App/Tools/ToolCenterOptions.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Tools/InstallOrigin.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class QNetworkAccessManager;

namespace lirm {

class ApprovalClock;
class Job;
class UserDefaults;

class ToolCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap installed READ qmlInstalled NOTIFY installedChanged)
    Q_PROPERTY(QVariantMap origins READ qmlOrigins NOTIFY originsChanged)
    Q_PROPERTY(QVariantMap latest READ qmlLatest NOTIFY latestChanged)
    Q_PROPERTY(QStringList updating READ qmlUpdating NOTIFY updatingChanged)
    Q_PROPERTY(QVariantMap errors READ qmlErrors NOTIFY errorsChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QDateTime lastChecked READ qmlLastChecked NOTIFY lastCheckedChanged)
    Q_PROPERTY(QVariantMap installJobs READ qmlInstallJobs NOTIFY installJobsChanged)
    // The ids of `updates`, in catalog order.
    Q_PROPERTY(QStringList updates READ qmlUpdates NOTIFY updatesChanged)
    Q_PROPERTY(int updateCount READ qmlUpdateCount NOTIFY updatesChanged)

public:
    using Options = ToolCenterOptions;

    static constexpr std::string_view autoUpdateKey = "autoUpdateTools";
    // The word recorded for a tool found on the PATH whose output held no version.
    static constexpr std::string_view installedWithoutVersion = "installed";

    ToolCenter(UserDefaults& defaults, Options options, QObject* parent = nullptr);
    ~ToolCenter() override;

    // "autoUpdateTools": true when unset or not a Boolean.
    static bool autoUpdate(const UserDefaults& defaults);
    bool autoUpdate() const { return autoUpdate(defaults_); }

    const Options& options() const { return options_; }
    const std::vector<ToolEntry>& catalog() const;
    std::optional<ToolEntry> tool(std::string_view id) const;
    const std::shared_ptr<ApprovalClock>& clock() const { return clock_; }
    // The one HTTP client of the newest-version lookups, made on first use.
    QNetworkAccessManager& network();

    const std::map<std::string, std::string>& installed() const { return installed_; }
    const std::map<std::string, InstallOrigin>& origins() const { return origins_; }
    const std::map<std::string, std::string>& latest() const { return latest_; }
    const std::set<std::string>& updating() const { return updating_; }
    const std::map<std::string, std::string>& errors() const { return errors_; }
    bool refreshing() const { return refreshes_ > 0; }
    bool checking() const { return checks_ > 0; }
    const std::optional<Date>& lastChecked() const { return lastChecked_; }
    const std::map<std::string, Job*>& installJobs() const { return installJobs_; }
    Job* installJob(const std::string& id) const;

    // The catalog tools with hasUpdate, in catalog order.
    std::vector<ToolEntry> updates() const;
    // Installed and latest both known, canUpdate, and latest newer (SemVer::isNewer).
    bool hasUpdate(const ToolEntry& tool) const;
    // By origin: brew, cask or npm need an install method of that kind; other or unknown need
    // the tool's update command.
    bool canUpdate(const ToolEntry& tool) const;
    // Both raw texts parse and the installed first number is below the latest one.
    bool isMajorUpdate(const ToolEntry& tool) const;

    Q_INVOKABLE bool hasUpdate(const QString& id) const;
    Q_INVOKABLE bool canUpdate(const QString& id) const;
    Q_INVOKABLE bool isMajorUpdate(const QString& id) const;

    // None removes the entry.
    void setInstalled(const std::string& id, std::optional<std::string> version);
    void setOrigin(const std::string& id, std::optional<InstallOrigin> origin);
    void setLatest(const std::string& id, std::string version);
    void setError(const std::string& id, std::optional<std::string> text);
    // False, changing nothing, when the tool is already updating.
    bool beginUpdate(const std::string& id);
    void endUpdate(const std::string& id);
    void setInstallJob(const std::string& id, Job* job);
    void beginRefresh();
    void endRefresh();
    void beginCheck();
    // Stamps lastChecked with `at` whatever other checks still run.
    void endCheck(Date at);

signals:
    void installedChanged();
    void originsChanged();
    void latestChanged();
    void updatingChanged();
    void errorsChanged();
    void refreshingChanged();
    void checkingChanged();
    void lastCheckedChanged();
    void installJobsChanged();
    void updatesChanged();

private:
    std::optional<ToolEntry> toolFor(const QString& id) const;

    QVariantMap qmlInstalled() const;
    QVariantMap qmlOrigins() const;
    QVariantMap qmlLatest() const;
    QStringList qmlUpdating() const;
    QVariantMap qmlErrors() const;
    QDateTime qmlLastChecked() const;
    QVariantMap qmlInstallJobs() const;
    QStringList qmlUpdates() const;
    int qmlUpdateCount() const;

    UserDefaults& defaults_;
    Options options_;
    std::shared_ptr<ApprovalClock> clock_;
    QNetworkAccessManager* network_ = nullptr;

    std::map<std::string, std::string> installed_;
    std::map<std::string, InstallOrigin> origins_;
    std::map<std::string, std::string> latest_;
    std::set<std::string> updating_;
    std::map<std::string, std::string> errors_;
    int refreshes_ = 0;
    int checks_ = 0;
    std::optional<Date> lastChecked_;
    std::map<std::string, Job*> installJobs_;
};

} // namespace lirm
