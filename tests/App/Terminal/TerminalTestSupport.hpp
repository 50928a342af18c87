#pragma once
// Waiting on the main loop in the terminal and job tests: the loop runs (timers, notifiers,
// queued calls) until a condition holds or a limit passes.
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace lirm::test {

inline bool runUntil(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start(5);
    loop.exec();
    return done();
}

// Runs the loop for the whole span (for checks that something does not happen).
inline void runFor(std::chrono::milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace lirm::test
