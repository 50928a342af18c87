// The start of the service hub: the IPC server with a fresh token, then the one-time
// start-up chain. The hub's members that run them are defined here, next to their steps.
#include "App/Services/Startup.hpp"

#include "App/Model/AppServices.hpp"
#include "App/Services/ApprovalCenter.hpp"
#include "App/Services/RequestRouter.hpp"
#include "App/Services/SecretPromptCenter.hpp"
#include "App/Services/TerminalManager.hpp"
#include "App/Services/UserDefaults.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderConfigLoader.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <QPointer>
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

// The lambdas capture a QPointer, which turns null once the hub is destroyed, so a hook that is
// called late does nothing instead of reaching a dead object.
void installHooks(AppServices& hub) {
    QPointer<AppServices> weak(&hub);
    auto toFront = [weak] {
        if (weak) {
            weak->bringToFront(false);
        }
    };
    hub.approvals().onNew = toFront;
    hub.prompts().onNew = toFront;
    hub.terminals().onAllClosed = [weak] {
        if (weak) {
            weak->model().setShowTerminals(false);
        }
    };
    hub.approvals().onAutoApproved = [weak](const ApprovalRequest& request) {
        if (!weak) {
            return;
        }
        // The values are matched by position, so a change in the order of AuditEntry's fields has
        // to be followed here. The empty braces and nullopt mark fields for which an automatic
        // approval has nothing to record.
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
                               std::nullopt});
    };
}

void migrateToNoAsk(AppServices& hub) {
    UserDefaults& defaults = hub.defaults();
    if (defaults.getBool(migratedNoAskKey, false)) {
        return;
    }
    defaults.setBool(migratedNoAskKey, true);
    const std::vector<Account> accounts = hub.model().accounts();
    // Each account is copied, so the policy is edited on the copy and reaches the store only
    // through saveAccount. The model's own list stays unchanged until the reload below.
    for (Account account : accounts) {
        Policy& policy = account.policy;
        // All three conditions must hold for a move. An account with approve risky but AI access
        // yes, for example, was set differently from the old pair and keeps its policy, as does
        // every production account.
        if (policy.prod || policy.approve != ApproveMode::risky || policy.ai != AIAccess::readOnly) {
            continue;
        }
        policy.approve = ApproveMode::never;
        policy.ai = AIAccess::yes;
        try {
            hub.model().store().saveAccount(account);
        } catch (const std::exception&) {
            // The move is done once; an account that could not be saved keeps its policy.
        }
    }
    // The loop wrote to the store behind the model, so the model is loaded again to show the new
    // policies. importFolderFiles then starts from this fresh state.
    hub.model().reload();
    hub.log("INFO", "policy: moved accounts to the no-ask default");
}

void importFolderFiles(AppServices& hub) {
    int imported = 0;
    const std::vector<std::string> folders = hub.model().folders();
    for (const std::string& folder : folders) {
        // A binding that exists already wins over the file, which is not even read then.
        if (FolderBindings::shared().get(folder)) {
            continue;
        }
        const std::filesystem::path file = std::filesystem::path(folder) / ".lirm.toml";
        // symlink_status looks at the entry itself, so a dangling link counts as present and goes
        // on to the loader, while a folder without the file is passed over without a log line. The
        // overload with an error code reports trouble through it and does not throw.
        std::error_code missing;
        if (std::filesystem::symlink_status(file, missing).type() == std::filesystem::file_type::not_found) {
            continue;
        }
        const FolderConfigFile loaded = FolderConfigLoader::load(file.string());
        try {
            // The loader hands a failure back in its result. Throwing it here sends it down the
            // same path as a failing set: one warning that names the folder, then the next folder.
            if (loaded.error) {
                throw Error(*loaded.error);
            }
            FolderBindings::shared().set(folder, loaded.config);
            ++imported;
        } catch (const std::exception& error) {
            hub.log("WARN", "folder import " + folder + ": " + error.what());
        }
    }
    if (imported > 0) {
        hub.log("INFO",
                "folder bindings: imported " + std::to_string(imported) + " .lirm.toml file(s) into Lirm");
    }
}

} // namespace Startup

void AppServices::start() {
    if (started_) {
        return;
    }
    // Set before the work, so a second call returns at once even if the server failed. startServer
    // turns its standard exceptions into a status text, so the chain still runs without a server;
    // a later attempt goes through startServer directly.
    started_ = true;
    startServer();
    runStartupChain();
}

void AppServices::startServer() {
    // Two servers on one path would end badly: the old one's stop removes the new socket.
    stopServer();
    // Each start makes a new token, so a client that kept the one from an earlier start has to
    // read the file again.
    const std::string token = Hashing::randomHex(32);
    const std::string socket = LirmPaths::socket().string();
    try {
        // The token file is written before the server starts listening, so a client that can
        // connect finds the matching token there.
        SecureFS::writePrivate(token + "\n", LirmPaths::tokenFile(), 0600);
        auto server = std::make_unique<IPCServer>(socket, token, RequestRouter::serverHandler(*this));
        server->start();
        // The server is kept only after start has returned. If start throws, the local pointer
        // destroys it and server_ stays null, as stopServer left it.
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
    // This flag is separate from started_, so the chain runs once however it is reached. The
    // reload comes first because the later steps read the model's accounts and folders.
    startupChainRan_ = true;
    model_->reload();
    Startup::installHooks(*this);
    Startup::migrateToNoAsk(*this);
    Startup::importFolderFiles(*this);
}

} // namespace lirm
