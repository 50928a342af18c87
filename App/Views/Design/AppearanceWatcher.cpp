/*
 * Keeps the desktop's dark or light preference and accent colour current and tells listeners
 * through changed(). The constructor subscribes to the portal's signal and then sends one
 * asynchronous read; both answers go through apply(), which stores the value and reports whether
 * the visible result moved. dark() and accent() fall back to the palette independently of each
 * other while their portal value is empty, and the event filter covers palette changes for that
 * case.
 */
#include "App/Views/Design/AppearanceWatcher.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QMap>
#include <QPalette>
#include <QVariant>
#include <utility>

namespace lirm {

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");

// Values inside a variant may arrive wrapped once more (the deprecated Read does that).
QVariant unwrapped(QVariant value) {
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

// Created without a parent and never deleted, so the returned pointer stays valid until the
// process ends.
AppearanceWatcher* AppearanceWatcher::shared() {
    static AppearanceWatcher* watcher = new AppearanceWatcher(QDBusConnection::sessionBus());
    return watcher;
}

AppearanceWatcher::AppearanceWatcher(const QDBusConnection& bus, QString service, QObject* parent)
    : QObject(parent), bus_(bus), service_(std::move(service)) {
    // The filter goes in before the bus check, so palette changes are followed even when there is
    // no bus to ask.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
    if (!bus_.isConnected()) {
        return;
    }
    // Subscribed before the first read, so that no change between the two is lost.
    // The slot is found by its signature's type names, so QDBusVariant must be known by
    // name before: Qt registers it only on first use, and without it the subscription
    // silently fails.
    qRegisterMetaType<QDBusVariant>();
    bus_.connect(service_, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                 SLOT(settingChanged(QString, QString, QDBusVariant)));
    readPortal();
}

void AppearanceWatcher::readPortal() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_, portalPath, settingsInterface, QStringLiteral("ReadAll"));
    call << QStringList{appearanceNamespace};
    // The pending call is a child of the watcher, so destroying the watcher also ends the wait and
    // the handler cannot run on a dead object.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // Set before the reply is examined, so an error reply counts as an answer too.
        portalAnswered_ = true;
        const QDBusMessage reply = finished->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return;
        }
        const QVariant answer = reply.arguments().first();
        if (answer.metaType() != QMetaType::fromType<QDBusArgument>()) {
            return;
        }
        const QDBusArgument argument = answer.value<QDBusArgument>();
        // The signature is compared before demarshalling, because the stream operator below
        // expects exactly this shape: namespaces, each mapping keys to variants.
        if (argument.currentSignature() != QLatin1String("a{sa{sv}}")) {
            return;
        }
        QMap<QString, QVariantMap> namespaces;
        argument >> namespaces;
        bool different = false;
        const QVariantMap settings = namespaces.value(appearanceNamespace);
        for (auto it = settings.begin(); it != settings.end(); ++it) {
            // apply() stands left of the || so that it runs for every key; the other way round, a
            // first change would short-circuit and leave later keys unstored. Listeners get one
            // changed() for the whole read.
            different = apply(it.key(), it.value()) || different;
        }
        if (different) {
            emit changed();
        }
    });
}

void AppearanceWatcher::settingChanged(const QString& settingsNamespace, const QString& key,
                                       const QDBusVariant& value) {
    // The subscription delivers changes of every namespace, so foreign ones are dropped here.
    if (settingsNamespace == appearanceNamespace && apply(key, value.variant())) {
        emit changed();
    }
}

// Compares what dark() and accent() return before and after, not the stored optionals. If the
// portal first reports 1 while the palette is already dark, the value is stored but the result is
// false and no signal goes out.
bool AppearanceWatcher::apply(const QString& key, const QVariant& value) {
    if (key == QLatin1String("color-scheme")) {
        const std::optional<bool> dark = darkFromColorScheme(value);
        const bool before = this->dark();
        // An empty result replaces an earlier portal value as well, which hands the decision back
        // to the palette.
        portalDark_ = dark;
        return before != this->dark();
    }
    if (key == QLatin1String("accent-color")) {
        const QColor before = accent();
        portalAccent_ = accentFromPortal(value);
        return before != accent();
    }
    return false;
}

bool AppearanceWatcher::dark() const {
    if (portalDark_) {
        return *portalDark_;
    }
    // The palette needs a QGuiApplication; under a plain QCoreApplication, or none, the answer is
    // light.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
           paletteIsDark(QGuiApplication::palette());
}

QColor AppearanceWatcher::accent() const {
    if (portalAccent_) {
        return *portalAccent_;
    }
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return QColor(0x30, 0x8C, 0xC6);
    }
    QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // A palette highlight may be translucent; the accent is made opaque.
    highlight.setAlpha(255);
    return highlight;
}

std::optional<bool> AppearanceWatcher::darkFromColorScheme(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint scheme = plain.toUInt(&ok);
    // A value that does not convert to a number is treated like 0, no preference.
    if (!ok) {
        return std::nullopt;
    }
    if (scheme == 1) {
        return true;
    }
    if (scheme == 2) {
        return false;
    }
    return std::nullopt;
}

std::optional<QColor> AppearanceWatcher::accentFromPortal(const QVariant& value) {
    const QVariant plain = unwrapped(value);
    if (plain.metaType() != QMetaType::fromType<QDBusArgument>()) {
        return std::nullopt;
    }
    const QDBusArgument argument = plain.value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(ddd)")) {
        return std::nullopt;
    }
    double red = -1;
    double green = -1;
    double blue = -1;
    // The triple is a D-Bus structure, so it has to be entered before its three doubles can be
    // read.
    argument.beginStructure();
    argument >> red >> green >> blue;
    argument.endStructure();
    // Both ends are allowed, and NaN fails the comparisons: (0.2, 0.5, 1.0) is a colour, (-1, -1,
    // -1) is none.
    const auto inRange = [](double part) { return part >= 0.0 && part <= 1.0; };
    if (!inRange(red) || !inRange(green) || !inRange(blue)) {
        return std::nullopt;
    }
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue));
}

bool AppearanceWatcher::paletteIsDark(const QPalette& palette) {
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

bool AppearanceWatcher::eventFilter(QObject* watched, QEvent* event) {
    const bool paletteEvent =
        event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange;
    // With both values from the portal the palette has no influence, so the event is ignored. One
    // missing value is enough to emit, without checking whether the colours really differ.
    if (watched == QCoreApplication::instance() && paletteEvent && (!portalDark_ || !portalAccent_)) {
        emit changed();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace lirm
