/*
 * Keeps the fields of a form and lets one save run at a time. save() copies the fields into a
 * request, marks the form busy and starts run(), a coroutine that nobody awaits and that reports
 * back through the members and signals. Each setter returns early on an equal value, so a QML
 * binding that writes back what it read causes no further signals. `abort_` is shared with the
 * running coroutine and is how cancel() reaches it.
 */
#include "App/Accounts/Sheets/PasteTokenSheetModel.hpp"

#include "App/Model/AppServices.hpp"

#include <exception>
#include <utility>

namespace lirm {

PasteTokenSheetModel::PasteTokenSheetModel(QObject* parent) : QObject(parent) {}

void PasteTokenSheetModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    if (services_) {
        // The null signal and slot stand for all connections from the old model to this object.
        // Left in place, they would go on announcing platform changes of services no longer shown.
        disconnect(&services_->model(), nullptr, this, nullptr);
    }
    services_ = services;
    if (services_) {
        connect(&services_->model(), &AppModel::platformsChanged, this, &PasteTokenSheetModel::platformChanged);
    }
    emit servicesChanged();
    // The title and the key hint are read through the services, so they change along with them.
    emit platformChanged();
}

void PasteTokenSheetModel::setPlatformId(const QString& id) {
    if (id == platformId_) {
        return;
    }
    platformId_ = id;
    emit platformChanged();
}

void PasteTokenSheetModel::setInitialName(const QString& name) {
    if (name == initialName_) {
        return;
    }
    initialName_ = name;
    emit initialNameChanged();
    // An initial name "Work" fills the field, and a later "Home" replaces it. Once setName() has
    // run, the field is left alone.
    if (!nameTyped_ && name_ != name) {
        name_ = name;
        emit nameChanged();
    }
}

// Looked up on each call and not cached, so a platform change shows as soon as its signal is
// emitted. On none, the title falls back to the platform id and the hint to "token".
std::optional<PlatformManifest> PasteTokenSheetModel::manifest() const {
    if (!services_) {
        return std::nullopt;
    }
    const auto platform = services_->model().platform(platformId_.toStdString());
    if (!platform) {
        return std::nullopt;
    }
    return platform->manifest;
}

QString PasteTokenSheetModel::title() const {
    const auto found = manifest();
    return QStringLiteral("Add %1 with an API key").arg(QString::fromStdString(found ? found->displayName : platformId_.toStdString()));
}

QString PasteTokenSheetModel::keyHint() const {
    const auto found = manifest();
    return QStringLiteral("Passed to the CLI as ") +
           QString::fromStdString(found ? PasteTokenOperation::keyVariable(*found) : std::string("token"));
}

void PasteTokenSheetModel::setName(const QString& name) {
    // Set before the comparison, so entering the text already there also counts as typed.
    nameTyped_ = true;
    if (name == name_) {
        return;
    }
    name_ = name;
    emit nameChanged();
}

void PasteTokenSheetModel::setToken(const QString& token) {
    if (entry_.setToken(token)) {
        emit tokenChanged();
        // canSave() depends on the key, and its property is notified by stateChanged. The kind has
        // no part in it, so setKind() leaves this signal out.
        emit stateChanged();
    }
}

void PasteTokenSheetModel::setKind(const QString& kind) {
    if (entry_.setKind(kind)) {
        emit kindChanged();
    }
}

bool PasteTokenSheetModel::canSave() const {
    return !busy_ && entry_.hasToken();
}

void PasteTokenSheetModel::save() {
    if (!services_ || !canSave()) {
        return;
    }
    // Set before run() is called, because the coroutine starts at once and can end before it first
    // suspends, for example on an unknown platform.
    busy_ = true;
    emit stateChanged();
    // A new flag for each save, so a cancel meant for an earlier run cannot stop this one.
    abort_ = std::make_shared<bool>(false);
    run(PasteTokenOperation::Request{platformId_.toStdString(), name_.toStdString(), kind().toStdString(),
                                     token().toStdString()},
        abort_);
}

QCoro::Task<void> PasteTokenSheetModel::run(PasteTokenOperation::Request request,
                                            PasteTokenOperation::AbortFlag abort) {
    // This object can be destroyed while the run is suspended, so no member is touched after the
    // await until `self` has been read.
    QPointer self(this);
    AppServices& hub = *services_;
    std::optional<std::string> failure;
    try {
        co_await PasteTokenOperation::addAccount(hub, std::move(request), abort);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // The flag is read through the coroutine's own copy. An aborted run drops its outcome, an
    // error included, because cancel() has already emitted done().
    if (!self || *abort) {
        co_return;
    }
    busy_ = false;
    if (failure) {
        error_ = QString::fromStdString(*failure);
        emit stateChanged();
        co_return;
    }
    entry_.setToken({});
    emit tokenChanged();
    emit stateChanged();
    emit done();
}

void PasteTokenSheetModel::cancel() {
    // Null until the first save. After a run has ended, setting its flag has no effect.
    if (abort_) {
        *abort_ = true;
    }
    emit done();
}

} // namespace lirm
