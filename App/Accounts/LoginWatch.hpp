#pragma once
// The background login watch: every enabled account that was once found logged in is
// checked again about every six hours while the application runs, and a system
// notification says when one that was logged in has been logged out.
//
// start() begins the watch and returns at once; the start-up chain calls it once. On
// the hub's login clock (boot time for the real one, so a suspend counts), the first
// tick comes 120 s after start and the next ones 60 s after the end of the last. A
// tick runs a pass when no complete pass ended in the last 21,600 s (wall clock) and
// the setting "checkLoginsInBackground" is not a stored false; a pass that stopped
// early (display asleep, network down) is not recorded, so the next tick tries again.
// Nothing is stored: the first pass after each start always runs. The watch holds the
// hub without owning it and ends once the hub is gone.
//
// checkAllLogins() goes through the model's accounts in order, skipping disabled and
// unverified ones; before each account it stops with false when the display sleeps or
// the network is down; otherwise the account is verified as the application
// (AccountVerification::verify, errors dropped), and an account that was verified and
// now is logged out gets "<ref> is logged out" / "Open Lirm and click Log in again.".
//
// Main thread only; every wait suspends, so the main thread stays free.
#include <QCoro/QCoroTask>
#include <chrono>
#include <string_view>

namespace lirm {

class AppServices;
class UserDefaults;

namespace LoginWatch {

inline constexpr std::string_view settingKey = "checkLoginsInBackground";
inline constexpr std::chrono::seconds firstDelay{120};
inline constexpr std::chrono::seconds tick{60};
inline constexpr std::chrono::seconds passInterval{21600};
inline constexpr std::string_view notificationBody = "Open Lirm and click Log in again.";

void start(AppServices& hub);

// True when it went through every account; false when it stopped early.
QCoro::Task<bool> checkAllLogins(AppServices& hub);

// The setting, true when unset or not a Boolean.
bool checkLoginsEnabled(const UserDefaults& defaults);

} // namespace LoginWatch

} // namespace lirm
