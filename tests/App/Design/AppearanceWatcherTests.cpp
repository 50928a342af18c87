/*
 * Checks where AppearanceWatcher takes dark mode and the accent color from: the desktop portal on
 * D-Bus if it answers with a usable value, otherwise the application's palette. The value tests
 * call the static conversions or swap the palette, and need no bus. The portal tests serve a fake
 * Settings interface on a second session bus connection, from which the watcher gets its first
 * values by ReadAll and later ones by SettingChanged signals. Replies and signals arrive
 * asynchronously, so these tests wait for a condition before they compare.
 */
#include "App/Views/Design/AppearanceWatcher.hpp"

#include "App/Terminal/TerminalTestSupport.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include <optional>

using namespace lirm;
using lirm::test::runUntil;

namespace {

// The accent color as it travels on D-Bus, a structure of three doubles. Channels run from 0 to 1;
// a color outside that range stands for no accent.
struct PortalColor {
    double red = 0;
    double green = 0;
    double blue = 0;
};

// The begin and end calls make the three doubles one value of signature (ddd) instead of three
// separate ones. The order must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalColor& color) {
    argument.beginStructure();
    argument << color.red << color.green << color.blue;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType needs both operators for a type, even though the tests themselves only
// send colors.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalColor& color) {
    argument.beginStructure();
    argument >> color.red >> color.green >> color.blue;
    argument.endStructure();
    return argument;
}

using Namespaces = QMap<QString, QVariantMap>;

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(PortalColor)

namespace {

// The portal's Settings interface as the desktop serves it, on a connection of its own.
class FakePortal : public QDBusVirtualObject {
public:
    // What ReadAll reports. Tests fill it before they create the watcher; announce() leaves it
    // unchanged.
    QVariantMap appearance;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String("org.freedesktop.portal.Settings") ||
            message.member() != QLatin1String("ReadAll")) {
            // Returning false makes Qt answer the caller with a D-Bus error, so any call but
            // ReadAll fails like an unknown method.
            return false;
        }
        // value(0) yields an invalid variant if the call has no argument, which becomes an empty
        // list and then an empty answer. The namespace is matched by its full name, so a pattern
        // such as org.freedesktop.* finds nothing here.
        const QStringList namespaces = message.arguments().value(0).toStringList();
        Namespaces answer;
        if (namespaces.contains(QStringLiteral("org.freedesktop.appearance"))) {
            answer.insert(QStringLiteral("org.freedesktop.appearance"), appearance);
        }
        connection.send(message.createReply(QVariant::fromValue(answer)));
        return true;
    }

    QString introspect(const QString&) const override { return {}; }
};

QVariant portalColor(double red, double green, double blue) {
    return QVariant::fromValue(PortalColor{red, green, blue});
}

class AppearancePortal : public ::testing::Test {
protected:
    void SetUp() override {
        // Both types must be registered before a message carries them, or Qt cannot marshal them.
        qDBusRegisterMetaType<PortalColor>();
        qDBusRegisterMetaType<Namespaces>();
        // Skipping leaves service_ empty. GoogleTest still runs TearDown() after that, hence the
        // check there.
        if (!QDBusConnection::sessionBus().isConnected()) {
            GTEST_SKIP() << "no session bus";
        }
        // A connection separate from sessionBus(), which the watcher uses, so that calls and
        // signals pass between two bus clients as they would with a real portal.
        service_ =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lirm-fake-portal"));
        // A name of this process's own, so that parallel tests and a real portal never meet.
        name_ = QStringLiteral("dev.lirm.test.Portal%1").arg(QCoreApplication::applicationPid());
        ASSERT_TRUE(service_->registerService(name_));
        service_->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal_);
    }

    void TearDown() override {
        if (service_) {
            service_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            service_->unregisterService(name_);
            // Releases the connection name. Otherwise connectToBus() in the next test would hand
            // back this old connection instead of opening a new one.
            QDBusConnection::disconnectFromBus(QStringLiteral("lirm-fake-portal"));
        }
    }

    void announce(const QString& key, const QVariant& value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The signal carries two strings and a variant. Without the QDBusVariant wrapper,
        // QVariant(2U) would go out as a bare unsigned integer and the signature would be ssu
        // instead of ssv.
        signal << QStringLiteral("org.freedesktop.appearance") << key
               << QVariant::fromValue(QDBusVariant(value));
        service_->send(signal);
    }

    FakePortal portal_;
    // Optional because QDBusConnection has no default constructor and a skipped test never opens
    // one.
    std::optional<QDBusConnection> service_;
    QString name_;
};

} // namespace

TEST(AppearanceWatcherValues, ColorScheme) {
    // 1 asks for dark and 2 for light. 0 states no preference, and an unknown number or a wrong
    // type is treated the same way: no answer, so that another source can decide.
    EXPECT_EQ(AppearanceWatcher::darkFromColorScheme(QVariant(1U)), true);
    EXPECT_EQ(AppearanceWatcher::darkFromColorScheme(QVariant(2U)), false);
    EXPECT_EQ(AppearanceWatcher::darkFromColorScheme(QVariant(0U)), std::nullopt);
    EXPECT_EQ(AppearanceWatcher::darkFromColorScheme(QVariant(7U)), std::nullopt);
    EXPECT_EQ(AppearanceWatcher::darkFromColorScheme(QVariant(QStringLiteral("dark"))), std::nullopt);
    // The deprecated Read wraps its answer in one more variant.
    EXPECT_EQ(AppearanceWatcher::darkFromColorScheme(QVariant::fromValue(QDBusVariant(QVariant(1U)))), true);
}

TEST(AppearanceWatcherValues, SystemPaletteDecidesByLightness) {
    QPalette dark;
    // A window of 32 out of 255 under text of 238 is dark; the light palette below turns the
    // relation round with 239 against 16.
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    EXPECT_TRUE(AppearanceWatcher::paletteIsDark(dark));
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xEF, 0xEF, 0xEF));
    light.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x10));
    EXPECT_FALSE(AppearanceWatcher::paletteIsDark(light));
}

TEST(AppearanceWatcherValues, WithoutAPortalTheSystemPaletteAnswersAndIsFollowed) {
    const QPalette before = QGuiApplication::palette();
    // No connection was ever opened under this name, so the watcher gets a disconnected bus and
    // has only the palette to go by.
    AppearanceWatcher watcher{QDBusConnection(QStringLiteral("lirm-no-bus"))};
    int changed = 0;
    QObject::connect(&watcher, &AppearanceWatcher::changed, [&changed] { ++changed; });

    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Highlight, QColor(0xE6, 0x61, 0x00));
    QGuiApplication::setPalette(dark);
    const bool followed = runUntil([&] { return changed > 0; }, std::chrono::seconds(5));
    // The results are copied before the palette is put back, because the watcher follows that
    // change too. The palette belongs to the whole application, so it must be restored for later
    // tests.
    const bool darkAfter = watcher.dark();
    const QColor accentAfter = watcher.accent();
    QGuiApplication::setPalette(before);

    EXPECT_TRUE(followed);
    EXPECT_TRUE(darkAfter);
    EXPECT_EQ(accentAfter, QColor(0xE6, 0x61, 0x00));
}

TEST_F(AppearancePortal, FirstReadThenLiveChanges) {
    portal_.appearance.insert(QStringLiteral("color-scheme"), QVariant(1U));
    portal_.appearance.insert(QStringLiteral("accent-color"), portalColor(0.2, 0.4, 0.8));

    AppearanceWatcher watcher(QDBusConnection::sessionBus(), name_);
    int changed = 0;
    QObject::connect(&watcher, &AppearanceWatcher::changed, [&changed] { ++changed; });
    ASSERT_TRUE(runUntil([&] { return watcher.portalAnswered(); }));
    EXPECT_TRUE(watcher.dark());
    EXPECT_EQ(watcher.accent(), QColor::fromRgbF(0.2F, 0.4F, 0.8F));

    // The fake's own map still says 1, so the watcher can only turn light by using the value in
    // the signal; another ReadAll would give dark again.
    announce(QStringLiteral("color-scheme"), QVariant(2U));
    ASSERT_TRUE(runUntil([&] { return !watcher.dark(); }));

    // Out of range means the desktop has no accent: the system palette's highlight.
    announce(QStringLiteral("accent-color"), portalColor(-1, -1, -1));
    ASSERT_TRUE(runUntil([&] { return watcher.accent() != QColor::fromRgbF(0.2F, 0.4F, 0.8F); }));
    QColor highlight = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // The accent is expected to be opaque even if the palette's highlight is translucent.
    highlight.setAlpha(255);
    EXPECT_EQ(watcher.accent(), highlight);

    announce(QStringLiteral("accent-color"), portalColor(1, 0, 0));
    ASSERT_TRUE(runUntil([&] { return watcher.accent() == QColor(255, 0, 0); }));
    // A key of another namespace or an unknown key changes nothing.
    const int before = changed;
    announce(QStringLiteral("contrast"), QVariant(1U));
    // There is no change to wait for, so the loop runs for a fixed time in which an unwanted one
    // could show.
    lirm::test::runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(changed, before);
}

TEST_F(AppearancePortal, NoPreferenceLeavesTheSystemPalette) {
    portal_.appearance.insert(QStringLiteral("color-scheme"), QVariant(0U));
    AppearanceWatcher watcher(QDBusConnection::sessionBus(), name_);
    ASSERT_TRUE(runUntil([&] { return watcher.portalAnswered(); }));
    // The expected value is worked out from the current palette, so the test holds on dark and
    // light desktops alike.
    EXPECT_EQ(watcher.dark(), AppearanceWatcher::paletteIsDark(QGuiApplication::palette()));
}
