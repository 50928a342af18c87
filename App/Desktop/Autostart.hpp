#pragma once
// Open at login: the XDG autostart entry <config>/autostart/dev.lirm.Lirm.desktop
// ($XDG_CONFIG_HOME, default ~/.config), which starts the application with
// `--background` when the desktop session begins.
//
// The entry names the running executable, so it is written only for an installed
// application (<prefix>/bin/lirm-app beside <prefix>/share/lirm, not a build tree,
// whose path breaks once the build is cleaned) and never while LIRM_HOME isolates
// the application (a test or a second setup must not change the user's session).
// The wish is still stored then; the entry is left as it is.
//
// The entry carries the key X-Lirm-Generated; a file at the same path without it
// is the user's own and is neither rewritten nor removed.
//
// Main thread only.
#include "App/Log/UserDefaults.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirm::LoginItem {

using LogSink = std::function<void(std::string_view level, std::string_view message)>;

// "openAtLogin": true when the key is absent or holds no Boolean.
bool wanted(const UserDefaults& defaults = UserDefaults::standard());

// The autostart entry's path.
std::filesystem::path entryFile();

// Why no entry can be written for the executable at this path (and the current
// environment): "LIRM_HOME is set" or "<path> is not an installed application";
// none when one can.
std::optional<std::string> whyNotFor(const std::filesystem::path& executable);

// The entry's whole text for that executable; none when its path holds a control
// character, which no desktop file line can carry.
std::optional<std::string> entryText(const std::filesystem::path& executable);

// Stores the wish under "openAtLogin" and brings the entry of the running
// executable into line with it: writes it (0644, through SecureFS) when wanted and
// missing or stale, removes it when not wanted. "login item: on" or "login item:
// off" at INFO for a change; nothing when the entry already matches. A failure,
// a foreign file or an executable that cannot have an entry is one WARN or INFO
// line "login item: <why> (status <0 absent, 1 present>)"; nothing is retried and
// the stored wish keeps the new value.
void set(bool on, UserDefaults& defaults = UserDefaults::standard(), const LogSink& log = {});

// set() for an explicit executable; the running one is /proc/self/exe.
void setFor(bool on, const std::filesystem::path& executable, UserDefaults& defaults, const LogSink& log);

} // namespace lirm::LoginItem
