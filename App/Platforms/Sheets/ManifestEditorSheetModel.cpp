/*
 * Ties the manifest sheet to the application's services. The services and the platform id arrive
 * through separate setters, in either order, and each tries to load; the first load that finds the
 * platform fills the draft and sets ready_. That flag then blocks further loads, which would
 * overwrite edits, and opens save and fillWithAI, both of which work on the draft and emit done
 * when they succeed.
 */
#include "App/Platforms/Sheets/ManifestEditorSheetModel.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Platforms/Sheets/ManifestDraft.hpp"
#include "App/Terminal/LaunchOperations.hpp"

#include <exception>

namespace lirm {

// The draft is a child of this object, so Qt deletes it together with the model.
ManifestEditorSheetModel::ManifestEditorSheetModel(QObject* parent)
    : QObject(parent), draft_(new ManifestDraft(this)) {}

ManifestEditorSheetModel::~ManifestEditorSheetModel() = default;

void ManifestEditorSheetModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    services_ = services;
    emit servicesChanged();
    // With the services set first, this returns early on the empty id and setPlatformId does the
    // loading; in the other order the loading happens here.
    load();
}

void ManifestEditorSheetModel::setPlatformId(const QString& id) {
    if (platformId_ == id) {
        return;
    }
    platformId_ = id;
    emit platformIdChanged();
    load();
}

void ManifestEditorSheetModel::load() {
    // Copied once: the sheet edits what the platform was when it opened.
    if (ready_ || !services_ || platformId_.isEmpty()) {
        return;
    }
    const auto platform = services_->model().platform(platformId_.toStdString());
    if (!platform) {
        // ready_ stays false, so a later change of the id or the services tries again.
        setError(QStringLiteral("Not found: platform ") + platformId_);
        return;
    }
    // Filled before readyChanged, so its handlers already see the platform's manifest.
    draft_->setManifest(platform->manifest);
    ready_ = true;
    emit readyChanged();
}

void ManifestEditorSheetModel::setError(const QString& text) {
    if (error_ != text) {
        error_ = text;
        emit errorChanged();
    }
}

bool ManifestEditorSheetModel::save() {
    setError({});
    if (!services_ || !ready_) {
        setError(QStringLiteral("Not found: platform ") + platformId_);
        return false;
    }
    if (const auto refused = ManifestDraft::refusal(draft_->manifest())) {
        setError(QString::fromStdString(*refused));
        return false;
    }
    try {
        PlatformOperations::savePlatform(*services_, draft_->manifest(), Caller::user);
    } catch (const std::exception& failure) {
        // Caught here because exceptions must not travel through Qt's calls from QML. The draft
        // keeps its edits for another try.
        setError(QString::fromStdString(failure.what()));
        return false;
    }
    // Emitted last, with no member used afterwards, because a handler may close the sheet.
    emit done();
    return true;
}

bool ManifestEditorSheetModel::fillWithAI() {
    setError({});
    if (!services_ || !ready_) {
        return false;
    }
    const PlatformManifest& current = draft_->manifest();
    const std::string prompt = LaunchOperations::platformSetupPrompt(current.displayName, current);
    // A false answer has already put its reason into the banner.
    if (!LaunchOperations::askAgent(*services_, prompt)) {
        return false;
    }
    emit done();
    return true;
}

} // namespace lirm
