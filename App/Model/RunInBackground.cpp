#include "App/Model/RunInBackground.hpp"

#include "LirmCore/Support/Error.hpp"

#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

namespace lirm::BackgroundDetail {

namespace {

// A pool of its own rather than Qt's global one: the work here mostly waits
// (on a child process, on D-Bus, on the disk) instead of computing, so a pool
// sized to the processor count would queue a short keyring read behind a few
// long login checks. Its destructor, at exit, waits for the work still running.
QThreadPool& pool() {
    static QThreadPool instance;
    static const bool sized = [] {
        instance.setMaxThreadCount(std::max(64, QThread::idealThreadCount() * 4));
        return true;
    }();
    (void)sized;
    return instance;
}

// Made once and never destroyed: a destructor would wait for a worker that may never
// return, and keep the process alive after its quit.
QThreadPool& abandonedPool() {
    static QThreadPool* const instance = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(16);
        return made;
    }();
    return *instance;
}

} // namespace

QFuture<void> start(std::function<void()> job, Pool which) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // When the pool drops the job unrun, the last copy of the promise goes with
    // it and cancels the future, so the caller is still resumed.
    (which == Pool::joined ? pool() : abandonedPool()).start([promise, job = std::move(job)]() mutable {
        job();
        // Let go of the job's handles before the caller resumes, so that what
        // the caller sees afterwards no longer depends on this thread.
        job = nullptr;
        promise->finish();
    });
    return future;
}

void throwNotRun() {
    throw Error("The background work could not be started.");
}

} // namespace lirm::BackgroundDetail
