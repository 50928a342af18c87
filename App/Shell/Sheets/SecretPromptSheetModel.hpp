#pragma once
// What the secret-prompt sheet shows of one waiting prompt, the text typed so
// far, and its answers. Made by the sheet with the hub (`services`) and the
// prompt's id (`promptId`); `pending` turns false, and answered() is emitted
// once, when the prompt leaves the center's pending list.
//
// `value` is kept by the prompt center under the prompt's id, not here: a
// sheet made again for the same prompt (after an approval took its place)
// finds the half-typed text, and it is dropped when the prompt is answered.
// Title and message are shown escaped and masked, as on the approval sheet.
//
// Main thread only.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace lirm {

class AppServices;

class SecretPromptSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* services READ servicesObject WRITE setServicesObject NOTIFY servicesChanged)
    Q_PROPERTY(QString promptId READ promptId WRITE setPromptId NOTIFY promptIdChanged)
    Q_PROPERTY(bool pending READ pending NOTIFY stateChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY stateChanged)
    Q_PROPERTY(QString title READ title NOTIFY promptChanged)
    Q_PROPERTY(QString message READ message NOTIFY promptChanged)
    Q_PROPERTY(bool fromAgent READ fromAgent NOTIFY promptChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY valueChanged)

public:
    explicit SecretPromptSheetModel(QObject* parent = nullptr);
    ~SecretPromptSheetModel() override;

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);
    const QString& promptId() const { return promptId_; }
    void setPromptId(const QString& id);

    bool pending() const { return pending_; }
    // Title and message are masked and may be shown; empty before.
    bool ready() const { return ready_; }
    const QString& title() const { return title_; }
    const QString& message() const { return message_; }
    bool fromAgent() const { return fromAgent_; }

    // The text typed so far; empty when the prompt is not pending.
    QString value() const;
    void setValue(const QString& value);
    // The value holds more than white space and line breaks.
    bool canSave() const;

    // Hands the value on (the center trims it; a blank one is no value) after
    // emptying it; Return in the field, also when blank.
    Q_INVOKABLE void submit();
    // Ends the prompt with no value.
    Q_INVOKABLE void cancel();

signals:
    void servicesChanged();
    void promptIdChanged();
    void stateChanged();
    void promptChanged();
    void valueChanged();
    void answered();

private:
    QObject* servicesObject() const;
    void setServicesObject(QObject* services);
    void attach();
    void followPending();
    QCoro::Task<void> loadTexts();

    QPointer<AppServices> services_;
    QString promptId_;
    bool pending_ = false;
    bool ready_ = false;
    bool fromAgent_ = false;
    bool announcedAnswer_ = false;
    QString title_;
    QString message_;
    std::string rawTitle_;
    std::string rawMessage_;
    QMetaObject::Connection pendingWatch_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

} // namespace lirm
