#pragma once
// The sections of the main window's sidebar; a case is identified by its text.
#include <array>
#include <optional>
#include <string_view>

namespace lirm {

enum class SidebarItem { platforms, varsets, folders, envScan, activity, agent, settings };

inline constexpr std::array allSidebarItems{
    SidebarItem::platforms, SidebarItem::varsets, SidebarItem::folders, SidebarItem::envScan,
    SidebarItem::activity,  SidebarItem::agent,   SidebarItem::settings};

// "platforms", "varsets", "folders", "envScan", "activity", "agent", "settings".
std::string_view toString(SidebarItem item);
// Exact text only, letter case included.
std::optional<SidebarItem> sidebarItemFromString(std::string_view text);

} // namespace lirm
