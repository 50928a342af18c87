#pragma once
// A new account made by a login: the user logs in with the CLI's own login command in a
// terminal tab, while the CLI is pointed (through the platform's isolation) at a fresh
// folder of the new account; when the tab's process ends, the platform's check runs
// against that folder and only a confirmed login becomes an account. An unconfirmed one
// leaves nothing behind: the folder is deleted and no account is stored.
//
// startLogin checks the request, makes the folder, registers a running "login" job, opens
// the tab (title "<display name> login") and returns the job at once. The tab's shell line
// is AccountVerifier::script: the folder and the isolation's arguments are quoted, the
// manifest's login command runs as written. The tab's environment is the login shell's
// without the manifest's credential variables, with LIRM_ACTIVE=1 and LIRM_BYPASS=1, so a
// token in the application's own environment cannot stand in for the login.
//
// The tab's exit hook holds the hub and the tab weakly and starts finishLogin as a task of
// its own on the main loop. finishLogin reports every outcome through the job (message,
// output, account, identity, state), the tab's banner lines (only while the tab is still
// open), the log and one "account.login" entry; it never throws.
//
// Errors of startLogin: ServiceError::notFound("platform <text>"); ServiceError::invalid
// "<display name> has no login command. Set one, or paste a token instead." or "Account
// names cannot contain spaces, / or :."; the folder's or the isolation's error unchanged.
// A failure changes nothing: no folder, no job, no tab.
//
// Main thread only. startLogin is a task because the tab's environment needs the login
// shell's PATH, which is probed off the main thread the first time.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace lirm {

class AppServices;
class Job;
class TerminalTab;

namespace LoginFlow {

// Seconds the check after a login may take.
inline constexpr double checkTimeout = 60;

// What the exit hook keeps of one login until its tab's process ends.
struct PendingLogin {
    QPointer<Job> job;
    PlatformManifest manifest;
    std::string accountId;
    std::filesystem::path dir;
    // As asked for; either may be absent or empty.
    std::optional<std::string> name;
    std::optional<std::string> alias;
    Caller caller;
    // The agent on whose behalf the login was started, for the activity entries.
    std::optional<std::string> agentName;
};

// `platform` is looked up with AppModel::platform (id, slug, display name or binary).
// The entries carry the context's effective caller and agent.
QCoro::Task<Job*> startLogin(AppServices& hub, std::string platform, std::optional<std::string> name,
                             std::optional<std::string> alias, Caller caller, RequestContext context);
inline QCoro::Task<Job*> startLogin(AppServices& hub, std::string platform, std::optional<std::string> name,
                                    std::optional<std::string> alias, Caller caller) {
    // Not a coroutine: g++ 12 destroys a coroutine's defaulted class-type argument
    // twice, so the default is made here and moved in.
    RequestContext context;
    return startLogin(hub, std::move(platform), std::move(name), std::move(alias), caller, std::move(context));
}

// The second half, started by the tab's exit hook. `exitCode` is absent when the
// process ended by a signal or the tab was closed while it ran; `tab` is null when it
// is gone.
QCoro::Task<void> finishLogin(AppServices& hub, PendingLogin login, std::optional<std::int32_t> exitCode,
                              QPointer<TerminalTab> tab);

// The manifest's login command trimmed of spaces and tabs; none when it has none or
// only blanks.
std::optional<std::string> loginCommand(const PlatformManifest& manifest);

// The environment of a login or relogin tab: `base` without the variables that the
// manifest's env map names, with LIRM_ACTIVE and LIRM_BYPASS set to "1".
std::map<std::string, std::string> tabEnvironment(std::map<std::string, std::string> base,
                                                  const PlatformManifest& manifest);

} // namespace LoginFlow

} // namespace lirm
