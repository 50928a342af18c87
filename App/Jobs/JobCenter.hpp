#pragma once
// The jobs of this run, by id. The operation that starts a job registers it here right after
// creating it and before its work begins; nothing removes a job, so every job stays reachable
// until the application quits.
//
// Observable: jobsChanged() when a job is added, runningChanged() when the running list may
// have changed (a job added or a job's state changed). Main thread only.
#include "App/Jobs/Job.hpp"

#include <QList>
#include <QObject>
#include <map>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>
#include <string>
#include <vector>

namespace lirm {

class JobCenter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<lirm::Job*> running READ qmlRunning NOTIFY runningChanged)

public:
    using Jobs = std::map<std::string, Job*>;

    // How often wait looks at the job again.
    static constexpr std::chrono::milliseconds pollInterval{400};

    explicit JobCenter(QObject* parent = nullptr);

    const Jobs& jobs() const { return jobs_; }
    // Takes the job over and registers it under its id; answers it.
    Job* add(std::unique_ptr<Job> job);
    Job* get(const std::string& id) const;
    // The jobs in state running, oldest first.
    std::vector<Job*> running() const;

    // Waits until the job is no longer running or `timeout` seconds (wall clock) have passed,
    // looking every 0.4 s, and answers the job as it then is; nullptr for an id never
    // registered (at once). A stop requested through `cancel` ends the wait after the current
    // sleep. Never throws.
    QCoro::Task<Job*> wait(std::string id, double timeout, std::stop_token cancel = {});

signals:
    void jobsChanged();
    void runningChanged();

private:
    QList<Job*> qmlRunning() const;

    Jobs jobs_;
};

} // namespace lirm
