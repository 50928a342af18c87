// The start of the service hub: the IPC server with a fresh token, then the one-time
// start-up chain. The hub's members that run them are defined here, next to their steps.
#include "App/Requests/Startup.hpp"

#include "App/Accounts/AccountAliases.hpp"
#include "App/Accounts/LoginWatch.hpp"
#include "App/Agents/AgentHub.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Git/GitIdentityOperations.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/FolderTrustQuestions.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "App/Shell/Sheets/RequestAnnouncer.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "LirmCore/Agents/AgentConnector.hpp"
#include "App/Tools/ToolWatch.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <algorithm>
#include <set>
#include <chrono>
#include <exception>
#include <filesystem>
#include <utility>

namespace lirm {

namespace Startup {

std::string listeningText(std::string_view socketPath) {
    return "Listening on " + LirmPaths::tilde(socketPath);
}

std::string failedText(std::string_view description) {
    return "Server failed: " + std::string(description);
}

void installHooks(AppServices& hub) {
    QPointer<AppServices> weak(&hub);
    RequestAnnouncer::install(hub);
    hub.terminals().onAllClosed = [weak] {
        if (weak) {
            weak->model().setShowTerminals(false);
        }
    };
    hub.approvals().onAutoApproved = [weak](const ApprovalRequest& request) {
        if (!weak) {
            return;
        }
        // Answered at once, the entry names the agent that asked; a waiting request
        // approved because the user turned the mode on is the user's doing.
        const auto& pending = weak->approvals().pending();
        const bool waited =
            std::any_of(pending.begin(), pending.end(),
                        [&request](const ApprovalRequest& other) { return other.id == request.id; });
        weak->audit(AuditEntry{Hashing::uuid(),
                               std::chrono::system_clock::now(),
                               request.caller,
                               "approval.auto",
                               request.command,
                               request.cwd,
                               request.accounts,
                               {},
                               std::nullopt,
                               "ok",
                               std::nullopt,
                               request.title,
                               waited ? std::nullopt : request.agent});
    };
}

void migrateToNoAsk(AppServices& hub) {
    UserDefaults& defaults = hub.defaults();
    if (defaults.getBool(migratedNoAskKey, false)) {
        return;
    }
    // Moving policies here would run again whenever the settings file is lost and widen
    // the AI access of accounts the user had set to ask; new accounts get the default
    // when they are made.
    defaults.setBool(migratedNoAskKey, true);
}

FolderImport importFolderFile(AppServices& hub, const std::string& folder) {
    FolderBindings& bindings = FolderBindings::shared();
    FolderTrust& trust = FolderTrust::shared();
    const std::optional<FolderConfig> binding = bindings.get(folder);
    const std::optional<ImportedFile> earlier = trust.imported(folder);
    if (binding && !(earlier && earlier->config == *binding)) {
        return FolderImport::none;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / FolderConfig::fileName;
    std::error_code missing;
    if (std::filesystem::symlink_status(file, missing).type() == std::filesystem::file_type::not_found) {
        return FolderImport::none;
    }
    const FolderConfigFile loaded = FolderConfigLoader::load(file.string());
    if (loaded.error) {
        hub.log("WARN", "folder import " + folder + ": " + *loaded.error);
        return FolderImport::failed;
    }
    if (loaded.untrusted) {
        if (loaded.untrusted->state != FileTrust::unknown) {
            return FolderImport::none;
        }
        hub.trustQuestions().ask({*loaded.untrusted});
        return FolderImport::asked;
    }
    const std::string sha = loaded.sha256.value_or("");
    if (binding && earlier->sha256 == sha) {
        return FolderImport::none;
    }
    try {
        bindings.set(folder, loaded.config);
    } catch (const std::exception& error) {
        hub.log("WARN", "folder import " + folder + ": " + error.what());
        return FolderImport::failed;
    }
    try {
        trust.noteImported(folder, sha, loaded.config);
    } catch (const std::exception& error) {
        // The binding stands; without the note a later change of the file is not taken over.
        hub.log("WARN", "folder import " + folder + ": " + error.what());
    }
    return binding ? FolderImport::reimported : FolderImport::imported;
}

void importFolderFiles(AppServices& hub) {
    int imported = 0;
    const std::vector<std::string> folders = hub.model().folders();
    for (const std::string& folder : folders) {
        const FolderImport outcome = importFolderFile(hub, folder);
        if (outcome == FolderImport::imported || outcome == FolderImport::reimported) {
            ++imported;
        }
    }
    if (imported > 0) {
        hub.log("INFO",
                "folder bindings: imported " + std::to_string(imported) + " .lirm.toml file(s) into Lirm");
    }
}

namespace {

QCoro::Task<void> lookUpInstalled(QPointer<AppServices> hub, std::vector<std::string> names) {
    co_await hub->detector().refresh(std::move(names));
    if (!hub) {
        co_return;
    }
    GitIdentityOperations::writeGitIdentitiesShowingErrors(*hub);
    co_await hub->agentHub().sync(*hub);
}

QCoro::Task<void> bringShimsInLine(QPointer<AppServices> hub) {
    try {
        co_await hub->shims().refreshStatus();
        if (!hub) {
            co_return;
        }
        std::error_code ignored;
        if (!hub->shims().status().installed && !std::filesystem::is_directory(LirmPaths::shimDirectory(), ignored)) {
            co_return;
        }
        co_await hub->shims().sync(LirmPaths::bundledHelper().string(), hub->model().platforms(),
                                   hub->model().accounts());
    } catch (const std::exception& error) {
        if (hub) {
            hub->log("WARN", std::string("shims: ") + error.what());
        }
    }
}

QCoro::Task<void> aliasesThenShims(QPointer<AppServices> hub) {
    std::vector<std::string> platformIds;
    for (const Platform& platform : hub->model().platforms()) {
        platformIds.push_back(platform.id());
    }
    for (const std::string& id : platformIds) {
        if (!hub) {
            co_return;
        }
        co_await AccountAliases::ensureAliases(*hub, id);
    }
    // After the aliases, so the shims are made once with them.
    if (hub) {
        co_await bringShimsInLine(hub);
    }
}

// Both passes run side by side; the hub is settled when the last one has ended.
QCoro::Task<void> backgroundPasses(QPointer<AppServices> hub, std::vector<std::string> names) {
    QCoro::Task<void> installed = lookUpInstalled(hub, std::move(names));
    QCoro::Task<void> aliases = aliasesThenShims(hub);
    co_await installed;
    co_await aliases;
    if (hub) {
        hub->markStartupSettled();
        hub->log("INFO", "start-up: settled");
    }
}

} // namespace

std::vector<std::string> watchedBinaries(const AppServices& hub) {
    std::set<std::string> seen;
    std::vector<std::string> names;
    for (const Platform& platform : hub.model().platforms()) {
        for (const std::string& binary : platform.manifest.binaries) {
            if (seen.insert(binary).second) {
                names.push_back(binary);
            }
        }
    }
    // The agent hub tells an agent installed by any of its executables.
    for (AgentConnector::Agent agent : allAgents) {
        for (std::string& binary : AgentConnector::executables(agent)) {
            if (seen.insert(binary).second) {
                names.push_back(std::move(binary));
            }
        }
    }
    return names;
}

void refreshInstalled(AppServices& hub) {
    std::vector<std::string> names = watchedBinaries(hub);
    // Runs on its own; the detector's state is what the views and operations read.
    lookUpInstalled(QPointer<AppServices>(&hub), std::move(names));
}

void syncShims(AppServices& hub) {
    bringShimsInLine(QPointer<AppServices>(&hub));
}

} // namespace Startup

void AppServices::start() {
    if (started_) {
        return;
    }
    started_ = true;
    startServer();
    runStartupChain();
}

void AppServices::startServer() {
    // Two servers on one path would end badly: the old one's stop removes the new socket.
    stopServer();
    const std::string token = Hashing::randomHex(32);
    const std::string socket = LirmPaths::socket().string();
    try {
        SecureFS::writePrivate(token + "\n", LirmPaths::tokenFile(), 0600);
        RequestRouter::Serving road = RequestRouter::serving(*this);
        auto server = std::make_unique<IPCServer>(socket, token, std::move(road.handler), std::move(road.options));
        server->start();
        server_ = std::move(server);
        setServerState(Startup::listeningText(socket));
    } catch (const std::exception& error) {
        const std::string text = Startup::failedText(error.what());
        setServerState(text);
        log_("ERROR", text);
        model_->setBanner(text);
    }
}

void AppServices::stopServer() {
    if (server_) {
        server_->stop();
        // Ends the connections too; their threads only post to this thread, so none waits for it.
        server_.reset();
    }
}

void AppServices::runStartupChain() {
    if (startupChainRan_) {
        return;
    }
    startupChainRan_ = true;
    model_->reload();
    Startup::installHooks(*this);
    Startup::migrateToNoAsk(*this);
    Startup::importFolderFiles(*this);
    LoginWatch::start(*this);
    ToolWatch::start(*this);
    // Runs on its own: the installed CLIs (then the git identities and the agents),
    // and the aliases (then the shims).
    Startup::backgroundPasses(QPointer<AppServices>(this), Startup::watchedBinaries(*this));
}

} // namespace lirm
