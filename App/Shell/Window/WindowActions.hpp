#pragma once
// Small actions that the menus, the sidebar and the command palette share.
// Main thread only.
#include "App/Model/Route.hpp"

#include <QString>
#include <optional>

namespace lirm {

class AppServices;

namespace WindowActions {

// With at least one terminal tab, shows or hides the terminal dock; without, nothing.
void toggleTerminals(AppServices& hub);

// The route's case as views name it ("accounts", "folder", …) and back; none for
// an unknown name. A case with a payload takes the payload as it is.
QString routeName(Route::Case kind);
std::optional<Route> routeFrom(const QString& name, const QString& payload);

} // namespace WindowActions

} // namespace lirm
