#pragma once
// One row of the Tools page: a catalog tool (`toolId`) with its status text and its one
// action, both following the tool center, the tool's install job and the model's accounts.
//
// Status, first match: "updating" (the tool is in `updating`); "update" (installed with a
// newer version it can update to: "<installed> → <latest>", `major` for a new first number);
// "installed" (the version); "installing" (not installed, its install job running); else
// "none". Action, first match: "get" (not installed); "update" (an update exists; disabled
// while updating); "check" (no accounts to manage); "accounts" ("1 account", "3 accounts");
// "login" (no account yet).
//
// The account count is that of the platform the tool's logins use (its manifest's name),
// 0 when no manifest can be made. update() runs the tool's update in a terminal tab as a task
// of its own, which leaving the page does not end.
//
// Main thread only.
// The whole hub: moc needs the type of the `services` property complete.
#include "App/Jobs/Job.hpp"
#include "App/Model/AppServices.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>

namespace lirm {


class ToolRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString toolId READ toolId WRITE setToolId NOTIFY toolChanged)
    Q_PROPERTY(QString name READ name NOTIFY toolChanged)
    Q_PROPERTY(QString binary READ binary NOTIFY toolChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY toolChanged)
    Q_PROPERTY(QString status READ status NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool major READ major NOTIFY stateChanged)
    Q_PROPERTY(QString action READ action NOTIFY stateChanged)
    Q_PROPERTY(QString actionText READ actionText NOTIFY stateChanged)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY stateChanged)

public:
    enum class Status { updating, update, installed, installing, none };
    enum class Action { get, update, check, accounts, login };

    // What the row is drawn from.
    struct Facts {
        std::optional<std::string> installed = std::nullopt;
        std::optional<std::string> latest = std::nullopt;
        bool updating = false;
        bool hasUpdate = false;
        bool major = false;
        bool installRunning = false;
        bool supportsAccounts = false;
        int accounts = 0;

        bool operator==(const Facts&) const = default;
    };

    explicit ToolRowModel(QObject* parent = nullptr);
    ~ToolRowModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& toolId() const { return toolId_; }
    void setToolId(const QString& id);

    QString name() const;
    QString binary() const;
    QString summary() const;
    QString status() const;
    QString statusText() const;
    bool major() const;
    QString action() const;
    QString actionText() const;
    bool actionEnabled() const;

    const Facts& facts() const { return facts_; }

    Q_INVOKABLE void update();

    static Status statusOf(const Facts& facts);
    static Action actionOf(const Facts& facts);
    // The status's text: "Updating…", "1.2.0 → 2.0.0", the version, "Installing…", empty.
    static QString statusTextOf(const Facts& facts);
    // "Get", "Update", "1 account", "2 accounts", "Log in"; empty for the check mark.
    static QString actionTextOf(const Facts& facts);

signals:
    void servicesChanged();
    void toolChanged();
    void stateChanged();

private:
    void resolveTool();
    void watchJob();
    // Reads the facts again; stateChanged only when they changed.
    void refresh();
    Facts read() const;

    QPointer<AppServices> services_;
    QString toolId_;
    std::optional<ToolEntry> tool_;
    // The platform id of the tool's accounts, when a manifest can be made.
    std::optional<std::string> platform_;
    QPointer<Job> job_;
    Facts facts_;
};

} // namespace lirm
