#pragma once
// Stand-ins for the desktop's edges in the application's tests: a network that is up or
// down on command, clocks that report a set amount of sleep and a display that is awake
// or asleep, and a notifier that keeps what it was asked to post. Each answers at once;
// each counts its calls. Main thread only.
#include "App/Desktop/Connectivity.hpp"
#include "App/Desktop/DesktopNotifier.hpp"
#include "App/Desktop/SleepDetector.hpp"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace lirm::test {

class FakeConnectivity final : public Connectivity {
public:
    explicit FakeConnectivity(bool online = true) : online_(online) {}

    void setOnline(bool online) { online_ = online; }
    int calls() const { return calls_; }

    QCoro::Task<bool> isOnline() override {
        ++calls_;
        co_return online_;
    }

private:
    bool online_;
    int calls_ = 0;
};

class FakeSleepDetector final : public SleepDetector {
public:
    // Every reading of the clocks finds that the computer slept this much more since the
    // reading before.
    void sleepBetweenReadings(std::chrono::nanoseconds slept) { slept_ = slept; }
    void setDisplayAsleep(bool asleep) { displayAsleep_ = asleep; }
    int displayQuestions() const { return displayQuestions_; }

    Mark mark() const override {
        sleptSoFar_ += slept_;
        return Mark{sleptSoFar_, std::chrono::nanoseconds(0)};
    }

    QCoro::Task<bool> displayAsleep() override {
        ++displayQuestions_;
        co_return displayAsleep_;
    }

private:
    std::chrono::nanoseconds slept_{0};
    mutable std::chrono::nanoseconds sleptSoFar_{0};
    bool displayAsleep_ = false;
    int displayQuestions_ = 0;
};

class FakeNotifier final : public DesktopNotifier {
public:
    struct Posted {
        std::string title;
        std::string body;
        bool operator==(const Posted&) const = default;
    };

    void notify(const std::string& title, const std::string& body) override {
        posted.push_back({title, body});
    }

    std::vector<Posted> posted;
};

} // namespace lirm::test
