#pragma once
// What the picker of the folders in which AI agents may use an account shows: one chip per
// listed folder (its last path component, its path with "~" as the tooltip) and the known
// project folders (AppModel::folders) not yet listed, for the "Add" menu. It keeps no list
// of its own: `folders` is the edit sheet's list, and every change is handed back through
// `edited` with the whole new list. Paths are added absolute, compared as plain text,
// never twice; removing a folder drops every entry equal to it.
//
// Main thread only.
#include "App/Model/AppServices.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <string>
#include <vector>

namespace lirm {


class AiFolderPickerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QStringList folders READ folders WRITE setFolders NOTIFY foldersChanged)
    // {path, name, tip} per listed folder, in list order.
    Q_PROPERTY(QVariantList chips READ chips NOTIFY foldersChanged)
    // {path, label} per known folder not listed, in the model's order.
    Q_PROPERTY(QVariantList offered READ offered NOTIFY offeredChanged)

public:
    explicit AiFolderPickerModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QStringList& folders() const { return folders_; }
    void setFolders(const QStringList& folders);
    QVariantList chips() const;
    QVariantList offered() const;

    Q_INVOKABLE void add(const QString& path);
    Q_INVOKABLE void remove(const QString& path);
    // The desktop's folder chooser; the choice goes to add.
    Q_INVOKABLE void choose();

    static std::vector<std::string> adding(std::vector<std::string> list, const std::string& path);
    static std::vector<std::string> removing(std::vector<std::string> list, const std::string& path);
    static std::vector<std::string> offered(const std::vector<std::string>& known,
                                            const std::vector<std::string>& list);
    // The last path component; the path itself when it has none ("/").
    static std::string chipName(const std::string& path);

signals:
    void servicesChanged();
    void foldersChanged();
    void offeredChanged();
    void edited(const QStringList& folders);

private:
    std::vector<std::string> list() const;
    void hand(const std::vector<std::string>& list);

    QPointer<AppServices> services_;
    QMetaObject::Connection foldersWatch_;
    QStringList folders_;
};

} // namespace lirm
