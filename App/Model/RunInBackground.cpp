#include "App/Model/RunInBackground.hpp"

#include "LirmCore/Support/Error.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

namespace lirm::BackgroundDetail {

namespace {

// A pool of its own rather than Qt's global one, and wider than the processor
// count: the keyring reads of many helpers at once each mostly wait on D-Bus, and
// must not queue behind one another. Its destructor, at exit, waits for the work
// still running.
QThreadPool& pool() {
    static QThreadPool instance;
    static const bool sized = [] {
        instance.setObjectName(QStringLiteral("lirm.background"));
        instance.setMaxThreadCount(std::max(64, QThread::idealThreadCount() * 4));
        return true;
    }();
    (void)sized;
    return instance;
}

// Bounded, so that processes and reads that hang hold a known number of threads
// and never the ones the requests above need; what waits beyond the bound is queued,
// not refused. A thread left idle goes after a few seconds rather than Qt's thirty:
// the work here starts processes or waits on the disk, beside which a new thread
// costs nothing, and a burst (the views asking for their tools at start-up) would
// otherwise leave every thread it made idle for half a minute. Its destructor, at
// exit, waits for the work still running.
QThreadPool& blockingPool() {
    static QThreadPool instance;
    static const bool sized = [] {
        instance.setObjectName(QStringLiteral("lirm.blocking"));
        instance.setMaxThreadCount(blockingThreads);
        instance.setExpiryTimeout(5'000);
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
        made->setObjectName(QStringLiteral("lirm.abandoned"));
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
    QThreadPool& chosen = which == Pool::joined     ? pool()
                          : which == Pool::blocking ? blockingPool()
                                                    : abandonedPool();
    chosen.start([promise, job = std::move(job)]() mutable {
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

namespace lirm {

void settleBackgroundWork(std::chrono::milliseconds bound) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (true) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const bool idle = BackgroundDetail::pool().activeThreadCount() == 0 &&
                          BackgroundDetail::blockingPool().activeThreadCount() == 0;
        if (idle) {
            // What the last jobs posted on their way out is delivered before the end.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            if (BackgroundDetail::pool().activeThreadCount() == 0 &&
                BackgroundDetail::blockingPool().activeThreadCount() == 0) {
                return;
            }
        }
        const auto left = bound.count() - elapsed.elapsed();
        if (left <= 0) {
            return;
        }
        const int step = static_cast<int>(std::min<qint64>(left, 20));
        BackgroundDetail::pool().waitForDone(step);
        BackgroundDetail::blockingPool().waitForDone(step);
    }
}

} // namespace lirm
