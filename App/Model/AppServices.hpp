#pragma once
// The one service hub of the application: it owns the observable model (with
// the store and the vault), the terminal tabs, the approval and secret-prompt
// centers, the jobs and the terminal sessions, and the slot of the IPC server
// with its status text. Nearly every operation of the system is an operation of
// the hub; every change ends in one activity entry written through audit().
//
// Construction, in order: server status "Starting…"; the support folder and
// its accounts folder (0700) and the database lirm.sqlite, or, when any of the
// three fails, an in-memory store and the banner "Could not open the database:
// <why>. Using a temporary store."; the vault; the model (empty until the
// start-up chain reloads it); the shared folder-binding cache and the shared
// record of trusted `.lirm.toml` contents loaded from the store, with the store
// as their persist hooks; then the centers. Construction
// talks to no keyring and starts no process. It throws only when not even an
// in-memory database can be made, and then the application cannot work.
//
// start() starts the IPC server with a fresh token and then runs the start-up
// chain, once; handle() is the server's handler (the router, defined in
// App/Requests/RequestRouter.cpp; the start members in App/Requests/Startup.cpp).
//
// Main thread only. Work that may block goes through runInBackground.
#include "App/Model/AppModel.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/RequestContext.hpp"
#include "App/Tools/ToolCenterOptions.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmIPC/IPCMessage.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class AgentHub;
class ApprovalCenter;
class ApprovalClock;
class BinaryDetector;
class CommandRunner;
class Connectivity;
class DesktopNotifier;
class FolderBindings;
class FolderTrustQuestions;
class IPCServer;
class JobCenter;
class OwnerAuth;
class SecretPromptCenter;
class SessionStore;
class ShimManager;
class SleepDetector;
class Store;
class TerminalManager;
class ToolCenter;
class UserDefaults;
class Vault;

// What the hub is built from; whatever is left empty is the application's own.
struct AppServicesOptions {
    using LogSink = std::function<void(std::string_view level, std::string_view message)>;

    // Empty: <support>/lirm.sqlite, or the in-memory store when it cannot be opened.
    std::shared_ptr<Store> store;
    // Empty: the keyring vault of LirmPaths::keychainService().
    std::shared_ptr<Vault> vault;
    // Empty: UserDefaults::standard(). Must outlive the hub.
    UserDefaults* defaults = nullptr;
    // Empty: polkit.
    std::shared_ptr<OwnerAuth> ownerAuth;
    // Empty: the system clock.
    std::shared_ptr<ApprovalClock> clock;
    // Empty: FolderBindings::shared(). Must outlive the hub.
    FolderBindings* bindings = nullptr;
    // Empty: AppLog::write.
    LogSink log;
    // Empty: the network probe (ProbeConnectivity).
    std::shared_ptr<Connectivity> connectivity;
    // Empty: this computer's clocks, and the display's state over D-Bus.
    std::shared_ptr<SleepDetector> sleepDetector;
    // Empty: org.freedesktop.Notifications on the session bus.
    std::shared_ptr<DesktopNotifier> notifier;
    // Empty: the system clock. Times the pause between two login checks and the
    // background login watch.
    std::shared_ptr<ApprovalClock> loginClock;
    // The tool center's catalog, package-source hosts, time-outs, watch clock and shell.
    ToolCenterOptions tools;
};

class AppServices : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serverState READ qmlServerState NOTIFY serverStateChanged)

public:
    using Options = AppServicesOptions;
    using LogSink = AppServicesOptions::LogSink;
    using OpenWindowAction = std::function<void(const std::string& windowId)>;

    // The banner of a database that could not be opened.
    static std::string databaseBanner(std::string_view description);

    explicit AppServices(Options options = {}, QObject* parent = nullptr);
    ~AppServices() override;
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    // The application's hub, built with the default options on first use.
    static AppServices& shared();
    // Ends the shared hub (the shell does so before the log's clean quit).
    static void releaseShared();

    AppModel& model() const { return *model_; }
    TerminalManager& terminals() const { return *terminals_; }
    ApprovalCenter& approvals() const { return *approvals_; }
    SecretPromptCenter& prompts() const { return *prompts_; }
    JobCenter& jobs() const { return *jobs_; }
    SessionStore& sessions() const { return *sessions_; }
    // The open questions about untrusted `.lirm.toml` files.
    FolderTrustQuestions& trustQuestions() const { return *trustQuestions_; }
    UserDefaults& defaults() const { return *defaults_; }
    // Which CLIs are installed, on the PATH of the user's login shell.
    BinaryDetector& detector() const { return *detector_; }
    // The shim folder and the shells' PATH lines.
    ShimManager& shims() const { return *shims_; }
    // The catalog tools: installed and newest versions, updates, install jobs.
    ToolCenter& toolCenter() const { return *toolCenter_; }
    // The coding agents connected to the MCP server.
    AgentHub& agentHub() const { return *agentHub_; }
    // Runs exec plans inside the application (for the agents' tools).
    CommandRunner& runner() const { return *runner_; }
    // Shared handles, so that a task that outlives the hub still holds what it awaits.
    const std::shared_ptr<Connectivity>& connectivity() const { return connectivity_; }
    const std::shared_ptr<SleepDetector>& sleepDetector() const { return sleepDetector_; }
    const std::shared_ptr<DesktopNotifier>& notifier() const { return notifier_; }
    const std::shared_ptr<ApprovalClock>& loginClock() const { return loginClock_; }

    // Writes one line to the hub's log.
    void log(std::string_view level, std::string_view message) const { log_(level, message); }

    // "Starting…" until the server has started or failed.
    const std::string& serverState() const { return serverState_; }
    // The running server; none before it started or after it failed.
    IPCServer* server() const { return server_.get(); }
    bool started() const { return started_; }

    // The first call starts the server (startServer) and runs the start-up chain;
    // later calls do nothing.
    void start();
    // Writes a fresh token to <support>/ipc-token (0600) and starts the IPC server
    // on <support>/lirm.sock, stopping a running one first. serverState() then
    // reads "Listening on <socket with ~>", or "Server failed: <why>", which also
    // goes to the log at ERROR and to the banner; the application goes on
    // without serving the helper.
    void startServer();
    // Stops the server (the socket file is removed) and ends its connections.
    void stopServer();
    // The model's first load, the centers' hooks, the no-ask marker, the
    // import of the known folders' trusted .lirm.toml files, the background
    // login watch (LoginWatch::start), the tool watch (ToolWatch::start), then
    // in the background the installed CLIs, and the aliases followed by the
    // shim sync; runs at most once.
    void runStartupChain();
    // True once the start-up chain's background passes have all ended.
    bool startupSettled() const { return startupSettled_; }
    void markStartupSettled() { startupSettled_ = true; }

    // Answers one request of the helper on the main thread; never throws.
    QCoro::Task<IPCResponse> handle(IPCRequest request, RequestContext context = {});

    // Set by the window's content when it is first shown; opens a window of
    // the scene by id ("main").
    void setOpenWindowAction(OpenWindowAction action) { openWindowAction_ = std::move(action); }

    // Stores the entry and notes it in the model. An entry of an AI caller
    // without an agent takes `agentName`, the name of the agent whose request is
    // being served (none outside an MCP call). A store failure only logs
    // "activity log: <why>" at ERROR; the model then does not show the entry.
    // Never throws.
    void audit(AuditEntry entry, const std::optional<std::string>& agentName = std::nullopt);

    // A user's action from the window failed: "action failed: <description>" at WARN in
    // the log and the description in the window's banner.
    void reportFailure(const std::string& description);

    // Shows the main window in front, opening it through the open-window
    // action when no main window is visible; with showTerminals also the
    // terminal panel.
    void bringToFront(bool showTerminals);

signals:
    void serverStateChanged();

private:
    void setServerState(std::string state);
    QString qmlServerState() const;

    LogSink log_;
    UserDefaults* defaults_ = nullptr;
    std::string serverState_;
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<TerminalManager> terminals_;
    std::unique_ptr<ApprovalCenter> approvals_;
    std::unique_ptr<SecretPromptCenter> prompts_;
    std::unique_ptr<JobCenter> jobs_;
    std::unique_ptr<SessionStore> sessions_;
    std::unique_ptr<FolderTrustQuestions> trustQuestions_;
    std::unique_ptr<BinaryDetector> detector_;
    std::unique_ptr<ShimManager> shims_;
    std::unique_ptr<ToolCenter> toolCenter_;
    std::unique_ptr<AgentHub> agentHub_;
    std::unique_ptr<CommandRunner> runner_;
    std::shared_ptr<Connectivity> connectivity_;
    std::shared_ptr<SleepDetector> sleepDetector_;
    std::shared_ptr<DesktopNotifier> notifier_;
    std::shared_ptr<ApprovalClock> loginClock_;
    // Made and started by start(); stopped before the hub goes.
    std::unique_ptr<IPCServer> server_;
    OpenWindowAction openWindowAction_;
    // start() has run.
    bool started_ = false;
    // The start-up chain has run.
    bool startupChainRan_ = false;
    bool startupSettled_ = false;
};

} // namespace lirm
