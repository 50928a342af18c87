/*
 * Carries out the refreshes, installs and updates of the command-line tools and writes what they
 * find into the hub's ToolCenter. Installs and updates first adapt their command, then run it, and
 * end with refreshTool, so the recorded version comes from the binary itself and not from the
 * command's success. The functions are coroutines that may outlive the hub: after a co_await, a
 * QPointer is checked before the hub is used again. Slow shell and process calls go through
 * runBlocking, while the center is touched only between them.
 */
#include "App/Tools/ToolCenterOperations.hpp"

#include "App/Approvals/ApprovalOneShot.hpp"
#include "App/Desktop/DesktopNotifier.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Platforms/InstallCommands.hpp"
#include "App/Platforms/PlatformOperations.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/LatestVersions.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/InstallOrigin.hpp"
#include "LirmCore/Tools/SemVer.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

namespace lirm::ToolCenterOperations {

namespace {

using Environment = std::map<std::string, std::string>;

// What one run of a tool's binary told: no version means that the output held none.
struct Probe {
    std::optional<std::string> version;
    InstallOrigin origin = InstallOrigin::other;
};

// The exit code is not looked at: a version anywhere in the output counts, and the origin comes
// from the path alone. It runs inside runBlocking, so it must not touch the hub or the center.
Probe probeVersion(const std::string& path, const std::vector<std::string>& arguments) {
    Environment environment = LoginShell::baseEnvironment();
    // Keeps the tools from stopping to ask, or to update themselves, while they only print
    // their version.
    environment["CI"] = "1";
    environment["NO_UPDATE_NOTIFIER"] = "1";
    environment["HOMEBREW_NO_AUTO_UPDATE"] = "1";
    const ShellResult result =
        Shell::run(path, arguments, environment, std::nullopt, probeTimeout, true, Shell::defaultMaxOutput);
    return Probe{SemVer::find(result.output), detectInstallOrigin(path)};
}

// Ends a counted state of the center on every way out of the task that began it.
class Refreshing {
public:
    explicit Refreshing(ToolCenter& center) : center_(&center) { center.beginRefresh(); }
    // The center can be destroyed while the task is suspended; the QPointer is null then and the
    // count is left alone.
    ~Refreshing() {
        if (center_) {
            center_->endRefresh();
        }
    }
    Refreshing(const Refreshing&) = delete;
    Refreshing& operator=(const Refreshing&) = delete;

private:
    QPointer<ToolCenter> center_;
};

// Unlike Refreshing, this does not begin the state it ends. Create it only after beginUpdate
// returned true, or its destructor clears the mark of another update that still runs.
class Updating {
public:
    Updating(ToolCenter& center, std::string id) : center_(&center), id_(std::move(id)) {}
    ~Updating() {
        if (center_) {
            center_->endUpdate(id_);
        }
    }
    Updating(const Updating&) = delete;
    Updating& operator=(const Updating&) = delete;

private:
    QPointer<ToolCenter> center_;
    std::string id_;
};

// The work shared by the probe workers; `next` is the first tool nobody has taken. It has no lock
// because the workers take turns on one thread and do not suspend between the test and the
// increment.
struct Queue {
    std::vector<ToolEntry> tools;
    std::size_t next = 0;
};

QCoro::Task<void> probeWorker(QPointer<AppServices> hub, std::shared_ptr<Queue> queue) {
    while (hub && queue->next < queue->tools.size()) {
        // The index moves on before the co_await, so no tool is probed twice. With three tools and
        // two workers, the first takes 0, the second 1, and whichever ends first takes 2.
        ToolEntry tool = queue->tools[queue->next++];
        // No new detection here: refreshTools has already looked up the binaries of the whole
        // catalog in one go.
        co_await refreshTool(*hub, std::move(tool), false);
    }
}

void record(AppServices& hub, Caller caller, const std::optional<std::string>& agentName, std::string action,
            std::string command, std::string decision, std::optional<std::int32_t> exitCode,
            std::string detail) {
    // The fields are given by position, so their order has to follow AuditEntry's own.
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         caller,
                         std::move(action),
                         std::move(command),
                         std::nullopt,
                         {},
                         {},
                         std::nullopt,
                         std::move(decision),
                         exitCode,
                         std::move(detail),
                         std::nullopt},
              agentName);
}

// The install method that belongs to a package-manager origin. Other gives none, as it does not
// tell which method put the tool there.
std::optional<ToolInstall::Via> matchingVia(InstallOrigin origin) {
    switch (origin) {
    case InstallOrigin::brew:
        return ToolInstall::Via::brew;
    case InstallOrigin::cask:
        return ToolInstall::Via::cask;
    case InstallOrigin::npm:
        return ToolInstall::Via::npm;
    case InstallOrigin::other:
        break;
    }
    return std::nullopt;
}

// What an install has to remember until its tab ends. The exit handler keeps it by value, because
// installTool has returned by then; the job is a QPointer since it may be deleted in the meantime.
struct PendingInstall {
    ToolEntry tool;
    QPointer<Job> job;
    Caller caller;
    std::optional<std::string> agentName;
    std::string command;
    // One of the tool's binaries had a path when the install started.
    bool foundBefore = false;
};

// Answers from the paths the detector found last, so refresh these binaries first.
bool anyFound(AppServices& hub, const std::vector<std::string>& binaries) {
    const auto& paths = hub.detector().paths();
    return std::any_of(binaries.begin(), binaries.end(),
                       [&paths](const std::string& binary) { return paths.contains(binary); });
}

// Settles an install after its tab has ended: detects the tool again, then finishes the job,
// writes the banner and records the outcome. `install` is taken by value so that it outlives the
// wait.
QCoro::Task<void> finishInstall(AppServices& hub, PendingInstall install,
                                std::optional<std::int32_t> exitCode, QPointer<TerminalTab> tab) {
    QPointer<AppServices> alive(&hub);
    co_await refreshTool(hub, install.tool, true);
    if (!alive) {
        co_return;
    }
    const ToolEntry& tool = install.tool;
    const auto& installed = hub.toolCenter().installed();
    const auto found = installed.find(tool.id);
    const bool exitedCleanly = exitCode && *exitCode == 0;

    std::string decision = "error";
    std::string banner;
    // The branch below reads found->second, so counted must not be true for a tool that is missing
    // from the installed map.
    if (InstallCommands::counted(install.foundBefore, found != installed.end(), exitCode)) {
        decision = "ok";
        if (install.job) {
            install.job->finish(JobState::succeeded, tool.name + " " + found->second + " is installed" +
                                                         InstallCommands::exitNote(exitCode) + ".");
        }
        banner = tool.name + " is installed. You can close this tab.";
    } else if (!exitedCleanly) {
        if (install.job) {
            install.job->finish(JobState::failed, InstallCommands::failedJobMessage(exitCode));
        }
        banner = "The install failed. Scroll up for the error.";
    } else {
        const std::string& primary = tool.primaryBinary();
        if (install.job) {
            install.job->finish(JobState::failed, InstallCommands::notFoundJobMessage(primary));
        }
        banner = "Installed, but " + primary + " is not on your PATH yet.";
    }
    // The tab may have been closed during the refresh. Then only the banner is dropped; the job
    // and the audit entry still get the outcome.
    if (TerminalTab* open = hub.terminals().stillOpen(tab)) {
        open->writeBanner(banner);
    }
    record(hub, install.caller, install.agentName, "tool.install", install.command, std::move(decision),
           exitCode, tool.id);
}

// Registers the platform of a tool with accounts before its install, so that the new CLI has
// a place for its logins at once.
void registerPlatform(AppServices& hub, const ToolEntry& tool, const ToolInstall& method, Caller caller,
                      const RequestContext& context) {
    if (!tool.supportsAccounts()) {
        return;
    }
    const std::optional<PlatformManifest> manifest = tool.platformManifest(method.command());
    if (!manifest) {
        return;
    }
    if (const std::optional<Platform> existing = hub.model().platform(manifest->name)) {
        // A platform that is already there keeps the rest of its manifest; only the install
        // command is replaced.
        PlatformManifest changed = existing->manifest;
        changed.install = method.command();
        PlatformOperations::savePlatform(hub, std::move(changed), caller, context);
        return;
    }
    const PlatformManifest computed = *manifest;
    // For a new platform the callback overwrites the whole manifest it is handed with the one
    // computed from the tool.
    PlatformOperations::addPlatform(
        hub, computed.name, caller, [computed](PlatformManifest& made) { made = computed; }, context);
}

std::string versionText(const std::optional<std::string>& text) {
    return text ? *text : "?";
}

// Returns a copy, so updateTool can hold the old version across its waits and compare it with the
// new one.
std::optional<std::string> installedText(AppServices& hub, const std::string& id) {
    const auto& installed = hub.toolCenter().installed();
    const auto at = installed.find(id);
    return at == installed.end() ? std::nullopt : std::optional<std::string>(at->second);
}

} // namespace

QCoro::Task<void> refreshTools(AppServices& hub) {
    ToolCenter& center = hub.toolCenter();
    // Begun before the first wait, so `refreshing` is true as soon as the call is made and until
    // the last worker has ended.
    Refreshing refreshing(center);
    QPointer<AppServices> alive(&hub);

    auto queue = std::make_shared<Queue>();
    queue->tools = center.catalog();
    std::set<std::string> seen;
    std::vector<std::string> binaries;
    for (const ToolEntry& tool : queue->tools) {
        for (const std::string& binary : tool.binaries) {
            // A binary that several tools name is looked up once, in the place of its first
            // mention.
            if (seen.insert(binary).second) {
                binaries.push_back(binary);
            }
        }
    }
    co_await hub.detector().refresh(std::move(binaries), false);
    if (!alive) {
        co_return;
    }
    // Each probe may wait up to its time-out; a few at once keep a catalog of hundreds from
    // taking minutes without flooding the machine with processes.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(center.options().probeLimit),
                                                      std::max<std::size_t>(queue->tools.size(), 1));
    std::vector<QCoro::Task<void>> running;
    running.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        running.push_back(probeWorker(alive, queue));
    }
    // QCoro tasks start when they are called, so all workers are already under way; awaiting them
    // in turn only waits for the slowest.
    for (QCoro::Task<void>& worker : running) {
        co_await worker;
    }
}

namespace {

QCoro::Task<void> checkInBackground(QPointer<AppServices> hub) {
    // The task starts inside the call from checkForUpdates, so the hub still exists here. It may
    // be gone once the refresh returns, hence the test before the second step.
    co_await refreshTools(*hub);
    if (hub) {
        co_await LatestVersions::refreshLatest(*hub);
    }
}

} // namespace

void checkForUpdates(AppServices& hub) {
    // The task is dropped on purpose of not waiting: a QCoro task that is let go still runs to its
    // end.
    checkInBackground(QPointer<AppServices>(&hub));
}

// Brings the installed and origin entries of one tool up to date. With `detect` false it relies on
// the paths the detector already has, so the caller must have refreshed them.
QCoro::Task<void> refreshTool(AppServices& hub, ToolEntry tool, bool detect) {
    QPointer<AppServices> alive(&hub);
    if (detect) {
        co_await hub.detector().refresh(tool.binaries, true);
        if (!alive) {
            co_return;
        }
    }
    std::optional<std::string> path;
    // The first binary in the tool's own order that has a path is the one probed; later ones are
    // ignored.
    for (const std::string& binary : tool.binaries) {
        const auto& paths = hub.detector().paths();
        if (const auto at = paths.find(binary); at != paths.end()) {
            path = at->second;
            break;
        }
    }
    // Both entries are removed together, so a tool that was uninstalled keeps neither its old
    // version nor its origin.
    if (!path) {
        hub.toolCenter().setInstalled(tool.id, std::nullopt);
        hub.toolCenter().setOrigin(tool.id, std::nullopt);
        co_return;
    }
    const Probe probe = co_await runBlocking(
        [](const std::string& executable, const std::vector<std::string>& arguments) {
            return probeVersion(executable, arguments);
        },
        *path, tool.versionArgs());
    if (!alive) {
        co_return;
    }
    // A binary that was found but printed no version still counts as installed, under the fixed
    // word.
    hub.toolCenter().setInstalled(tool.id,
                                  probe.version.value_or(std::string(ToolCenter::installedWithoutVersion)));
    hub.toolCenter().setOrigin(tool.id, probe.origin);
}

// Picks the first method in catalog order that can work here; scripts and releases need no package
// manager. With brew listed before npm and only npm present, it returns npm.
std::optional<ToolInstall> preferredInstall(const ToolEntry& tool, bool hasBrew, bool hasNPM) {
    for (const ToolInstall& method : tool.install) {
        switch (method.via) {
        case ToolInstall::Via::script:
        case ToolInstall::Via::release:
            return method;
        case ToolInstall::Via::npm:
            // Without npm the adapted command gets Node from Homebrew first.
            if (hasNPM || hasBrew) {
                return method;
            }
            break;
        case ToolInstall::Via::brew:
        case ToolInstall::Via::cask:
            if (hasBrew) {
                return method;
            }
            break;
        }
    }
    if (tool.install.empty()) {
        return std::nullopt;
    }
    // No method fits this machine. The first one is returned all the same, so none means only that
    // the tool lists no method at all.
    return tool.install.front();
}

QCoro::Task<Installs> availableInstalls(AppServices& hub, ToolEntry tool) {
    (void)hub;
    auto probe = [] {
        // One PATH serves both lookups, so the two answers belong to the same state of the shell.
        const std::string path = LoginShell::userPATH(false);
        return std::pair<bool, bool>(LoginShell::which("brew", path).has_value(),
                                     LoginShell::which("npm", path).has_value());
    };
    const auto [hasBrew, hasNPM] = co_await runBlocking(std::move(probe));
    co_return Installs{preferredInstall(tool, hasBrew, hasNPM), tool.install};
}

// Returns as soon as the tab is open, with the job still running; finishInstall ends the job
// later. Throws when the command is blank or the hub goes away. An error from `confirm` also
// reaches the caller, before a platform is registered or a tab opened.
QCoro::Task<Job*> installTool(AppServices& hub, ToolEntry tool, ToolInstall method, Caller caller,
                              RequestContext context, ConfirmInstall confirm) {
    if (Job* running = hub.toolCenter().installJob(tool.id);
        running && running->state() == JobState::running) {
        co_return running;
    }
    if (method.command().find_first_not_of(" \t") == std::string::npos) {
        throw ServiceError::invalid(tool.name + " has no install command.");
    }
    const Caller who = context.effectiveCaller(caller);
    QPointer<AppServices> alive(&hub);
    // The adapted command is the one confirmed, run, shown in the job's message and audited, so
    // the user agrees to exactly what the tab runs. The platform keeps the method's own text.
    const std::string command = co_await InstallCommands::reliableInstallCommand(method.command());
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (confirm) {
        co_await confirm(command);
        if (!alive) {
            throw ServiceError::cancelled();
        }
    }
    registerPlatform(hub, tool, method, who, context);
    auto probe = [] { return LoginShell::baseEnvironment(); };
    const Environment environment = co_await runBlocking(std::move(probe));
    if (!alive) {
        throw ServiceError::cancelled();
    }
    // Gives anyFound below the present state of the disk rather than that of an earlier refresh.
    co_await hub.detector().refresh(tool.binaries, false);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    // Asked twice while the shell probes ran: the first one's job stands.
    if (Job* running = hub.toolCenter().installJob(tool.id);
        running && running->state() == JobState::running) {
        co_return running;
    }
    // Has to be read before the tab opens: afterwards the binary could be the new one, and
    // finishInstall could not tell a fresh install from an old copy.
    const bool foundBefore = anyFound(hub, tool.binaries);

    auto created = std::make_unique<Job>("install", tool.id);
    created->setMessage("Installing with: " + command);
    Job* job = hub.jobs().add(std::move(created));
    // Nothing suspends between the second look at the running job and this line, so two calls
    // cannot both start an install of one tool.
    hub.toolCenter().setInstallJob(tool.id, job);

    TerminalTab* tab = hub.terminals().open("Install " + tool.name, command, environment);
    tab->writeBanner("Installing " + tool.name + " with " + std::string(method.label()) +
                     ". This gets the newest release.");
    PendingInstall pending{tool, job, who, context.agentName, command, foundBefore};
    tab->onExitLater(alive.data(),
                     [alive, pending](std::optional<std::int32_t> code, QPointer<TerminalTab> ended) {
                         finishInstall(*alive, pending, code, ended);
                     });
    hub.bringToFront(true);
    co_return job;
}

// Chooses the update in falling order: the update command of the package manager that installed
// the tool, the tool's own, a script or release run again, then the first install method. A tool
// that came from npm and also has its own update command is thus updated through npm. The flag in
// the plan marks commands that must not run silently.
std::optional<UpdatePlan> updatePlan(const ToolCenter& tools, const ToolEntry& tool) {
    const auto origin = tools.origins().find(tool.id);
    if (origin != tools.origins().end()) {
        if (const std::optional<ToolInstall::Via> via = matchingVia(origin->second)) {
            for (const ToolInstall& method : tool.install) {
                if (method.via == *via) {
                    if (std::optional<std::string> update = method.updateCommand()) {
                        return UpdatePlan{*update, false};
                    }
                    // Only the first method of the matching kind is asked. If it has no update
                    // command, the choice falls through to the general ones below.
                    break;
                }
            }
        }
    }
    if (tool.update) {
        return UpdatePlan{*tool.update, false};
    }
    // A release installer fetches the newest release, as an install script does; both run only
    // where the user sees them.
    auto installsAgain = [](const ToolInstall& method) {
        return method.via == ToolInstall::Via::script || method.via == ToolInstall::Via::release;
    };
    for (const ToolInstall& method : tool.install) {
        if (installsAgain(method)) {
            return UpdatePlan{method.command(), true};
        }
    }
    if (!tool.install.empty()) {
        const ToolInstall& first = tool.install.front();
        // No script or release is left at this point, so the flag comes out false and the install
        // command may run silently.
        return UpdatePlan{first.command(), installsAgain(first)};
    }
    return std::nullopt;
}

std::optional<std::string> updateCommand(const ToolCenter& tools, const ToolEntry& tool) {
    if (std::optional<UpdatePlan> plan = updatePlan(tools, tool)) {
        return plan->command;
    }
    return std::nullopt;
}

// A returned text tells why the update did not start. None means that it ran or that the hub went
// away, so a failed run also returns none and shows in the audit entry and, when silent, in the
// tool's error.
QCoro::Task<std::optional<std::string>> updateTool(AppServices& hub, ToolEntry tool, bool silent, Caller caller,
                                                   RequestContext context) {
    const std::string alreadyUpdating = tool.name + " is already updating.";
    if (hub.toolCenter().updating().contains(tool.id)) {
        co_return alreadyUpdating;
    }
    const std::optional<std::string> before = installedText(hub, tool.id);
    const std::optional<UpdatePlan> plan = updatePlan(hub.toolCenter(), tool);
    if (!plan) {
        co_return tool.name + " has no update command.";
    }
    // The refusal is stored as the tool's error too, since a silent update has no tab to show it
    // in.
    if (silent && plan->script) {
        hub.toolCenter().setError(tool.id, std::string(scriptOnlyInTab));
        co_return std::string(scriptOnlyInTab);
    }
    QPointer<AppServices> alive(&hub);
    std::string command;
    try {
        command = co_await InstallCommands::reliableInstallCommand(plan->command);
    } catch (const std::exception& failure) {
        co_return std::string(failure.what());
    }
    if (!alive) {
        co_return std::nullopt;
    }
    // Two updates of one tool that both passed the first look while the command was adapted.
    if (!hub.toolCenter().beginUpdate(tool.id)) {
        co_return alreadyUpdating;
    }
    // From here every way out clears the mark, including an exception and a hub that is gone.
    Updating updating(hub.toolCenter(), tool.id);
    hub.toolCenter().setError(tool.id, std::nullopt);

    bool succeeded = false;
    if (silent) {
        // Copied out first, because the lambda runs through runBlocking and must not reach into
        // the center.
        std::string shell = hub.toolCenter().options().shell;
        auto run = [shell, command] {
            const std::string program = shell.empty() ? LoginShell::userShell() : shell;
            // A login shell reads the user's start files, so the command sees the PATH set there.
            return Shell::run(program, {"-l", "-c", command}, LoginShell::baseEnvironment(), std::nullopt,
                              silentUpdateTimeout, true, Shell::defaultMaxOutput);
        };
        const ShellResult result = co_await runBlocking(std::move(run));
        if (!alive) {
            co_return std::nullopt;
        }
        succeeded = result.ok();
        if (!succeeded) {
            // Only the end of the output is kept as the error.
            hub.toolCenter().setError(tool.id, Unicode::lastScalars(result.output, errorTail));
        }
    } else {
        auto probe = [] { return LoginShell::baseEnvironment(); };
        const Environment environment = co_await runBlocking(std::move(probe));
        if (!alive) {
            co_return std::nullopt;
        }
        // Shared, because the exit handler and this suspended task both hold it and either may be
        // the last to let go.
        auto ended = std::make_shared<ApprovalOneShot<std::optional<std::int32_t>>>();
        TerminalTab* tab = hub.terminals().open("Update " + tool.name, command, environment);
        tab->writeBanner("Updating " + tool.name + " to the newest release.");
        tab->onExit = [ended](std::optional<std::int32_t> code) {
            // The waiting update goes on after the tab's end has run its course.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [ended, code] { ended->resume(code); }, Qt::QueuedConnection);
        };
        hub.bringToFront(true);
        // There is no time limit here, unlike in the silent case: the tool stays marked as
        // updating until the tab's command ends.
        const std::optional<std::int32_t> code = co_await *ended;
        if (!alive) {
            co_return std::nullopt;
        }
        // A tab that ended without an exit code counts as failed.
        succeeded = code && *code == 0;
    }

    // Done after a failure too, since a command that stopped halfway may have changed or removed
    // the tool.
    co_await refreshTool(hub, tool, true);
    if (!alive) {
        co_return std::nullopt;
    }
    const std::optional<std::string> after = installedText(hub, tool.id);
    // The detail reads like "id 1.2.0 → 1.3.0", with "?" for a side where the tool was not
    // installed.
    record(hub, context.effectiveCaller(caller), context.agentName, "tool.update", command,
           succeeded ? "ok" : "error", std::nullopt,
           tool.id + " " + versionText(before) + " \u2192 " + versionText(after));
    // Only silent updates notify; the others were watched in their tab. A run that succeeded but
    // left the version as it was says nothing.
    if (silent) {
        if (!succeeded) {
            hub.notifier()->notify(tool.name + " could not update",
                                   "Open Lirm \u2192 Tools to update it by hand.");
        } else if (before != after) {
            hub.notifier()->notify(tool.name + " updated",
                                   "Now " + (after ? *after : std::string("the newest version")) + ".");
        }
    }
    co_return std::nullopt;
}

} // namespace lirm::ToolCenterOperations
