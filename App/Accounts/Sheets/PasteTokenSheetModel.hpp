#pragma once
// What the paste-token sheet shows and does: a new account of one platform
// (`platformId`, a stored platform's id) from a pasted key, the name proposed by
// `initialName`. save() hands the values of the press to PasteTokenOperation and
// stays `busy` ("Checking…") until the run ends; on success it empties the key and
// emits done(). A failure shows in `error` with everything typed kept.
//
// cancel() emits done() at once; during a save it also tells the run to abort, so
// the account that run is making is removed once its check has ended.
//
// Main thread only.
#include "App/Accounts/Sheets/PasteTokenOperation.hpp"
#include "App/Accounts/Sheets/TokenEntry.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class AppServices;

class PasteTokenSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString platformId READ platformId WRITE setPlatformId NOTIFY platformChanged)
    Q_PROPERTY(QString initialName READ initialName WRITE setInitialName NOTIFY initialNameChanged)
    Q_PROPERTY(QString title READ title NOTIFY platformChanged)
    Q_PROPERTY(QString keyHint READ keyHint NOTIFY platformChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString token READ token WRITE setToken NOTIFY tokenChanged)
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)

public:
    explicit PasteTokenSheetModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& platformId() const { return platformId_; }
    void setPlatformId(const QString& id);
    const QString& initialName() const { return initialName_; }
    // Also the name, while nothing was typed.
    void setInitialName(const QString& name);

    // "Add <display name> with an API key".
    QString title() const;
    // "Passed to the CLI as <variable>".
    QString keyHint() const;
    const QString& name() const { return name_; }
    void setName(const QString& name);
    const QString& token() const { return entry_.token(); }
    void setToken(const QString& token);
    const QString& kind() const { return entry_.kind(); }
    void setKind(const QString& kind);
    bool busy() const { return busy_; }
    // A key that is more than white space and line breaks, and no save running.
    bool canSave() const;
    const QString& error() const { return error_; }

    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

signals:
    void servicesChanged();
    void platformChanged();
    void initialNameChanged();
    void nameChanged();
    void tokenChanged();
    void kindChanged();
    void stateChanged();
    void done();

private:
    QCoro::Task<void> run(PasteTokenOperation::Request request, PasteTokenOperation::AbortFlag abort);
    std::optional<PlatformManifest> manifest() const;

    QPointer<AppServices> services_;
    QString platformId_;
    QString initialName_;
    QString name_;
    bool nameTyped_ = false;
    TokenEntry entry_;
    bool busy_ = false;
    QString error_;
    PasteTokenOperation::AbortFlag abort_;
};

} // namespace lirm
