/*
 * Reduces the hub's two waiting lists to the one sheet to present. Both centers' pendingChanged
 * signals lead to update(), which works out the choice afresh from the lists instead of tracking
 * single arrivals and answers.
 */
#include "App/Shell/Sheets/PendingSheetsModel.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Model/AppServices.hpp"

namespace lirm {

PendingSheetsModel::PendingSheetsModel(QObject* parent) : QObject(parent) {}

QObject* PendingSheetsModel::servicesObject() const { return services_.data(); }

void PendingSheetsModel::setServicesObject(QObject* services) { setServices(qobject_cast<AppServices*>(services)); }

void PendingSheetsModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    // Without this, the previous hub's signals would go on triggering updates after a switch.
    disconnect(approvalsWatch_);
    disconnect(promptsWatch_);
    services_ = services;
    if (services_) {
        approvalsWatch_ =
            connect(&services_->approvals(), &ApprovalCenter::pendingChanged, this, &PendingSheetsModel::update);
        promptsWatch_ =
            connect(&services_->prompts(), &SecretPromptCenter::pendingChanged, this, &PendingSheetsModel::update);
    }
    emit servicesChanged();
    update();
}

void PendingSheetsModel::update() {
    QString sheet;
    QString request;
    QString prompt;
    if (services_) {
        // With approval A and prompt P waiting, the result is "approval" with A; when A leaves, it
        // becomes "prompt" with P.
        if (const auto& approvals = services_->approvals().pending(); !approvals.empty()) {
            sheet = QStringLiteral("approval");
            request = QString::fromStdString(approvals.front().id);
        } else if (const auto& prompts = services_->prompts().pending(); !prompts.empty()) {
            sheet = QStringLiteral("prompt");
            prompt = QString::fromStdString(prompts.front().id);
        }
    }
    // A request queued behind the first changes nothing here, so the open sheet is not rebuilt
    // under the user.
    if (sheet == sheet_ && request == requestId_ && prompt == promptId_) {
        return;
    }
    sheet_ = sheet;
    requestId_ = request;
    promptId_ = prompt;
    emit changed();
}

} // namespace lirm
