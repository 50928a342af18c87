/*
 * Keeps one tray icon in a static slot, empty until start() and again after stop(), and sets its
 * visibility from the stored preference and the desktop's tray.
 */
#include "App/Desktop/AppPresence.hpp"

#include "App/Desktop/TrayIcon.hpp"
#include "App/Model/AppServices.hpp"

#include <QSystemTrayIcon>
#include <memory>

namespace lirm::AppPresence {

namespace {

constexpr std::string_view showInTrayKey = "showInTray";

std::unique_ptr<TrayIcon>& slot() {
    static std::unique_ptr<TrayIcon> icon;
    return icon;
}

} // namespace

bool showInTray(const UserDefaults& defaults) {
    return defaults.getBool(showInTrayKey, true);
}

void setShowInTray(bool on, UserDefaults& defaults) {
    defaults.setBool(showInTrayKey, on);
    // The preference must be stored first, because apply() reads it back from defaults.
    apply(defaults);
}

void start(std::function<void()> quit) {
    if (slot()) {
        return;
    }
    slot() = std::make_unique<TrayIcon>([] { AppServices::shared().bringToFront(false); }, std::move(quit));
    // With an empty slot apply() returns early, so the icon has to exist before this call.
    apply();
}

void apply(const UserDefaults& defaults) {
    if (!slot()) {
        return;
    }
    slot()->setVisible(showInTray(defaults) && QSystemTrayIcon::isSystemTrayAvailable());
}

TrayIcon* trayIcon() {
    return slot().get();
}

void stop() {
    slot().reset();
}

} // namespace lirm::AppPresence
