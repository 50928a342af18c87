/*
 * Checks SystemSleepDetector in two parts. Sleep is measured on the real clocks, with marks
 * shifted by hand to play a suspend. The display's state is asked of fake screen saver and login
 * manager services on a private bus, where the fixture's serve() puts a fake up and asleep() asks
 * a new detector once. An error, a wrong type or silence has to read as awake.
 */
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Desktop/PrivateBus.hpp"
#include "App/Desktop/SleepDetector.hpp"
#include "App/Model/TaskTestSupport.hpp"

#include <QDBusVariant>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace lirm;
using namespace std::chrono_literals;

namespace {

TEST(SystemSleepDetector, MeasuresSleepAsTheDifferenceOfTheTwoClocks) {
    SystemSleepDetector detector;
    const SleepDetector::Mark mark = detector.mark();
    EXPECT_GE(mark.wall, mark.awake) << "boot time includes every suspend since boot";
    std::this_thread::sleep_for(50ms);
    // Both clocks advance by the same 50 ms or so, and the difference stays near zero; the 20 ms
    // allow for the two being read one after the other.
    EXPECT_LT(detector.sleptSince(mark), 20ms);
    // Since this mark the wall clock has moved by about minus one hour and the awake clock by
    // about 50 ms, so the plain difference is negative and has to come out as 0.
    EXPECT_EQ(detector.sleptSince(SleepDetector::Mark{mark.wall + 1h, mark.awake}), 0ns) << "never negative";
    // A mark whose wall clock ran 5 s further than its awake clock: 5 s asleep.
    const auto slept = detector.sleptSince(SleepDetector::Mark{mark.wall - 5s, mark.awake});
    EXPECT_GT(slept, 5s - 20ms);
    EXPECT_LT(slept, 5s + 20ms);
}

class DisplayState : public ::testing::Test {
protected:
    // A skip in SetUp() also keeps the test's body from running.
    void SetUp() override {
        if (!bus.ready()) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
    }

    // Registers a fake service under `name` at `path` on its own connection.
    test::FakeBusService& serve(const QString& name, const QString& path,
                                std::function<QDBusMessage(const QDBusMessage&)> answer) {
        // Held by pointer, because the bus keeps the object's address and callers keep the
        // reference while the vector grows.
        auto service = std::make_unique<test::FakeBusService>();
        service->answer = std::move(answer);
        QDBusConnection connection = bus.connect();
        EXPECT_TRUE(connection.registerVirtualObject(path, service.get()));
        EXPECT_TRUE(connection.registerService(name));
        services.push_back(std::move(service));
        return *services.back();
    }

    // Both connections lead to the same private bus, so the screen saver and the login manager can
    // be faked side by side.
    bool asleep() {
        SystemSleepDetector detector(bus.connect(), bus.connect());
        return test::finish(detector.displayAsleep());
    }

    // The value is captured by copy because the function runs later, when a call comes in.
    static std::function<QDBusMessage(const QDBusMessage&)> answering(QVariant value) {
        return [value](const QDBusMessage& call) { return call.createReply(value); };
    }

    test::PrivateBus bus;
    std::vector<std::unique_ptr<test::FakeBusService>> services;
};

const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString logind = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");

TEST_F(DisplayState, UnknownCountsAsAwake) {
    EXPECT_FALSE(asleep()) << "no service at all";
    // QVariant would turn the text "yes" into true, so the detector has to look at the type of the
    // answer before its value.
    serve(screenSaver, screenSaverPath, answering(QStringLiteral("yes")));
    serve(logind, logindPath, [](const QDBusMessage& call) {
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                     QStringLiteral("no"));
    });
    EXPECT_FALSE(asleep()) << "an answer of another type, and an error";
}

TEST_F(DisplayState, ActiveScreenSaverIsAsleep) {
    test::FakeBusService& service = serve(screenSaver, screenSaverPath, answering(true));
    EXPECT_TRUE(asleep());
    ASSERT_EQ(service.received.size(), 1u);
    EXPECT_EQ(service.received[0].member(), QStringLiteral("GetActive"));
}

TEST_F(DisplayState, SystemPreparingForSleepIsAsleep) {
    // The screen saver says no, so a result of true can come from the login manager alone.
    serve(screenSaver, screenSaverPath, answering(false));
    test::FakeBusService& manager =
        serve(logind, logindPath, answering(QVariant::fromValue(QDBusVariant(QVariant(true)))));
    EXPECT_TRUE(asleep());
    ASSERT_EQ(manager.received.size(), 1u);
    // These are the interface and property name that a D-Bus property read takes. Its answer is
    // wrapped in a variant, hence the QDBusVariant above.
    EXPECT_EQ(manager.received[0].arguments(), (QVariantList{QStringLiteral("org.freedesktop.login1.Manager"),
                                                             QStringLiteral("PreparingForSleep")}));
}

TEST_F(DisplayState, ServiceThatNeverAnswersIsAwakeAfterTheTimeOut) {
    // An empty QDBusMessage is an invalid one, for which FakeBusService sends no reply, so the
    // caller is left waiting.
    serve(screenSaver, screenSaverPath, [](const QDBusMessage&) { return QDBusMessage(); });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(asleep());
    // The 10 s on top of the time-out are slack for a slow machine; the point is that the wait
    // ends.
    EXPECT_LT(std::chrono::steady_clock::now() - began, SystemSleepDetector::busTimeout + 10s);
}

} // namespace
