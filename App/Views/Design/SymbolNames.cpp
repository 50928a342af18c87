/*
 * Turns symbol names into freedesktop icon names and loads those from the icon theme. symbolIcon()
 * is the way in: its first call sets up Qt's icon search for the whole process, and each call then
 * maps the name through themeIconName() and asks QIcon for the result. The mapping is a sorted
 * table, searched by bisection.
 */
#include "App/Views/Design/SymbolNames.hpp"

#include <QDir>
#include <QStandardPaths>
#include <algorithm>
#include <mutex>

namespace lirm {

const std::vector<std::pair<QString, QString>>& symbolThemeNames() {
    // Keep the rows sorted by symbol in QString order, or the binary search misses entries. A name
    // comes before its own extensions, and a dot before letters: "key", "key.fill", "keyboard".
    // Several symbols may share one icon.
    static const std::vector<std::pair<QString, QString>> names{
        {"arrow.clockwise", "view-refresh-symbolic"},
        {"arrow.down.circle", "folder-download-symbolic"},
        {"arrow.down.circle.fill", "folder-download-symbolic"},
        {"arrow.right", "go-next-symbolic"},
        {"arrow.triangle.branch", "media-playlist-shuffle-symbolic"},
        {"arrow.up.right", "send-to-symbolic"},
        {"checkmark", "object-select-symbolic"},
        {"checkmark.circle", "emblem-ok-symbolic"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"checkmark.shield.fill", "security-high-symbolic"},
        {"chevron.down", "go-down-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"chevron.up.chevron.down", "pan-down-symbolic"},
        {"circle", "radio-symbolic"},
        {"clock", "document-open-recent-symbolic"},
        {"doc.on.doc", "edit-copy-symbolic"},
        {"doc.text.magnifyingglass", "edit-find-symbolic"},
        {"ellipsis", "view-more-horizontal-symbolic"},
        {"exclamationmark.circle.fill", "dialog-error-symbolic"},
        {"exclamationmark.shield.fill", "security-low-symbolic"},
        {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
        {"eye", "view-reveal-symbolic"},
        {"eye.slash", "view-conceal-symbolic"},
        {"folder", "folder-symbolic"},
        {"folder.fill", "folder-symbolic"},
        {"gearshape", "emblem-system-symbolic"},
        {"globe", "web-browser-symbolic"},
        {"key", "dialog-password-symbolic"},
        {"key.fill", "dialog-password-symbolic"},
        {"keyboard", "input-keyboard-symbolic"},
        {"list.bullet", "view-list-bullet-symbolic"},
        {"lock.fill", "changes-prevent-symbolic"},
        {"lock.open", "changes-allow-symbolic"},
        {"magnifyingglass", "system-search-symbolic"},
        {"minus.circle", "list-remove-symbolic"},
        {"person", "avatar-default-symbolic"},
        {"person.2", "system-users-symbolic"},
        {"person.badge.plus", "contact-new-symbolic"},
        {"person.text.rectangle", "x-office-address-book-symbolic"},
        {"play.fill", "media-playback-start-symbolic"},
        {"plus", "list-add-symbolic"},
        {"plus.circle", "list-add-symbolic"},
        {"slider.horizontal.3", "preferences-system-symbolic"},
        {"sparkles", "star-new-symbolic"},
        {"terminal", "utilities-terminal-symbolic"},
        {"touchid", "auth-fingerprint-symbolic"},
        {"trash", "user-trash-symbolic"},
        {"xmark", "window-close-symbolic"},
    };
    return names;
}

QString themeIconName(const QString& symbol) {
    const auto& names = symbolThemeNames();
    const auto found =
        std::lower_bound(names.begin(), names.end(), symbol,
                         [](const auto& entry, const QString& key) { return entry.first < key; });
    // lower_bound only finds the first key not less than the symbol, so equality has to be
    // checked. "folder.open" would land on "gearshape".
    if (found != names.end() && found->first == symbol) {
        return found->second;
    }
    // A symbol outside the table is taken as a theme icon name itself, so "go-up-symbolic" can be
    // asked for directly.
    return symbol;
}

QIcon symbolIcon(const QString& symbol) {
    static std::once_flag themes;
    // The search paths and theme names are global to QIcon, so they are set once, before the first
    // lookup below, and concurrent first callers wait until that is done.
    std::call_once(themes, [] {
        // Without a desktop's platform theme (offscreen, a bare window manager) Qt looks
        // for icon themes in its resources only: add the freedesktop folders.
        QStringList paths = QIcon::themeSearchPaths();
        QStringList folders = QStandardPaths::locateAll(
            QStandardPaths::GenericDataLocation, QStringLiteral("icons"), QStandardPaths::LocateDirectory);
        // Put first so that icons in the user's home are searched before the other folders added
        // here. Paths Qt already had still come earlier.
        folders.prepend(QDir::homePath() + QStringLiteral("/.icons"));
        for (const QString& folder : folders) {
            // locateAll returns existing folders only, but the one in the home directory may be
            // absent. A folder already listed keeps its place.
            if (!paths.contains(folder) && QDir(folder).exists()) {
                paths.append(folder);
            }
        }
        QIcon::setThemeSearchPaths(paths);
        // The hicolor theme is the common base where applications install their own icons and
        // cannot be expected to hold the symbolic ones, so it counts as no fallback. Any other
        // fallback already set is kept.
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor")) {
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        }
        // No theme at all: the fallback is never consulted, so it becomes the theme.
        if (QIcon::themeName().isEmpty()) {
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
    });
    // If neither the theme nor its fallbacks have the name, the icon is null, which SymbolIcon
    // reports as not found.
    return QIcon::fromTheme(themeIconName(symbol));
}

} // namespace lirm
