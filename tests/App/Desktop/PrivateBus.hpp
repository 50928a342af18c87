#pragma once
// A D-Bus bus of one test's own (a dbus-daemon child), so that fake desktop services
// registered on it never meet the session's real ones or those of other tests, and a
// fake service that answers each method call through a function.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QString>
#include <functional>
#include <vector>

namespace lirm::test {

class PrivateBus {
public:
    PrivateBus() {
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon_.start();
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return !address_.isEmpty(); }

    // A new connection of this process to the bus.
    QDBusConnection connect() {
        static int made = 0;
        const QString name = QStringLiteral("lirm-test-bus-%1").arg(++made);
        names_.push_back(name);
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    QProcess daemon_;
    QString address_;
    std::vector<QString> names_;
};

// Answers every call on its path with answer(call), or not at all when that gives an
// invalid message; keeps each call it received.
class FakeBusService final : public QDBusVirtualObject {
public:
    std::function<QDBusMessage(const QDBusMessage&)> answer;
    std::vector<QDBusMessage> received;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        received.push_back(message);
        const QDBusMessage reply = answer ? answer(message) : message.createReply();
        if (reply.type() != QDBusMessage::InvalidMessage) {
            connection.send(reply);
        }
        return true;
    }
};

} // namespace lirm::test
