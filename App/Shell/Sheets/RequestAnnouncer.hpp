#pragma once
// How a new approval request or secret prompt is made known: a desktop
// notification names it, and a main window that is not shown is shown so
// its sheet can be seen. A window already on screen is only marked as asking
// for attention, never raised or given the keyboard: a request that took the
// focus could catch a Return typed for something else.
//
// install() sets the onNew hooks of both centers of the hub. The notification
// carries the request's title only (escaped), never a command or a value.
#include <functional>
#include <string>

namespace lirm {

class AppServices;

namespace RequestAnnouncer {

void install(AppServices& hub);

// The texts of the notifications.
inline constexpr const char* approvalBody = "Open Lirm to approve or deny it.";
inline constexpr const char* promptBody = "Open Lirm to enter the value.";

} // namespace RequestAnnouncer

} // namespace lirm
