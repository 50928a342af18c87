#pragma once
// The "Approvals" block of the settings page: whether an AI login asks first
// ("approvals.askOnLogin", a Boolean, true when absent) and the approval center's
// auto-approve mode, shown as one of five choices and written back as a mode.
//
// "Always" outlives restarts and answers every request that needs no password from
// then on, so choosing it only asks for a confirmation (`confirmingAlways`); the
// mode changes when the user confirms. Every other choice applies at once.
//
// The status line and the selection are computed from the center's mode and clock
// whenever the mode changes or the page redraws (`refresh`); no timer runs.
//
// Main thread only.
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Model/AppServices.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class AutoApproveModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(bool askOnLogin READ askOnLogin WRITE setAskOnLogin NOTIFY changed)
    Q_PROPERTY(QString selection READ selection NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(QStringList choices READ choices CONSTANT)
    Q_PROPERTY(bool confirmingAlways READ confirmingAlways NOTIFY changed)

public:
    enum class Choice { off, min15, hour, session, always };

    static constexpr std::string_view askOnLoginKey = "approvals.askOnLogin";
    static constexpr std::string_view inactiveText = "Production accounts always ask.";

    explicit AutoApproveModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    // "Off", "15 min", "1 hour", "Until quit", "Always".
    static std::string_view label(Choice choice);
    static std::optional<Choice> choiceFromLabel(std::string_view label);
    // The choice a mode shows at `now`: an inactive mode is off, a timed one with more
    // than 900 s left is one hour, with 900 s or less fifteen minutes.
    static Choice choiceFor(const AutoApprove& mode, Date now);
    // The mode a choice sets at `now`.
    static AutoApprove modeFor(Choice choice, Date now);
    // "On, <the center's text>" while active, else inactiveText.
    static std::string statusLine(const AutoApprove& mode, Date now);

    bool askOnLogin() const;
    void setAskOnLogin(bool on);
    QString selection() const;
    QString statusText() const;
    bool active() const;
    QStringList choices() const;
    bool confirmingAlways() const { return confirmingAlways_; }

    // Applies the choice, except "Always", which waits for confirmAlways.
    Q_INVOKABLE void choose(const QString& label);
    Q_INVOKABLE void confirmAlways();
    Q_INVOKABLE void cancelAlways();
    // The selection and the status line computed again.
    Q_INVOKABLE void refresh() { emit changed(); }

signals:
    void servicesChanged();
    void changed();

private:
    QPointer<AppServices> services_;
    bool confirmingAlways_ = false;
};

} // namespace lirm
