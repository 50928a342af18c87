#pragma once
// The hub's operations on the catalog tools: reading the installed versions, choosing and
// running an install in a terminal tab, and updating a tool in a tab or silently.
//
// refreshTools looks every catalog executable up (BinaryDetector, no forced PATH probe), then
// reads each tool again, at most ToolCenterOptions::probeLimit tools at once. refreshTool runs
// the found executable (the first of its binaries the detector knows) with its version
// arguments, off the main thread, up to 15 s, with CI, NO_UPDATE_NOTIFIER and
// HOMEBREW_NO_AUTO_UPDATE set to 1; the first version in its output, or "installed" when it
// printed none, goes to `installed`, the path's InstallOrigin to `origins`. A tool not found
// loses both entries. Neither fails.
//
// installTool registers the tool's platform first when the tool has accounts (addPlatform, or
// savePlatform with the method's command), adapts the command (reliableInstallCommand), and
// runs it in a tab "Install <name>" as a running "install" job, kept in the job center and in
// ToolCenter::installJobs; a second call while that job runs answers it and starts nothing.
// When the tab's process ends, the tool is read again: the job succeeds only when the process
// exited with 0 and the tool is found. One "tool.install" activity entry follows.
//
// updateTool runs updateCommand (adapted), in a tab "Update <name>" or silently through the
// user's login shell (up to 900 s), then reads the tool again and writes one "tool.update"
// entry; a silent one posts a notification when it failed or changed the version, and keeps
// the last 300 characters of a failed run's output in ToolCenter::errors. It succeeds only
// with exit code 0. A silent update never runs a vendor's install script: such an installer
// may ask questions nobody answers and runs downloaded code unwatched, so the tool is left
// alone with a note in `errors` and updates only in a tab the user opens.
//
// Errors: installTool throws ServiceError::invalid ("<name> has no install command." for a
// method without one) and what addPlatform, savePlatform or reliableInstallCommand throw;
// nothing is started then. The others never throw. Main thread only; every wait suspends.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Tools/ToolEntry.hpp"
#include "LirmCore/Tools/ToolInstall.hpp"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lirm {

class AppServices;
class Job;
class ToolCenter;

namespace ToolCenterOperations {

inline constexpr double probeTimeout = 15;
inline constexpr double silentUpdateTimeout = 900;
// Characters of a failed silent update's output kept in ToolCenter::errors.
inline constexpr std::size_t errorTail = 300;
inline constexpr const char* scriptOnlyInTab =
    "This tool updates through its own installer, which Lirm runs only in a terminal tab. Click "
    "Update in Lirm \u2192 Tools.";

QCoro::Task<void> refreshTools(AppServices& hub);
QCoro::Task<void> refreshTool(AppServices& hub, ToolEntry tool, bool detect);
// refreshTools, then LatestVersions::refreshLatest: the "Check for updates" of the tools page
// and its first look-up. It belongs to no view, so leaving the page never ends it half-way,
// and `checking` is cleared however the look-up ends. Nothing awaits it.
void checkForUpdates(AppServices& hub);

// The first method usable now: a script always, npm with npm or Homebrew, brew and cask with
// Homebrew; else the first method. None for a tool without install methods.
std::optional<ToolInstall> preferredInstall(const ToolEntry& tool, bool hasBrew, bool hasNPM);
// Asks the login shell's PATH (cached) for brew and npm off the main thread. `preferred` is
// none only for a tool without install methods.
struct Installs {
    std::optional<ToolInstall> preferred;
    std::vector<ToolInstall> all;
};
QCoro::Task<Installs> availableInstalls(AppServices& hub, ToolEntry tool);

// The job stays registered until the application quits. `confirm`, when given, is asked with
// the command exactly as the tab will run it, before anything is registered or started; what
// it throws ends the install.
using ConfirmInstall = std::function<QCoro::Task<void>(std::string command)>;
QCoro::Task<Job*> installTool(AppServices& hub, ToolEntry tool, ToolInstall method, Caller caller,
                              RequestContext context, ConfirmInstall confirm);
inline QCoro::Task<Job*> installTool(AppServices& hub, ToolEntry tool, ToolInstall method, Caller caller,
                                     RequestContext context) {
    return installTool(hub, std::move(tool), std::move(method), caller, std::move(context), ConfirmInstall{});
}
inline QCoro::Task<Job*> installTool(AppServices& hub, ToolEntry tool, ToolInstall method, Caller caller) {
    RequestContext context;
    return installTool(hub, std::move(tool), std::move(method), caller, std::move(context));
}

// How the tool updates: the install method matching its origin, else its update command, else
// its first script installer, else its first method's install command.
struct UpdatePlan {
    std::string command;
    // The command is a vendor's install script.
    bool script = false;
};
std::optional<UpdatePlan> updatePlan(const ToolCenter& tools, const ToolEntry& tool);
// updatePlan's command; none for a tool with neither an update command nor install methods.
std::optional<std::string> updateCommand(const ToolCenter& tools, const ToolEntry& tool);

// None once the update ran (its outcome is in the tool center); else why nothing ran: the
// tool is updating already, has no update command, its command could not be adapted, or
// a silent update met a vendor script.
QCoro::Task<std::optional<std::string>> updateTool(AppServices& hub, ToolEntry tool, bool silent, Caller caller,
                                                   RequestContext context);
inline QCoro::Task<std::optional<std::string>> updateTool(AppServices& hub, ToolEntry tool, bool silent,
                                                          Caller caller) {
    RequestContext context;
    return updateTool(hub, std::move(tool), silent, caller, std::move(context));
}

} // namespace ToolCenterOperations

} // namespace lirm
