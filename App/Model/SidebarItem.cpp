/*
 * Converts sidebar sections to their identifying texts and back, with the switch as the single
 * table for both directions.
 */
#include "App/Model/SidebarItem.hpp"

namespace lirm {

std::string_view toString(SidebarItem item) {
    switch (item) {
    case SidebarItem::platforms:
        return "platforms";
    case SidebarItem::varsets:
        return "varsets";
    case SidebarItem::folders:
        return "folders";
    case SidebarItem::envScan:
        return "envScan";
    case SidebarItem::activity:
        return "activity";
    case SidebarItem::agent:
        return "agent";
    case SidebarItem::settings:
        return "settings";
    }
    // Reached only by a value outside the enum, since the switch returns for every named case.
    return "platforms";
}

std::optional<SidebarItem> sidebarItemFromString(std::string_view text) {
    for (SidebarItem item : allSidebarItems) {
        if (toString(item) == text) {
            return item;
        }
    }
    return std::nullopt;
}

} // namespace lirm
