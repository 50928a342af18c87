/*
 * Runs FreedesktopNotifier over a real D-Bus connection to a bus of the test's own. One test
 * registers a fake notification service, posts once and reads the recorded call back argument by
 * argument; the other posts with no service on the bus and then with no bus at all. Both skip
 * where the private bus does not come up.
 */
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Desktop/DesktopNotifier.hpp"
#include "App/Desktop/PrivateBus.hpp"

#include <gtest/gtest.h>

using namespace lirm;
using namespace std::chrono_literals;

namespace {

TEST(FreedesktopNotifier, PostsThroughTheNotificationService) {
    test::PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    test::FakeBusService service;
    // Notify returns the notification's id as an unsigned number, so the reply carries 7u and not
    // a plain int.
    service.answer = [](const QDBusMessage& call) { return call.createReply(QVariant(7u)); };
    QDBusConnection server = bus.connect();
    // The object is put up before the name is claimed, so a caller that finds the name also finds
    // something at the path.
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));

    FreedesktopNotifier notifier(bus.connect());
    notifier.notify("gh/work is logged out", "Open Lirm and click Log in again.");
    // The call reaches the fake through the event loop, so the test has to spin; the ASSERT also
    // guards received[0] below.
    ASSERT_TRUE(test::spinUntil([&] { return !service.received.empty(); }));

    const QDBusMessage& call = service.received[0];
    EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_EQ(call.member(), QStringLiteral("Notify"));
    const QVariantList args = call.arguments();
    // Notify takes name, replaced id, icon, summary, body, actions, hints and timeout, in that
    // order. An id of 0 replaces nothing, and -1 leaves the timeout to the server.
    ASSERT_EQ(args.size(), 8);
    EXPECT_EQ(args[0].toString(), QStringLiteral("Lirm"));
    EXPECT_EQ(args[1].toUInt(), 0u);
    EXPECT_EQ(args[3].toString(), QStringLiteral("gh/work is logged out"));
    EXPECT_EQ(args[4].toString(), QStringLiteral("Open Lirm and click Log in again."));
    EXPECT_EQ(args[7].toInt(), -1);
    // Locals go in reverse order, so the service dies before the bus closes this connection; the
    // path is given up while the service still exists.
    server.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

TEST(FreedesktopNotifier, MissingServiceOrBusIsSilent) {
    test::PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    FreedesktopNotifier onBus(bus.connect());
    onBus.notify("title", "body");
    FreedesktopNotifier noBus{QDBusConnection(QString())};
    noBus.notify("title", "body");
    // Whatever error comes back is dropped without a word.
    test::spinUntil([] { return false; }, 200ms);
}

} // namespace
