#include "App/Desktop/DesktopNotifier.hpp"

#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace lirm {

std::shared_ptr<DesktopNotifier> DesktopNotifier::system() {
    static const auto notifier = std::make_shared<FreedesktopNotifier>();
    return notifier;
}

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

void FreedesktopNotifier::notify(const std::string& title, const std::string& body) {
    const QDBusConnection bus = bus_ ? *bus_ : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                       QString::fromLatin1(service), QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's).
    call << QString::fromLatin1(appName) << 0u << QString::fromLatin1(appIcon)
         << QString::fromStdString(title) << QString::fromStdString(body) << QStringList{} << QVariantMap{}
         << -1;
    // Nobody waits for the answer: an error reply (no such service) is simply dropped.
    bus.send(call);
}

} // namespace lirm
