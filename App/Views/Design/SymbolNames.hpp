#pragma once
// The icons views name (symbol names such as "chevron.right") as freedesktop
// icon names of the current icon theme, with Adwaita's symbolic icons behind any theme
// that lacks one. A name that is not in the map is taken as a theme name itself, so a
// view may also name a theme icon directly ("edit-copy-symbolic").
#include <QIcon>
#include <QString>
#include <utility>
#include <vector>

namespace lirm {

// The theme icon name for a symbol name; the name itself when it has no entry.
QString themeIconName(const QString& symbol);
// Every mapped pair (symbol, theme name), for the table tests.
const std::vector<std::pair<QString, QString>>& symbolThemeNames();
// The theme's icon for a symbol name (null when no theme has it). Sets Adwaita as the
// fallback theme on first use where none is set.
QIcon symbolIcon(const QString& symbol);

} // namespace lirm
