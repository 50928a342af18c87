#pragma once
// What a command started in one folder gets, for the folder binding editor: the
// resolution of the folder's layers as a plain shell sees them (no terminal session, no
// command choices) as preview lines (FolderPageLogic::previewLines) and the warnings
// met. Recomputed whenever the model changes (every save ends in one), so it follows the
// editor. Secret values are never part of it. Untrusted `.lirm.toml` files are only
// named in the warnings; drawing the preview asks the user nothing.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class AppServices;
class KeyedListModel;

class ResolvedPreviewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* services READ servicesObject WRITE setServicesObject NOTIFY servicesChanged)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QObject* lines READ lines CONSTANT)
    Q_PROPERTY(QStringList warnings READ warnings NOTIFY warningsChanged)

public:
    explicit ResolvedPreviewModel(QObject* parent = nullptr);

    QString folder() const { return folder_; }
    void setFolder(const QString& folder);
    // lineId (its position), key, value, hasValue, origin, fromFolder.
    QObject* lines() const;
    KeyedListModel* lineModel() const { return lines_; }
    QStringList warnings() const { return warnings_; }

    void refresh();

signals:
    void servicesChanged();
    void folderChanged();
    void warningsChanged();

private:
    QObject* servicesObject() const;
    void setServicesObject(QObject* services);

    QPointer<AppServices> services_;
    QString folder_;
    KeyedListModel* lines_;
    QStringList warnings_;
};

} // namespace lirm
