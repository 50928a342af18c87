#include "App/Desktop/SleepDetector.hpp"

#include <QCoro/QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QVariant>
#include <algorithm>
#include <ctime>

namespace lirm {

namespace {

std::chrono::nanoseconds read(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A Boolean answer, or none for an error, a time-out or an answer of another type.
QCoro::Task<std::optional<bool>> askBool(QDBusConnection bus, QDBusMessage call) {
    if (!bus.isConnected()) {
        co_return std::nullopt;
    }
    const QDBusPendingCall pending =
        bus.asyncCall(call, static_cast<int>(SystemSleepDetector::busTimeout.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return std::nullopt;
    }
    QVariant value = reply.arguments().first();
    // A property comes wrapped in a variant.
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    if (value.metaType() != QMetaType::fromType<bool>()) {
        co_return std::nullopt;
    }
    co_return value.toBool();
}

} // namespace

std::chrono::nanoseconds SleepDetector::sleptSince(const Mark& since) const {
    const Mark now = mark();
    return std::max(std::chrono::nanoseconds(0), (now.wall - since.wall) - (now.awake - since.awake));
}

std::shared_ptr<SleepDetector> SleepDetector::system() {
    static const auto detector = std::make_shared<SystemSleepDetector>();
    return detector;
}

SystemSleepDetector::SystemSleepDetector(QDBusConnection sessionBus, QDBusConnection systemBus)
    : sessionBus_(std::move(sessionBus)), systemBus_(std::move(systemBus)) {}

SleepDetector::Mark SystemSleepDetector::mark() const {
    // Back to back, so the two readings describe one moment.
    const auto awake = read(CLOCK_MONOTONIC);
    const auto wall = read(CLOCK_BOOTTIME);
    return Mark{wall, awake};
}

QCoro::Task<bool> SystemSleepDetector::displayAsleep() {
    // Copies: the detector may go while a call is out. Made here, not at construction, so
    // that building the hub touches no bus.
    const QDBusConnection session = sessionBus_ ? *sessionBus_ : QDBusConnection::sessionBus();
    const QDBusConnection system = systemBus_ ? *systemBus_ : QDBusConnection::systemBus();

    const QDBusMessage screenSaver = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
        QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("GetActive"));
    if (co_await askBool(session, screenSaver) == true) {
        co_return true;
    }

    QDBusMessage preparing = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    preparing << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PreparingForSleep");
    co_return co_await askBool(system, preparing) == true;
}

} // namespace lirm
