#pragma once
// The "History" card of a folder's page: the "exec" and "run" entries of the model's
// activity list whose folder is `folder` or lies below it, newest first; five while
// collapsed and every match once `showAll` is on. Made with the hub (`services`) and
// the folder (an absolute or "~" path). Follows the model's activity list.
//
// Main thread only; nothing suspends.
#include "App/Shell/Window/KeyedListModel.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class AppServices;

class FolderHistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(bool showAll READ showAll WRITE setShowAll NOTIFY showAllChanged)
    Q_PROPERTY(lirm::KeyedListModel* rows READ rows CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool hasButton READ hasButton NOTIFY countChanged)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY buttonTextChanged)

public:
    static constexpr int collapsedRows = 5;

    explicit FolderHistoryModel(QObject* parent = nullptr);
    ~FolderHistoryModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& folder() const { return folder_; }
    void setFolder(const QString& folder);
    bool showAll() const { return showAll_; }
    void setShowAll(bool on);

    // Roles: entryId, entry (ActivityRowData).
    KeyedListModel* rows() const { return rows_; }
    // Every match, shown or not.
    int count() const { return count_; }
    bool hasButton() const { return count_ > collapsedRows; }
    // "Show less" while expanded, else "Show all <count>".
    QString buttonText() const;

    Q_INVOKABLE void toggle() { setShowAll(!showAll_); }

signals:
    void servicesChanged();
    void folderChanged();
    void showAllChanged();
    void countChanged();
    void buttonTextChanged();

private:
    void refresh();

    QPointer<AppServices> services_;
    QMetaObject::Connection auditWatch_;
    QString folder_;
    bool showAll_ = false;
    int count_ = 0;
    KeyedListModel* rows_;
};

} // namespace lirm
