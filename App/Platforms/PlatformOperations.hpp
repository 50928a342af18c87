#pragma once
// The set of platforms (the CLIs the application knows) and the install of a platform's CLI,
// for the accounts views, the add-account wizard, the manifest editor, the tool installer,
// onboarding and the agents' tools.
//
// addPlatform turns what someone typed (an id, a display name, a binary name) into a stored
// platform: a platform the model already has is returned as it is; otherwise the catalog's
// manifest (builtin) or PlatformManifest::defaults, changed by the overrides, is stored under
// the slug of its name (of a catalog entry, the entry's own id). savePlatform stores an edited
// manifest under the id of the platform it names (looked up as addPlatform looks up), never
// under a second id; its binaries are trimmed of spaces and tabs, blank ones dropped, none left
// giving the platform's id. removePlatform deletes a platform without accounts.
//
// installPlatform makes the manifest's install command fit this machine
// (InstallCommands::reliableInstallCommand, off the main thread), hands that exact text to the
// caller's confirm hook (an approval shows it), runs exactly that text in a terminal tab
// ("Install <display name>") as a running "install" job ("Installing with: <command>") and
// returns the job. When the tab's process ends, every platform binary is looked up again on a
// fresh login-shell PATH: the job succeeds only when the process exited with 0 and one of the
// platform's binaries is found; then the tab says where it went, with a tip when that folder
// is not on the terminal's PATH. Anything else fails the job with what went wrong.
//
// Each change writes the store first, then reloads the model (add selects the new platform;
// save and remove resync the shims) and writes one activity entry with the context's
// effective caller and agent: "platform.add" (only for a new platform), "platform.update",
// "platform.remove", each with the id as detail; "platform.install" when the install's tab
// ended, with the command that ran, decision "ok" or "error" and the exit code. add and save
// then look the platform's binaries up in the background.
//
// Errors: ServiceError::invalid "Type a platform name.", "Invalid platform name.", "Remove
// the accounts of <display name> first.", "<display name> has no install command. Set one
// in its tool settings." or the install command's own texts; ServiceError::notFound
// ("platform <name>"); whatever the confirm hook or the store throws, unchanged. A failure
// changes nothing and writes no entry: no job, no tab.
//
// Main thread only. installPlatform suspends for the shell probes and the hook; the others
// run to their end.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Platform.hpp"

#include <QCoro/QCoroTask>
#include <functional>
#include <string>
#include <utility>

namespace lirm {

class AppServices;
class Job;

namespace PlatformOperations {

using Overrides = std::function<void(PlatformManifest&)>;
// Sees the command exactly as it will run and throws to stop the install. Kept, with its
// captures, until installPlatform's task ends.
using Confirm = std::function<QCoro::Task<void>(std::string command)>;

Platform addPlatform(AppServices& hub, const std::string& name, Caller caller,
                     const Overrides& overrides = {}, const RequestContext& context = {});

void savePlatform(AppServices& hub, PlatformManifest manifest, Caller caller,
                  const RequestContext& context = {});

void removePlatform(AppServices& hub, const std::string& id, Caller caller,
                    const RequestContext& context = {});

// The job is registered with the hub's job center and stays valid until the application quits.
QCoro::Task<Job*> installPlatform(AppServices& hub, std::string id, Caller caller, RequestContext context,
                                  Confirm confirm);
inline QCoro::Task<Job*> installPlatform(AppServices& hub, std::string id, Caller caller,
                                         RequestContext context) {
    // Not a coroutine: g++ 12 destroys a coroutine's defaulted class-type argument
    // twice, so the default is made here and moved in.
    Confirm confirm;
    return installPlatform(hub, std::move(id), caller, std::move(context), std::move(confirm));
}
inline QCoro::Task<Job*> installPlatform(AppServices& hub, std::string id, Caller caller) {
    RequestContext context;
    return installPlatform(hub, std::move(id), caller, std::move(context));
}

} // namespace PlatformOperations

} // namespace lirm
