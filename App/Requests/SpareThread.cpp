/*
 * Passes one job at a time from tryRun to a thread running loop(), through job_ under lock_. The
 * loop empties job_ as it takes the job, but busy_ stays true until the job has returned, so
 * tryRun refuses another throughout. The job itself runs unlocked.
 */
#include "App/Requests/SpareThread.hpp"

#include "LirmIPC/SignalStack.hpp"

#include <pthread.h>
#include <system_error>
#include <utility>

namespace lirm {

SpareThread::~SpareThread() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool SpareThread::tryRun(std::function<void()> job) {
    {
        std::lock_guard guard(lock_);
        if (busy_ || stopping_) {
            return false;
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { loop(); });
            } catch (const std::system_error&) {
                return false;
            }
        }
        busy_ = true;
        job_ = std::move(job);
    }
    wake_.notify_one();
    return true;
}

void SpareThread::loop() {
    SignalStack spare;
    ::pthread_setname_np(::pthread_self(), name_);
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return job_ || stopping_; });
        // No job here means stopping; one handed over before the stop is still run first.
        if (!job_) {
            return;
        }
        std::function<void()> job = std::move(job_);
        job_ = nullptr;
        guard.unlock();
        // An exception that escapes the job would end the process.
        job();
        job = nullptr;
        guard.lock();
        busy_ = false;
    }
}

} // namespace lirm
