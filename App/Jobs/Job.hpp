#pragma once
// One long-running piece of work that the user finishes in a terminal tab (a login or an
// install). The operation that starts the work creates the job, registers it with the
// JobCenter and fills in the result when the tab's process ends; the MCP tools, the wizard
// and the tools views follow it. Jobs live in memory only.
//
// Observable: state, accountRef, identity, message, output and finishedAt each notify on a
// change; storing the value already held notifies nobody. Main thread only.
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

enum class JobState {
    running,   // every job starts here
    succeeded, // ended and reached its goal
    failed,    // ended without reaching its goal
    cancelled, // part of the vocabulary; nothing finishes a job with it today
};

inline constexpr std::array allJobStates{JobState::running, JobState::succeeded, JobState::failed,
                                         JobState::cancelled};

// "running", "succeeded", "failed", "cancelled".
std::string_view toString(JobState state);
// Exact text only, letter case included.
std::optional<JobState> jobStateFromString(std::string_view text);

class Job : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ qmlId CONSTANT)
    Q_PROPERTY(QString kind READ qmlKind CONSTANT)
    Q_PROPERTY(QString platform READ qmlPlatform CONSTANT)
    Q_PROPERTY(QString state READ qmlState NOTIFY stateChanged)
    Q_PROPERTY(QVariant accountRef READ qmlAccountRef NOTIFY accountRefChanged)
    Q_PROPERTY(QVariant identity READ qmlIdentity NOTIFY identityChanged)
    Q_PROPERTY(QString message READ qmlMessage NOTIFY messageChanged)
    Q_PROPERTY(QString output READ qmlOutput NOTIFY outputChanged)
    Q_PROPERTY(QDateTime startedAt READ qmlStartedAt CONSTANT)
    Q_PROPERTY(QDateTime finishedAt READ qmlFinishedAt NOTIFY finishedAtChanged)

public:
    // The most output the JSON form carries, in user-perceived characters.
    static constexpr std::size_t outputTailLimit = 1500;

    // A running job with a fresh lower-case UUID, started now; no account, identity, message
    // or output yet.
    Job(std::string kind, std::string platform, QObject* parent = nullptr);

    const std::string& id() const { return id_; }
    // "login" or "install".
    const std::string& kind() const { return kind_; }
    const std::string& platform() const { return platform_; }
    JobState state() const { return state_; }
    // For a login: "<platform>/<name>" of the account it produced.
    const std::optional<std::string>& accountRef() const { return accountRef_; }
    const std::optional<std::string>& identity() const { return identity_; }
    const std::string& message() const { return message_; }
    const std::string& output() const { return output_; }
    Date startedAt() const { return startedAt_; }
    const std::optional<Date>& finishedAt() const { return finishedAt_; }

    void setState(JobState state);
    void setAccountRef(std::optional<std::string> accountRef);
    void setIdentity(std::optional<std::string> identity);
    void setMessage(std::string message);
    void setOutput(std::string output);

    // Sets the state, then the message, then finishedAt = now, whatever the current state: a
    // second call replaces the first.
    void finish(JobState state, std::string message);

    // The form the MCP tools hand out: "job_id", "kind", "platform", "state", "account" and
    // "identity" (null when absent), "message" and "output_tail" (the last 1,500 characters
    // of the output).
    JSONValue json() const;

signals:
    void stateChanged();
    void accountRefChanged();
    void identityChanged();
    void messageChanged();
    void outputChanged();
    void finishedAtChanged();

private:
    QString qmlId() const;
    QString qmlKind() const;
    QString qmlPlatform() const;
    QString qmlState() const;
    QVariant qmlAccountRef() const;
    QVariant qmlIdentity() const;
    QString qmlMessage() const;
    QString qmlOutput() const;
    QDateTime qmlStartedAt() const;
    QDateTime qmlFinishedAt() const;

    std::string id_;
    std::string kind_;
    std::string platform_;
    JobState state_ = JobState::running;
    std::optional<std::string> accountRef_;
    std::optional<std::string> identity_;
    std::string message_;
    std::string output_;
    Date startedAt_;
    std::optional<Date> finishedAt_;
};

} // namespace lirm
