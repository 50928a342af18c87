/*
 * Translates between the approval center's auto-approve mode and the labels the settings page
 * shows. Reading goes from the mode through choiceFor to a label; writing goes from a label
 * through choiceFromLabel and modeFor back to the center. The mode itself is not kept here, only
 * the hub pointer and whether a confirmation for "Always" is open. Until setServices supplies a
 * hub, the getters give defaults and the setters do nothing.
 */
#include "App/Settings/AutoApproveModel.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"

#include <array>
#include <chrono>

namespace lirm {

namespace {

using namespace std::chrono_literals;

// The order here is the order in which the page lists the choices. choiceFromLabel searches the
// same array, so a choice left out of it could be neither shown nor chosen.
constexpr std::array allChoices{AutoApproveModel::Choice::off, AutoApproveModel::Choice::min15,
                                AutoApproveModel::Choice::hour, AutoApproveModel::Choice::session,
                                AutoApproveModel::Choice::always};

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

AutoApproveModel::AutoApproveModel(QObject* parent) : QObject(parent) {}

void AutoApproveModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Without this, changes in the former hub's center would go on emitting changed for a page
    // that now shows another one.
    if (services_) {
        services_->approvals().disconnect(this);
    }
    services_ = services;
    if (services_) {
        connect(&services_->approvals(), &ApprovalCenter::autoApproveChanged, this,
                &AutoApproveModel::changed);
    }
    emit servicesChanged();
    emit changed();
}

// The label is also what the page sends back to choose, so choiceFromLabel compares with this same
// text. The return after the switch covers a value outside the enum.
std::string_view AutoApproveModel::label(Choice choice) {
    switch (choice) {
    case Choice::off:
        return "Off";
    case Choice::min15:
        return "15 min";
    case Choice::hour:
        return "1 hour";
    case Choice::session:
        return "Until quit";
    case Choice::always:
        return "Always";
    }
    return "Off";
}

std::optional<AutoApproveModel::Choice> AutoApproveModel::choiceFromLabel(std::string_view text) {
    for (Choice choice : allChoices) {
        // The match is exact, including case: "15 min" gives min15, while "15 Min" gives no choice
        // and choose then ignores it.
        if (label(choice) == text) {
            return choice;
        }
    }
    return std::nullopt;
}

AutoApproveModel::Choice AutoApproveModel::choiceFor(const AutoApprove& mode, Date now) {
    if (!mode.isActive(now)) {
        return Choice::off;
    }
    switch (mode.kind) {
    case AutoApprove::Kind::session:
        return Choice::session;
    case AutoApprove::Kind::always:
        return Choice::always;
    case AutoApprove::Kind::until:
        // One hour chosen at 12:00 ends at 13:00. At 12:44:59 there are 901 s left and the page
        // shows "1 hour"; at 12:45:00 there are 900 s left and it shows "15 min".
        return mode.end - now > 900s ? Choice::hour : Choice::min15;
    case AutoApprove::Kind::off:
        break;
    }
    return Choice::off;
}

AutoApprove AutoApproveModel::modeFor(Choice choice, Date now) {
    switch (choice) {
    case Choice::off:
        return AutoApprove::off();
    case Choice::min15:
        // The mode holds an end time, not a duration: chosen at 12:00, it ends at 12:15. So now
        // must come from the clock that choiceFor is later given, which is the center's.
        return AutoApprove::until(now + 900s);
    case Choice::hour:
        return AutoApprove::until(now + 3600s);
    case Choice::session:
        return AutoApprove::session();
    case Choice::always:
        return AutoApprove::always();
    }
    return AutoApprove::off();
}

std::string AutoApproveModel::statusLine(const AutoApprove& mode, Date now) {
    return mode.isActive(now) ? "On, " + mode.text(now) : std::string(inactiveText);
}

bool AutoApproveModel::askOnLogin() const {
    return services_ ? ApprovalCenter::askOnLogin(services_->defaults()) : true;
}

void AutoApproveModel::setAskOnLogin(bool on) {
    // An absent key is written even when the value equals the default, so the user's explicit
    // choice is recorded. Only a stored, equal value is left alone.
    if (!services_ || (services_->defaults().contains(askOnLoginKey) && askOnLogin() == on)) {
        return;
    }
    services_->defaults().setBool(askOnLoginKey, on);
    emit changed();
}

QString AutoApproveModel::selection() const {
    if (!services_) {
        return qs(label(Choice::off));
    }
    const ApprovalCenter& center = services_->approvals();
    return qs(label(choiceFor(center.autoApprove(), center.clock().now())));
}

QString AutoApproveModel::statusText() const {
    if (!services_) {
        return qs(inactiveText);
    }
    const ApprovalCenter& center = services_->approvals();
    return QString::fromStdString(statusLine(center.autoApprove(), center.clock().now()));
}

bool AutoApproveModel::active() const {
    return services_ && services_->approvals().autoIsActive();
}

QStringList AutoApproveModel::choices() const {
    QStringList labels;
    for (Choice choice : allChoices) {
        labels.append(qs(label(choice)));
    }
    return labels;
}

void AutoApproveModel::choose(const QString& text) {
    const std::optional<Choice> choice = choiceFromLabel(text.toStdString());
    if (!services_ || !choice) {
        return;
    }
    if (*choice == Choice::always) {
        // If the mode is "Always" already there is nothing to confirm. Otherwise only the flag
        // changes here, and the center keeps its present mode.
        if (services_->approvals().autoApprove().kind != AutoApprove::Kind::always) {
            confirmingAlways_ = true;
            emit changed();
        }
        return;
    }
    // Picking another choice withdraws an open confirmation, so a later confirmAlways has no
    // effect.
    confirmingAlways_ = false;
    ApprovalCenter& center = services_->approvals();
    center.setAutoApprove(modeFor(*choice, center.clock().now()));
    // Emitted here as well as through the center's signal, because the center knows nothing of the
    // confirmation flag.
    emit changed();
}

void AutoApproveModel::confirmAlways() {
    if (!services_ || !confirmingAlways_) {
        return;
    }
    // Cleared before the mode is set, so whoever reacts to the center's signal already reads the
    // confirmation as closed.
    confirmingAlways_ = false;
    services_->approvals().setAutoApprove(AutoApprove::always());
    emit changed();
}

void AutoApproveModel::cancelAlways() {
    if (confirmingAlways_) {
        confirmingAlways_ = false;
        emit changed();
    }
}

} // namespace lirm
