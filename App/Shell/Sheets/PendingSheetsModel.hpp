#pragma once
// Which request sheet the main window presents: the first waiting approval,
// else (only while no approval waits) the first waiting secret prompt, else
// none. The window makes a fresh sheet whenever the id changes, so the next
// request never inherits the last one's sheet.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class AppServices;

class PendingSheetsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* services READ servicesObject WRITE setServicesObject NOTIFY servicesChanged)
    Q_PROPERTY(QString sheet READ sheet NOTIFY changed)
    Q_PROPERTY(QString requestId READ requestId NOTIFY changed)
    Q_PROPERTY(QString promptId READ promptId NOTIFY changed)

public:
    explicit PendingSheetsModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    // "approval", "prompt" or "" (nothing waits).
    const QString& sheet() const { return sheet_; }
    // The approval to show; empty unless sheet is "approval".
    const QString& requestId() const { return requestId_; }
    // The prompt to show; empty unless sheet is "prompt".
    const QString& promptId() const { return promptId_; }

signals:
    void servicesChanged();
    // Any of sheet, requestId and promptId changed.
    void changed();

private:
    QObject* servicesObject() const;
    void setServicesObject(QObject* services);
    void update();

    QPointer<AppServices> services_;
    QMetaObject::Connection approvalsWatch_;
    QMetaObject::Connection promptsWatch_;
    QString sheet_;
    QString requestId_;
    QString promptId_;
};

} // namespace lirm
