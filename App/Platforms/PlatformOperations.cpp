/*
 * Adds, edits, removes and installs platforms. The three edits share one order: check, store,
 * reload the model, update what depends on it, then write the audit entry. An install runs in two
 * halves: installPlatform prepares the command, opens a terminal tab and returns a running job;
 * when the tab's process ends, its exit hook starts finishInstall, which looks for the CLI again
 * and settles the job. PendingInstall carries the data between the halves. Each half may outlive
 * the hub while it waits, so both check a guarded pointer after their pauses.
 */
#include "App/Platforms/PlatformOperations.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Jobs/Job.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Platforms/InstallCommands.hpp"
#include "App/Requests/Startup.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Terminal/TerminalTab.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Models/AccountNaming.hpp"
#include "LirmCore/Models/Slug.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ManifestCatalog.hpp"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace lirm::PlatformOperations {

namespace {

void record(AppServices& hub, Caller caller, const std::optional<std::string>& agentName, std::string action,
            std::string detail, std::optional<std::string> command = std::nullopt,
            std::string decision = "ok", std::optional<std::int32_t> exitCode = std::nullopt) {
    AuditEntry entry{Hashing::uuid(),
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
                     std::nullopt};
    hub.audit(std::move(entry), agentName);
}

using AccountNaming::trimmedSpacesAndTabs;

// Trims each name and drops the blank ones; with nothing left, the platform's id stands in, so the
// list is never empty. For the id foo, " foo ", "" gives foo, and a lone "" gives foo too.
std::vector<std::string> cleanedBinaries(const std::vector<std::string>& binaries, const std::string& id) {
    std::vector<std::string> cleaned;
    for (const std::string& binary : binaries) {
        std::string trimmed = trimmedSpacesAndTabs(binary);
        if (!trimmed.empty()) {
            cleaned.push_back(std::move(trimmed));
        }
    }
    if (cleaned.empty()) {
        cleaned.push_back(id);
    }
    return cleaned;
}

// Runs on its own; the views and the operations read the detector's state.
void lookUpInBackground(AppServices& hub, std::vector<std::string> binaries) {
    // The returned task is not awaited, so the caller goes on before the look-up ends.
    hub.detector().refresh(std::move(binaries), false);
}

// Every binary the hub watches (the platforms' and the agents'), on a freshly read PATH.
QCoro::Task<void> refreshInstalled(AppServices& hub) {
    co_await hub.detector().refresh(Startup::watchedBinaries(hub), true);
}

// What the exit hook keeps of one install until its tab's process ends.
struct PendingInstall {
    // Guarded, because the job may be removed while the installer still runs; finishInstall then
    // skips it but still writes the banner and the audit entry.
    QPointer<Job> job;
    // As it was when the install started.
    PlatformManifest manifest;
    std::string command;
    Caller caller;
    std::optional<std::string> agentName;
    // One of the manifest's binaries had a path when the install started.
    bool foundBefore = false;
};

// The sentence shortens the home folder to ~, but the export line keeps the full path, since a
// shell does not expand ~ inside double quotes.
std::string pathTip(const std::string& folder) {
    return "\nTip: " + LirmPaths::tilde(folder) +
           " is not on your terminal's PATH. lirm finds it anyway; to use it without lirm, add:\n  export "
           "PATH=\"" +
           folder + ":$PATH\"";
}

// Runs after the tab's process has ended. It refreshes the detector first, because the paths it
// holds date from before the install, then picks one of three outcomes: installed, failed, or
// ended cleanly without the CLI being found.
QCoro::Task<void> finishInstall(AppServices& hub, PendingInstall install,
                                std::optional<std::int32_t> exitCode, QPointer<TerminalTab> tab) {
    QPointer<AppServices> alive(&hub);
    co_await refreshInstalled(hub);
    if (!alive) {
        co_return;
    }
    const PlatformManifest& manifest = install.manifest;
    const bool found = hub.detector().isInstalled(manifest) == true;
    const bool exitedCleanly = exitCode && *exitCode == 0;

    // Stays "error" for both failing outcomes; only the installed branch changes it.
    std::string decision = "error";
    std::string bannerText;
    if (InstallCommands::counted(install.foundBefore, found, exitCode)) {
        std::string path = "?";
        // The first of the manifest's binaries with a known path wins, in the manifest's order.
        for (const std::string& binary : manifest.binaries) {
            if (auto at = hub.detector().paths().find(binary); at != hub.detector().paths().end()) {
                path = at->second;
                break;
            }
        }
        // The job is settled before the PATH probe below, so its result does not wait for another
        // login shell.
        if (install.job) {
            install.job->finish(JobState::succeeded, manifest.displayName + " is installed at " + path +
                                                         InstallCommands::exitNote(exitCode) + ".");
        }
        bannerText = "Installed at " + LirmPaths::tilde(path) + ". You can close this tab.";
        if (path != "?") {
            // For /opt/tool/bin/foo this is /opt/tool/bin, the folder that a PATH entry would
            // name.
            const std::string folder = std::filesystem::path(path).parent_path().string();
            const bool onPATH = co_await InstallCommands::shellPATHContains(folder);
            if (!alive) {
                co_return;
            }
            if (!onPATH) {
                bannerText += pathTip(folder);
            }
        }
        decision = "ok";
    } else if (!exitedCleanly) {
        if (install.job) {
            install.job->finish(JobState::failed, InstallCommands::failedJobMessage(exitCode));
        }
        bannerText = "The install failed. Scroll up for the error.";
    } else {
        const std::string& binary = manifest.primaryBinary();
        if (install.job) {
            install.job->finish(JobState::failed, InstallCommands::notFoundJobMessage(binary));
        }
        bannerText = "The install finished, but lirm can't find " + binary +
                     " yet. If the output shows where it went, add that folder to your PATH.";
    }
    // The user may have closed the tab during the waits, so it is asked for again just before
    // writing.
    if (TerminalTab* open = hub.terminals().stillOpen(tab)) {
        open->writeBanner(bannerText);
    }
    record(hub, install.caller, install.agentName, "platform.install", manifest.name, install.command,
           std::move(decision), exitCode);
}

} // namespace

Platform addPlatform(AppServices& hub, const std::string& name, Caller caller, const Overrides& overrides,
                     const RequestContext& context) {
    const std::string trimmed = Unicode::trimmedWhitespace(name);
    if (trimmed.empty()) {
        throw ServiceError::invalid("Type a platform name.");
    }
    AppModel& model = hub.model();
    // A platform already known is returned as it is: the overrides are not applied and nothing is
    // stored or recorded.
    if (auto existing = model.platform(trimmed)) {
        return *existing;
    }

    bool builtin = false;
    // Defaults from the typed name serve a tool the catalog does not know; a catalog entry
    // replaces them whole.
    PlatformManifest manifest = PlatformManifest::defaults(trimmed);
    if (auto found = ManifestCatalog::find(trimmed)) {
        manifest = std::move(*found);
        builtin = true;
    }
    if (overrides) {
        overrides(manifest);
    }
    // Made into a slug after the overrides, which may have changed the name.
    manifest.name = Slug::make(manifest.name);
    if (manifest.name.empty()) {
        throw ServiceError::invalid("Invalid platform name.");
    }
    // The look-up above used the typed words; this one compares the final id, so a name that only
    // now matches a stored platform does not overwrite it.
    for (const Platform& platform : model.platforms()) {
        if (platform.id() == manifest.name) {
            return platform;
        }
    }

    const Platform platform{manifest, builtin,
                            JSONCoding::truncatedToSeconds(std::chrono::system_clock::now())};
    model.store().savePlatform(platform);
    model.reload();
    // Selected after the reload, so that the model already holds the new platform.
    model.setSelectedPlatform(platform.id());
    record(hub, context.effectiveCaller(caller), context.agentName, "platform.add", platform.id());
    lookUpInBackground(hub, manifest.binaries);
    return platform;
}

void savePlatform(AppServices& hub, PlatformManifest manifest, Caller caller, const RequestContext& context) {
    AppModel& model = hub.model();
    const auto found = model.platform(manifest.name);
    if (!found) {
        throw ServiceError::notFound("platform " + manifest.name);
    }
    // The look-up also matches a display name or a binary: the manifest is the found
    // platform's, whatever its name field says, so an edit never makes a second platform.
    manifest.name = found->id();
    manifest.binaries = cleanedBinaries(manifest.binaries, manifest.name);
    // Starting from the stored platform keeps its fields outside the manifest, such as the
    // built-in flag and the date.
    Platform platform = *found;
    platform.manifest = manifest;
    model.store().savePlatform(platform);
    model.reload();
    AccountAliases::syncShimsIfInstalled(hub);
    record(hub, context.effectiveCaller(caller), context.agentName, "platform.update", manifest.name);
    lookUpInBackground(hub, manifest.binaries);
}

void removePlatform(AppServices& hub, const std::string& id, Caller caller, const RequestContext& context) {
    AppModel& model = hub.model();
    const auto found = model.platform(id);
    if (!found) {
        throw ServiceError::notFound("platform " + id);
    }
    // Refused while accounts remain, so that none is left pointing to a platform that no longer
    // exists.
    if (!model.accounts(found->id()).empty()) {
        throw ServiceError::invalid("Remove the accounts of " + found->displayName() + " first.");
    }
    model.store().deletePlatform(found->id());
    model.reload();
    AccountAliases::syncShimsIfInstalled(hub);
    record(hub, context.effectiveCaller(caller), context.agentName, "platform.remove", found->id());
}

// Returns once the tab is open, with the job still running. The arguments other than the hub are
// taken by value because they must last through the waits.
QCoro::Task<Job*> installPlatform(AppServices& hub, std::string id, Caller caller, RequestContext context,
                                  Confirm confirm) {
    const Caller who = context.effectiveCaller(caller);
    const std::optional<Platform> found = hub.model().platform(id);
    if (!found) {
        throw ServiceError::notFound("platform " + id);
    }
    // A copy, so an edit of the platform during the waits does not change this install.
    const PlatformManifest manifest = found->manifest;
    const std::string written = trimmedSpacesAndTabs(manifest.install.value_or(""));
    if (written.empty()) {
        throw ServiceError::invalid(manifest.displayName +
                                    " has no install command. Set one in its tool settings.");
    }

    QPointer<AppServices> alive(&hub);
    const std::string command = co_await InstallCommands::reliableInstallCommand(written);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    if (confirm) {
        // Gets the adjusted command, the same text the tab will run. If confirm throws, the
        // install ends here with no job and no tab.
        co_await confirm(command);
        if (!alive) {
            throw ServiceError::cancelled();
        }
    }
    auto probe = [] { return LoginShell::baseEnvironment(); };
    std::map<std::string, std::string> environment = co_await runBlocking(std::move(probe));
    if (!alive) {
        throw ServiceError::cancelled();
    }

    // Looked up after the confirmation, however long that took, so foundBefore describes the state
    // just before the installer starts.
    co_await hub.detector().refresh(manifest.binaries, false);
    if (!alive) {
        throw ServiceError::cancelled();
    }
    const bool foundBefore = hub.detector().isInstalled(manifest) == true;

    // Created after the last wait, so a cancelled install leaves no job behind.
    auto created = std::make_unique<Job>("install", manifest.name);
    created->setMessage("Installing with: " + command);
    Job* job = hub.jobs().add(std::move(created));

    TerminalTab* tab = hub.terminals().open("Install " + manifest.displayName, command, environment);
    // The exit hook captures this by value, because it runs after this coroutine has returned.
    PendingInstall pending{job, manifest, command, who, context.agentName, foundBefore};
    tab->onExitLater(alive.data(),
                     [alive, pending](std::optional<std::int32_t> code, QPointer<TerminalTab> ended) {
                         finishInstall(*alive, pending, code, ended);
                     });
    hub.bringToFront(true);
    co_return job;
}

} // namespace lirm::PlatformOperations
