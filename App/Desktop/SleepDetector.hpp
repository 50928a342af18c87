#pragma once
// Whether the computer slept, and whether its display sleeps now: the login checks use
// both to keep a suspend or a dark screen from passing for a lost login.
//
// A Mark reads two clocks at one moment: `wall` on CLOCK_BOOTTIME, which keeps running
// while the computer is suspended, and `awake` on CLOCK_MONOTONIC, which stops. The
// wall time elapsed since a mark minus the awake time elapsed since it is the time
// spent asleep in between.
//
// displayAsleep() asks the session's screen saver (org.freedesktop.ScreenSaver
// GetActive, session bus) and logind (PreparingForSleep, system bus) asynchronously,
// each bounded by a short time-out; a missing bus, service or answer counts as awake.
// It never blocks the awaiting thread and never throws.
//
// Tests inject their own detector (see the test tree's desktop fakes).
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <chrono>
#include <memory>
#include <optional>

namespace lirm {

class SleepDetector {
public:
    struct Mark {
        std::chrono::nanoseconds wall{0};
        std::chrono::nanoseconds awake{0};
    };

    virtual ~SleepDetector() = default;

    // Both clocks, read together.
    virtual Mark mark() const = 0;
    virtual QCoro::Task<bool> displayAsleep() = 0;

    // The time spent asleep since `since`; never negative.
    std::chrono::nanoseconds sleptSince(const Mark& since) const;

    // The clocks of this computer and the session's and the system's bus, shared.
    static std::shared_ptr<SleepDetector> system();
};

class SystemSleepDetector final : public SleepDetector {
public:
    static constexpr std::chrono::milliseconds busTimeout{2000};

    // The session's and the system's bus, connected at the first question.
    SystemSleepDetector() = default;
    SystemSleepDetector(QDBusConnection sessionBus, QDBusConnection systemBus);

    Mark mark() const override;
    QCoro::Task<bool> displayAsleep() override;

private:
    std::optional<QDBusConnection> sessionBus_;
    std::optional<QDBusConnection> systemBus_;
};

} // namespace lirm
