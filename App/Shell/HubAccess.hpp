#pragma once
// How the views reach the service hub: the QML singleton `Hub`, whose
// `services` and `model` are the application's shared hub unless a window
// made for a test or a screenshot hands it another one first.
#include "App/Model/AppModel.hpp"
#include "App/Model/AppServices.hpp"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lirm {

class HubAccess : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Hub)
    QML_SINGLETON
    Q_PROPERTY(lirm::AppServices* services READ services CONSTANT)
    Q_PROPERTY(lirm::AppModel* model READ model CONSTANT)

public:
    explicit HubAccess(QObject* parent = nullptr) : QObject(parent) {}

    // The hub the views of windows made from now on see; none: the shared one.
    static void use(AppServices* services);

    AppServices* services() const;
    AppModel* model() const { return &services()->model(); }
};

} // namespace lirm
