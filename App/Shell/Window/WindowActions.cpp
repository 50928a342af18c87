/*
 * Holds the terminal toggle and the translation between route cases and the names views use. Both
 * directions of the translation read the same table, so a name produced by routeName() is one that
 * routeFrom() accepts. Nothing is stored here; the toggle works on the hub passed in.
 */
#include "App/Shell/Window/WindowActions.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Terminal/TerminalManager.hpp"

#include <array>
#include <utility>

namespace lirm::WindowActions {

namespace {

// A new route case needs a row here, a larger array size and a case in routeFrom(); without the
// row, routeName() gives an empty string for it.
constexpr std::array<std::pair<Route::Case, const char*>, 11> names{{
    {Route::Case::accounts, "accounts"},
    {Route::Case::home, "home"},
    {Route::Case::platform, "platform"},
    {Route::Case::varset, "varset"},
    {Route::Case::folder, "folder"},
    {Route::Case::varsets, "varsets"},
    {Route::Case::activity, "activity"},
    {Route::Case::agent, "agent"},
    {Route::Case::scan, "scan"},
    {Route::Case::settings, "settings"},
    {Route::Case::tools, "tools"},
}};

} // namespace

void toggleTerminals(AppServices& hub) {
    // Without tabs the flag stays as it is, whether the dock is marked shown or hidden.
    if (hub.terminals().tabs().empty()) {
        return;
    }
    hub.model().setShowTerminals(!hub.model().showTerminals());
}

QString routeName(Route::Case kind) {
    for (const auto& [each, name] : names) {
        if (each == kind) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

// Names must match exactly, including case. The payload is used only by platform, varset and
// folder and is not checked, so an empty one still yields a route; for the other names it is
// ignored.
std::optional<Route> routeFrom(const QString& name, const QString& payload) {
    const std::string text = payload.toStdString();
    for (const auto& [kind, each] : names) {
        if (name != QLatin1String(each)) {
            continue;
        }
        switch (kind) {
        case Route::Case::accounts:
            return Route::accounts();
        case Route::Case::home:
            return Route::home();
        case Route::Case::platform:
            return Route::platform(text);
        case Route::Case::varset:
            return Route::varset(text);
        case Route::Case::folder:
            return Route::folder(text);
        case Route::Case::varsets:
            return Route::varsets();
        case Route::Case::activity:
            return Route::activity();
        case Route::Case::agent:
            return Route::agent();
        case Route::Case::scan:
            return Route::scan();
        case Route::Case::settings:
            return Route::settings();
        case Route::Case::tools:
            return Route::tools();
        }
    }
    return std::nullopt;
}

} // namespace lirm::WindowActions
