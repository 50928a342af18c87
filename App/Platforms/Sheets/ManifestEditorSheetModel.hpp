#pragma once
// What the manifest editor of one platform shows and does. The sheet edits its own copy of
// the platform's manifest (`draft`), taken once when the sheet is made; nothing is stored
// before Save, and making the sheet writes nothing.
//
// save() refuses a role with an empty or invalid env var name (ManifestDraft::refusal),
// then stores the copy through PlatformOperations::savePlatform with caller user; its
// error goes to `error` (red, under the form; never to the log or the banner) and the
// sheet stays open. fillWithAI() hands the copy, unsaved edits included, to an AI agent
// (LaunchOperations::askAgent on platformSetupPrompt); it saves nothing. Each action
// starts by clearing the previous action's error. `done` asks the sheet to close: after a
// save that worked, and after an agent's tab opened.
//
// Main thread only.
#include "App/Model/AppServices.hpp"
#include "App/Platforms/Sheets/ManifestDraft.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class ManifestEditorSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString platformId READ platformId WRITE setPlatformId NOTIFY platformIdChanged)
    Q_PROPERTY(lirm::ManifestDraft* draft READ draft CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit ManifestEditorSheetModel(QObject* parent = nullptr);
    ~ManifestEditorSheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& platformId() const { return platformId_; }
    void setPlatformId(const QString& id);
    ManifestDraft* draft() const { return draft_; }
    // The platform was found and its manifest copied.
    bool ready() const { return ready_; }
    const QString& error() const { return error_; }

    Q_INVOKABLE bool save();
    Q_INVOKABLE bool fillWithAI();

signals:
    void servicesChanged();
    void platformIdChanged();
    void readyChanged();
    void errorChanged();
    void done();

private:
    void load();
    void setError(const QString& text);

    QPointer<AppServices> services_;
    QString platformId_;
    ManifestDraft* draft_;
    bool ready_ = false;
    QString error_;
};

} // namespace lirm
