#pragma once
// The Activity page: the model's activity entries filtered by who acted (`who`: "all",
// "ai", "me"), by agent (`agent`, with "ai" only; empty is every agent) and by a search
// text (`filter`), grouped by calendar day, newest first; and the approval requests
// that wait for the user, oldest first, with their texts masked (every secret the vault
// knows) before they are shown. Made with the hub (`services`). load() reads the newest
// entries from the store, as the page does when it appears; a failed read keeps the
// model's list and reports nothing.
//
// Day titles and times follow the user's time zone and locale unless `timeZone` and
// `localeName` name others (tests pin them); "today" is the hub's approval clock.
//
// Main thread only.
#include "App/Shell/Window/KeyedListModel.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

namespace lirm {

class AppServices;

class ActivityPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString who READ who WRITE setWho NOTIFY filtersChanged)
    Q_PROPERTY(QString agent READ agent WRITE setAgent NOTIFY filtersChanged)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filtersChanged)
    Q_PROPERTY(QStringList agents READ agents NOTIFY listChanged)
    Q_PROPERTY(QVariantList agentOptions READ agentOptions NOTIFY listChanged)
    Q_PROPERTY(bool showsAgentMenu READ showsAgentMenu NOTIFY listChanged)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY listChanged)
    Q_PROPERTY(lirm::KeyedListModel* groups READ groups CONSTANT)
    Q_PROPERTY(lirm::KeyedListModel* pending READ pending CONSTANT)

public:
    explicit ActivityPageModel(QObject* parent = nullptr);
    ~ActivityPageModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& who() const { return who_; }
    void setWho(const QString& who);
    const QString& agent() const { return agent_; }
    void setAgent(const QString& agent);
    const QString& filter() const { return filter_; }
    void setFilter(const QString& filter);
    void setTimeZone(const QString& zone);
    void setLocaleName(const QString& locale);

    QStringList agents() const { return agents_; }
    // "Every agent" (the empty value), then each agent: {value, label}.
    QVariantList agentOptions() const;
    bool showsAgentMenu() const { return who_ == QStringLiteral("ai") && !agents_.isEmpty(); }
    // "" while a group shows; "Nothing yet." without a search text; else "No matches.".
    const QString& emptyText() const { return emptyText_; }
    // Roles: dayId, dayTitle, entries (a list of ActivityRowData maps).
    KeyedListModel* groups() const { return groups_; }
    // Roles: requestId, title, line (the command, else the reason); masked.
    KeyedListModel* pending() const { return pending_; }

    Q_INVOKABLE void load();
    // The user's approve: the center asks for the device owner first when the request
    // needs it; a failed check leaves the request waiting.
    Q_INVOKABLE void approve(const QString& requestId);
    Q_INVOKABLE void deny(const QString& requestId);

signals:
    void servicesChanged();
    void filtersChanged();
    void listChanged();

private:
    void refresh();
    void followPending();
    QCoro::Task<void> maskPending();

    QPointer<AppServices> services_;
    QMetaObject::Connection auditWatch_;
    QMetaObject::Connection pendingWatch_;
    QString who_ = QStringLiteral("all");
    QString agent_;
    QString filter_;
    QString zone_;
    QString locale_;
    QStringList agents_;
    QString emptyText_;
    KeyedListModel* groups_;
    KeyedListModel* pending_;
    // Tells a masking that finishes late whether a newer one started.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

} // namespace lirm
