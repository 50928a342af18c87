#pragma once
// How the application sits on the desktop while it keeps serving the helper and
// the agents with or without a window: the window (shown unless started with
// `--background`) plus the tray icon, or no tray icon at all. Closing the window
// never quits; where the desktop has no tray (or the icon is off), starting the
// application again brings the window back (a second start asks the running one).
//
// The preference "showInTray" (true when absent or not a Boolean) stands where
// another desktop keeps a dock icon; the settings page stores it through
// setShowInTray.
//
// Main thread only.
#include "App/Log/UserDefaults.hpp"

#include <functional>

namespace lirm {
class TrayIcon;
}

namespace lirm::AppPresence {

bool showInTray(const UserDefaults& defaults = UserDefaults::standard());

// Stores the preference and applies it.
void setShowInTray(bool on, UserDefaults& defaults = UserDefaults::standard());

// Once: builds the tray icon (its "Show Lirm" brings the window to the front
// through the shared hub, its "Quit Lirm" calls quit) and applies the
// preference. A second call does nothing.
void start(std::function<void()> quit);

// Shows the tray icon when the preference is on and the desktop has a tray;
// hides it otherwise.
void apply(const UserDefaults& defaults = UserDefaults::standard());

// The icon built by start(); none before it or after stop().
TrayIcon* trayIcon();

// Removes the icon; before the application object goes.
void stop();

} // namespace lirm::AppPresence
