#pragma once
// Logging an existing account in again, in place: a terminal tab (title "Log in again:
// <ref>") runs the platform's login command against the account's own login folder, so
// the CLI's new login replaces the old one and the account keeps its id, name, alias,
// bindings and folder. The tab's shell line and environment are those of a new login
// (LoginFlow): the folder quoted, the manifest's credential variables removed,
// LIRM_ACTIVE=1 and LIRM_BYPASS=1.
//
// relogin returns once the tab is open and the "account.relogin" entry is written
// (caller user, whoever asked). When the tab's process ends, whatever its exit code, the
// account is verified (AccountVerification::verify, which saves the verdict and writes
// its own entry) and the verdict goes into the tab while it is still open: "Logged in
// again. You can close this tab.", "Still not logged in. Try again." (also when the
// verification throws) or "Could not check the login. Check your internet, then click
// Check login.". The exit hook holds the hub and the tab weakly.
//
// Errors: ServiceError::notFound("account") for an unknown account or one whose platform
// is gone; ServiceError::invalid("<display name> has no login command. Add an API key
// instead."); the isolation's error unchanged. Nothing is opened or written then.
//
// Main thread only; a task because the tab's environment needs the login shell's PATH,
// which is probed off the main thread the first time.
#include <QCoro/QCoroTask>
#include <string>

namespace lirm {

class AppServices;

namespace Relogin {

QCoro::Task<void> relogin(AppServices& hub, std::string accountId);

} // namespace Relogin

} // namespace lirm
