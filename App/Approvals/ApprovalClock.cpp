#include "App/Approvals/ApprovalClock.hpp"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace lirm {

namespace {

// QTimer counts on CLOCK_MONOTONIC, which stops while the computer sleeps; a
// timerfd on CLOCK_BOOTTIME does not, so a time-out that spans a suspend still
// ends when its time has really passed.
class BootTimer final : public ApprovalTimer {
public:
    BootTimer(std::chrono::milliseconds delay, std::function<void()> fire) : fire_(std::move(fire)) {
        fd_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0) {
            startFallback(delay);
            return;
        }
        // A zero it_value disarms a timerfd; the shortest real wait is 1 ns.
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(delay);
        if (wait.count() <= 0) {
            wait = std::chrono::nanoseconds(1);
        }
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) {
            ::close(fd_);
            fd_ = -1;
            startFallback(delay);
            return;
        }
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { onReady(); });
    }

    ~BootTimer() override {
        if (notifier_ != nullptr) {
            notifier_->setEnabled(false);
            if (firing_) {
                // Dropped from inside the callback, that is from the notifier's
                // own signal: it must outlive that call.
                notifier_->deleteLater();
            } else {
                // Outside its signal it can go now; a later turn of the loop may
                // never come (the hub may be ending the application).
                delete notifier_;
            }
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

private:
    void onReady() {
        notifier_->setEnabled(false);
        std::uint64_t expirations = 0;
        while (::read(fd_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
        }
        // Nothing of this object may be touched after the callback: it may
        // destroy the handle.
        auto fire = std::move(fire_);
        if (fire) {
            firing_ = true;
            fire();
            // Nothing of this object is touched here: the callback may have destroyed it.
        }
    }

    void startFallback(std::chrono::milliseconds delay) {
        fallback_ = std::make_unique<QTimer>();
        fallback_->setSingleShot(true);
        fallback_->setTimerType(Qt::PreciseTimer);
        QObject::connect(fallback_.get(), &QTimer::timeout, fallback_.get(), [this] {
            auto fire = std::move(fire_);
            // As above: the timer object lives until the next turn of the loop.
            fallback_.release()->deleteLater();
            if (fire) {
                fire();
            }
        });
        fallback_->start(static_cast<int>(std::clamp<long long>(delay.count(), 0, 24LL * 24 * 3600 * 1000)));
    }

    std::function<void()> fire_;
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    // Set while the callback runs, which may destroy this object from the notifier's signal.
    bool firing_ = false;
    std::unique_ptr<QTimer> fallback_;
};

class SystemClock final : public ApprovalClock {
public:
    Date now() const override { return std::chrono::system_clock::now(); }
    std::unique_ptr<ApprovalTimer> after(std::chrono::milliseconds delay,
                                         std::function<void()> fire) override {
        return std::make_unique<BootTimer>(delay, std::move(fire));
    }
};

} // namespace

std::shared_ptr<ApprovalClock> ApprovalClock::system() {
    static const auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::chrono::milliseconds ApprovalClock::delay(double seconds) {
    if (!(seconds > 0)) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::llround(std::min(seconds, 1e9) * 1000));
}

class ManualApprovalClock::Handle final : public ApprovalTimer {
public:
    Handle(std::weak_ptr<Timers> timers, std::pair<Date, std::uint64_t> key)
        : timers_(std::move(timers)), key_(key) {}
    ~Handle() override {
        if (auto timers = timers_.lock()) {
            timers->due.erase(key_);
        }
    }

private:
    std::weak_ptr<Timers> timers_;
    std::pair<Date, std::uint64_t> key_;
};

ManualApprovalClock::ManualApprovalClock(Date start) : timers_(std::make_shared<Timers>()) {
    timers_->now = start;
}

Date ManualApprovalClock::now() const {
    return timers_->now;
}

std::unique_ptr<ApprovalTimer> ManualApprovalClock::after(std::chrono::milliseconds delay,
                                                          std::function<void()> fire) {
    auto key = std::make_pair(timers_->now + std::max(delay, std::chrono::milliseconds(0)), timers_->next++);
    timers_->due.emplace(key, std::move(fire));
    return std::make_unique<Handle>(timers_, key);
}

void ManualApprovalClock::advance(std::chrono::milliseconds by) {
    const Date target = timers_->now + by;
    while (!timers_->due.empty() && timers_->due.begin()->first.first <= target) {
        auto first = timers_->due.begin();
        timers_->now = std::max(timers_->now, first->first.first);
        auto fire = std::move(first->second);
        timers_->due.erase(first);
        fire();
    }
    timers_->now = std::max(timers_->now, target);
}

std::size_t ManualApprovalClock::scheduled() const {
    return timers_->due.size();
}

} // namespace lirm
