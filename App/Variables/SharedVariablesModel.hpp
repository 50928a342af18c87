#pragma once
// The "Shared variables" page: every variable set of the model, in its order (by name,
// ignoring case), as rows of id, name and the first four distinct keys, and the
// creation of a new set, which then opens. Made with the hub (`services`).
//
// Main thread only; nothing suspends.
#include "App/Shell/Window/KeyedListModel.hpp"
#include "LirmCore/Models/VarSet.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <string>

namespace lirm {

class AppServices;

class SharedVariablesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("App/Model/AppServices.hpp")
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(lirm::KeyedListModel* rows READ rows CONSTANT)

public:
    explicit SharedVariablesModel(QObject* parent = nullptr);
    ~SharedVariablesModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    // Roles: setId, name, keys.
    KeyedListModel* rows() const { return rows_; }

    // Opens the set's page.
    Q_INVOKABLE void open(const QString& setId);
    // The set that answers to the trimmed name, created when there is none, then opened;
    // a blank name does nothing. A failure goes to the log ("action failed: <why>", WARN)
    // and the banner, and the route stays.
    Q_INVOKABLE void create(const QString& name);

    // The set's first four keys in its order, each once, joined by ", ".
    static std::string keysPreview(const VarSet& set);

signals:
    void servicesChanged();

private:
    void refresh();

    QPointer<AppServices> services_;
    KeyedListModel* rows_;
};

} // namespace lirm
