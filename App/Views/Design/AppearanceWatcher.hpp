#pragma once
// The desktop's appearance: dark or light, and its accent colour.
//
// The XDG desktop portal answers first (org.freedesktop.portal.Settings, namespace
// "org.freedesktop.appearance": "color-scheme" 1 prefers dark, 2 prefers light, 0 has no
// preference; "accent-color" an sRGB triple in 0...1, anything outside meaning none). It
// is read without blocking and then followed through the portal's SettingChanged. Where
// the portal is absent or gives no preference, the application's system palette decides
// (dark when its window colour is darker than its text; its highlight is the accent), and
// palette changes are followed too. Main thread only.
#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <optional>

class QDBusVariant;
class QPalette;
class QVariant;

namespace lirm {

class AppearanceWatcher : public QObject {
    Q_OBJECT

public:
    // The watcher on the session bus, made on first use.
    static AppearanceWatcher* shared();

    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";

    // Asks the portal on `bus` at once; a bus that is not connected leaves the system
    // palette. `service` is the portal's bus name (tests serve one under a name of theirs).
    explicit AppearanceWatcher(const QDBusConnection& bus,
                               QString service = QString::fromLatin1(portalService),
                               QObject* parent = nullptr);

    bool dark() const;
    QColor accent() const;
    // True once the portal has answered the first read (with or without values).
    bool portalAnswered() const { return portalAnswered_; }

    // A "color-scheme" value: true for 1, false for 2, none for 0 and anything else.
    static std::optional<bool> darkFromColorScheme(const QVariant& value);
    // An "accent-color" value: the colour of a (ddd) triple with every part in 0...1.
    static std::optional<QColor> accentFromPortal(const QVariant& value);
    static bool paletteIsDark(const QPalette& palette);

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void settingChanged(const QString& settingsNamespace, const QString& key, const QDBusVariant& value);

private:
    void readPortal();
    // Applies one key of the appearance namespace; true when it changed something.
    bool apply(const QString& key, const QVariant& value);

    QDBusConnection bus_;
    QString service_;
    std::optional<bool> portalDark_;
    std::optional<QColor> portalAccent_;
    bool portalAnswered_ = false;
};

} // namespace lirm
