/*
 * Owns the jobs and lets callers look one up, list the running ones or wait for one to end. add()
 * ties each job's state changes to runningChanged, while wait() polls and looks the job up again
 * by id after every sleep.
 */
#include "App/Jobs/JobCenter.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <qcoro/qcorotimer.h>

namespace lirm {

JobCenter::JobCenter(QObject* parent) : QObject(parent) {}

Job* JobCenter::add(std::unique_ptr<Job> owned) {
    // Ownership passes from the unique_ptr to the Qt parent, so the map's plain pointers last as
    // long as this object.
    Job* job = owned.release();
    job->setParent(this);
    jobs_[job->id()] = job;
    connect(job, &Job::stateChanged, this, &JobCenter::runningChanged);
    emit jobsChanged();
    emit runningChanged();
    return job;
}

Job* JobCenter::get(const std::string& id) const {
    auto found = jobs_.find(id);
    return found == jobs_.end() ? nullptr : found->second;
}

std::vector<Job*> JobCenter::running() const {
    std::vector<Job*> out;
    for (const auto& [id, job] : jobs_) {
        if (job->state() == JobState::running) {
            out.push_back(job);
        }
    }
    // The map is ordered by random id, hence the sort by start time.
    std::stable_sort(out.begin(), out.end(),
                     [](const Job* a, const Job* b) { return a->startedAt() < b->startedAt(); });
    return out;
}

QList<Job*> JobCenter::qmlRunning() const {
    std::vector<Job*> list = running();
    return QList<Job*>(list.begin(), list.end());
}

QCoro::Task<Job*> JobCenter::wait(std::string id, double timeout, std::stop_token cancel) {
    using Clock = std::chrono::system_clock;
    // A time-out too large (or not a number) for the clock means "until it ends".
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point now = Clock::now();
    // Zero or less looks once without sleeping. From 1e9 seconds on the deadline stays at the
    // maximum, as adding so much could overflow the clock.
    if (std::isnan(timeout) || timeout <= 0) {
        deadline = now;
    } else if (timeout < 1e9) {
        deadline = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout));
    }
    // This object may be destroyed during a sleep; the QPointer then turns null and the wait
    // answers nullptr.
    QPointer<JobCenter> self(this);
    for (;;) {
        Job* job = self ? self->get(id) : nullptr;
        if (job == nullptr || job->state() != JobState::running || Clock::now() >= deadline) {
            break;
        }
        co_await QCoro::sleepFor(pollInterval);
        if (cancel.stop_requested()) {
            break;
        }
    }
    co_return self ? self->get(id) : nullptr;
}

} // namespace lirm
