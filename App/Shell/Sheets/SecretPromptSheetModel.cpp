/*
 * Setting either the hub or the prompt's id runs attach(), which looks the prompt up in the
 * center's pending list, copies its raw texts and starts the coroutine that masks them. The
 * center's pendingChanged signal then leads to followPending(), which notices when the prompt has
 * gone. The typed text is read from and written to the center's draft at each access, so no second
 * copy has to be kept in step. submit() and cancel() only tell the center; the change of state and
 * answered() follow from its signal.
 */
#include "App/Shell/Sheets/SecretPromptSheetModel.hpp"

#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Shell/Sheets/SheetText.hpp"

#include <algorithm>

namespace lirm {

SecretPromptSheetModel::SecretPromptSheetModel(QObject* parent) : QObject(parent) {}

SecretPromptSheetModel::~SecretPromptSheetModel() = default;

QObject* SecretPromptSheetModel::servicesObject() const { return services_.data(); }

void SecretPromptSheetModel::setServicesObject(QObject* services) {
    setServices(qobject_cast<AppServices*>(services));
}

void SecretPromptSheetModel::setServices(AppServices* services) {
    if (services == services_) {
        return;
    }
    services_ = services;
    emit servicesChanged();
    attach();
}

void SecretPromptSheetModel::setPromptId(const QString& id) {
    if (id == promptId_) {
        return;
    }
    promptId_ = id;
    emit promptIdChanged();
    attach();
}

void SecretPromptSheetModel::attach() {
    // A loadTexts() still waiting from an earlier attach holds the old number, say 1 against 2
    // now, and ends without writing its texts over the new prompt's.
    ++*generation_;
    // Without this, attaching again would leave the former connection in place and followPending()
    // would run for a center no longer shown.
    disconnect(pendingWatch_);
    pending_ = ready_ = fromAgent_ = announcedAnswer_ = false;
    title_.clear();
    message_.clear();
    rawTitle_.clear();
    rawMessage_.clear();
    if (services_ && !promptId_.isEmpty()) {
        SecretPromptCenter& center = services_->prompts();
        const std::string id = promptId_.toStdString();
        const auto& waiting = center.pending();
        const auto found =
            std::find_if(waiting.begin(), waiting.end(), [&](const SecretPrompt& item) { return item.id == id; });
        // An id that is no longer waiting leaves the model empty and unconnected, so answered() is
        // not emitted for it.
        if (found != waiting.end()) {
            pending_ = true;
            fromAgent_ = found->fromAgent;
            rawTitle_ = found->title;
            rawMessage_ = found->message;
            pendingWatch_ =
                connect(&center, &SecretPromptCenter::pendingChanged, this, &SecretPromptSheetModel::followPending);
            loadTexts();
        }
    }
    emit promptChanged();
    emit stateChanged();
    emit valueChanged();
}

QCoro::Task<void> SecretPromptSheetModel::loadTexts() {
    // The sheet may be destroyed during the wait, so members are touched afterwards only once self
    // is known to be alive; the shared counter lives on with the coroutine.
    QPointer self(this);
    const std::shared_ptr<int> generation = generation_;
    const int mine = *generation;
    // services_ is read before the first suspension, while it is still the hub that attach()
    // checked.
    const Masker masker = co_await SheetText::knownSecrets(services_->model());
    if (!self || *generation != mine) {
        co_return;
    }
    title_ = QString::fromStdString(SheetText::line(rawTitle_, masker));
    message_ = QString::fromStdString(SheetText::lines(rawMessage_, masker));
    ready_ = true;
    emit promptChanged();
    emit stateChanged();
}

void SecretPromptSheetModel::followPending() {
    if (!pending_ || !services_) {
        return;
    }
    const std::string id = promptId_.toStdString();
    const auto& waiting = services_->prompts().pending();
    if (std::any_of(waiting.begin(), waiting.end(), [&](const SecretPrompt& item) { return item.id == id; })) {
        return;
    }
    // Cleared before the signals, so a handler that causes another pendingChanged stops at the
    // guard above and answered() is not repeated.
    pending_ = false;
    emit stateChanged();
    emit valueChanged();
    if (!announcedAnswer_) {
        announcedAnswer_ = true;
        emit answered();
    }
}

QString SecretPromptSheetModel::value() const {
    if (!pending_ || !services_) {
        return {};
    }
    return QString::fromStdString(services_->prompts().draft(promptId_.toStdString()));
}

void SecretPromptSheetModel::setValue(const QString& value) {
    // An unchanged text ends here, so a field bound to value does not echo its own edit back.
    if (!pending_ || !services_ || value == this->value()) {
        return;
    }
    services_->prompts().setDraft(promptId_.toStdString(), value.toStdString());
    emit valueChanged();
}

bool SecretPromptSheetModel::canSave() const {
    return pending_ && !SecretPromptCenter::trimmed(value().toStdString()).empty();
}

void SecretPromptSheetModel::submit() {
    if (!pending_ || !services_) {
        return;
    }
    SecretPromptCenter& center = services_->prompts();
    // Id and text are taken into locals because the members may be gone once the center acts on
    // the answer.
    const std::string id = promptId_.toStdString();
    std::string taken = center.draft(id);
    center.setDraft(id, {});
    // The answer may end this sheet (and this object) before submit returns.
    center.submit(id, std::move(taken));
}

void SecretPromptSheetModel::cancel() {
    if (!pending_ || !services_) {
        return;
    }
    const std::string id = promptId_.toStdString();
    services_->prompts().submit(id, std::nullopt);
}

} // namespace lirm
