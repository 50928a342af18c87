#pragma once
// What the approval sheet shows of one waiting request, and its answers. Made
// by the sheet with the hub (`services`) and the request's id (`requestId`);
// it copies the request when both are set and follows the approval center
// from then on: `pending` turns false, and answered() is emitted once, when
// the request leaves the center's pending list (answered here or elsewhere,
// auto-approved or timed out).
//
// The texts are shown only once every secret the vault knows has been masked
// in them (`ready`), with controls and direction marks escaped. Approve is
// not armed until armingDelay after the request was set, timed by the
// center's clock, so a Return meant for something else cannot approve a
// request that just appeared. A request that needs the device owner asks the
// center's owner authentication first; when that fails the request stays
// pending and `message` says why.
//
// Main thread only.
#include "App/Approvals/ApprovalClock.hpp"
#include "App/Approvals/ApprovalRequest.hpp"
#include "App/Desktop/OwnerAuth.hpp"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

namespace lirm {

class AppServices;
class ApprovalCenter;

class ApprovalSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* services READ servicesObject WRITE setServicesObject NOTIFY servicesChanged)
    Q_PROPERTY(QString requestId READ requestId WRITE setRequestId NOTIFY requestIdChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(bool armed READ armed NOTIFY stateChanged)
    Q_PROPERTY(bool authenticating READ authenticating NOTIFY stateChanged)
    Q_PROPERTY(bool canApprove READ canApprove NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY requestChanged)
    Q_PROPERTY(QString reason READ reason NOTIFY requestChanged)
    Q_PROPERTY(bool hasCommand READ hasCommand NOTIFY requestChanged)
    Q_PROPERTY(QString command READ command NOTIFY requestChanged)
    Q_PROPERTY(QString accounts READ accounts NOTIFY requestChanged)
    Q_PROPERTY(QString folder READ folder NOTIFY requestChanged)
    Q_PROPERTY(bool fromAgent READ fromAgent NOTIFY requestChanged)
    Q_PROPERTY(bool biometric READ biometric NOTIFY requestChanged)
    Q_PROPERTY(bool offersAutoApprove READ offersAutoApprove NOTIFY requestChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY requestChanged)
    Q_PROPERTY(QString autoMode READ autoMode NOTIFY autoChanged)
    Q_PROPERTY(QString autoText READ autoText NOTIFY autoChanged)
    Q_PROPERTY(bool autoActive READ autoActive NOTIFY autoChanged)

public:
    static constexpr std::chrono::milliseconds armingDelay{1000};

    explicit ApprovalSheetModel(QObject* parent = nullptr);
    ~ApprovalSheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& requestId() const { return requestId_; }
    void setRequestId(const QString& id);

    // The request is still waiting in the center.
    bool pending() const { return pending_; }
    // The texts below are masked and may be shown; empty before.
    bool ready() const { return ready_; }
    bool armed() const { return armed_; }
    // Waiting for the owner authentication that Approve started.
    bool authenticating() const { return authenticating_; }
    bool canApprove() const { return pending_ && ready_ && armed_ && !authenticating_; }
    // Why the last Approve did not approve; empty otherwise.
    const QString& message() const { return message_; }

    const QString& title() const { return title_; }
    const QString& reason() const { return reason_; }
    bool hasCommand() const { return hasCommand_; }
    const QString& command() const { return command_; }
    // The account references joined by ", ".
    const QString& accounts() const { return accounts_; }
    // The working folder with the home folder as "~"; empty without one.
    const QString& folder() const { return folder_; }
    bool fromAgent() const;
    bool biometric() const;
    // "Approve for…" would turn on a mode that can never answer this request (one
    // for the device owner, or one only the user may answer, such as trusting a
    // file): approving it that way would only switch auto-approve on unasked.
    bool offersAutoApprove() const;
    // "sparkles" for an AI agent's request, else "exclamationmark.shield.fill".
    QString icon() const;

    // "off", "until", "session" or "always", as the center holds it now.
    QString autoMode() const;
    QString autoText() const;
    bool autoActive() const;

    // Nothing unless canApprove.
    Q_INVOKABLE void approve();
    Q_INVOKABLE void deny();
    // "15 minutes", "1 hour", "Until Lirm quits" or "Always": sets the center's
    // mode, then approves as approve() does. Nothing unless canApprove, and
    // nothing unless offersAutoApprove.
    Q_INVOKABLE void approveFor(const QString& choice);

signals:
    void servicesChanged();
    void requestIdChanged();
    void stateChanged();
    void requestChanged();
    void autoChanged();
    // The request has left the pending list; once.
    void answered();

private:
    QObject* servicesObject() const;
    void setServicesObject(QObject* services);
    void attach();
    void followPending();
    QCoro::Task<void> loadTexts();
    QCoro::Task<void> runApproval();

    QPointer<AppServices> services_;
    QString requestId_;
    std::optional<ApprovalRequest> request_;
    bool pending_ = false;
    bool ready_ = false;
    bool armed_ = false;
    bool authenticating_ = false;
    bool announcedAnswer_ = false;
    QString message_;
    QString title_;
    QString reason_;
    bool hasCommand_ = false;
    QString command_;
    QString accounts_;
    QString folder_;
    std::unique_ptr<ApprovalTimer> arming_;
    QMetaObject::Connection pendingWatch_;
    QMetaObject::Connection autoWatch_;
    // Tells a masking or an approval that finishes late which attachment it served.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

} // namespace lirm
