/*
 * Resolves the hub on each call, so use() also affects HubAccess objects already made.
 */
#include "App/Shell/HubAccess.hpp"

namespace lirm {

namespace {

AppServices* chosen = nullptr;

} // namespace

void HubAccess::use(AppServices* services) { chosen = services; }

AppServices* HubAccess::services() const { return chosen ? chosen : &AppServices::shared(); }

} // namespace lirm
