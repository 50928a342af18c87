#include "App/Model/AppServices.hpp"

#include "App/Agents/AgentHub.hpp"
#include "App/Approvals/ApprovalCenter.hpp"
#include "App/Approvals/SecretPromptCenter.hpp"
#include "App/Desktop/Connectivity.hpp"
#include "App/Desktop/DesktopNotifier.hpp"
#include "App/Desktop/PolkitOwnerAuth.hpp"
#include "App/Desktop/SleepDetector.hpp"
#include "App/Jobs/JobCenter.hpp"
#include "App/Requests/CommandRunner.hpp"
#include "App/Log/AppLog.hpp"
#include "App/Log/UserDefaults.hpp"
#include "App/Requests/FolderTrustQuestions.hpp"
#include "App/Terminal/SessionStore.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "App/Tools/ShimManager.hpp"
#include "App/Tools/ToolCenter.hpp"
#include "LirmCore/Resolve/FolderBindings.hpp"
#include "LirmCore/Resolve/FolderTrust.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <QGuiApplication>
#include <QWindow>
#include <exception>
#include <utility>

namespace lirm {

namespace {

std::unique_ptr<AppServices>& sharedSlot() {
    static std::unique_ptr<AppServices> hub;
    return hub;
}

// A window that can be the main window: a plain top-level window, not a
// dialog, popup or tool window, and not attached to another window.
bool canBecomeMain(const QWindow* window) {
    return window->type() == Qt::Window && window->transientParent() == nullptr;
}

struct OpenedStore {
    std::shared_ptr<Store> store;
    std::optional<std::string> banner;
};

// The support folder, its accounts folder and the database, in this order; the
// first failure falls back to a store that lives as long as this run.
OpenedStore openStore() {
    try {
        const auto support = LirmPaths::support();
        SecureFS::makeDirectory(support, 0700);
        SecureFS::makeDirectory(LirmPaths::accountsRoot(), 0700);
        return {std::make_shared<Store>(Store::init(LirmPaths::database().string())), std::nullopt};
    } catch (const std::exception& error) {
        return {std::make_shared<Store>(Store::inMemory()), AppServices::databaseBanner(error.what())};
    }
}

} // namespace

std::string AppServices::databaseBanner(std::string_view description) {
    return "Could not open the database: " + std::string(description) + ". Using a temporary store.";
}

AppServices::AppServices(Options options, QObject* parent) : QObject(parent), log_(std::move(options.log)) {
    if (!log_) {
        log_ = [](std::string_view level, std::string_view message) { AppLog::write(level, message); };
    }
    serverState_ = "Starting\u2026";

    OpenedStore opened;
    if (options.store) {
        opened.store = std::move(options.store);
    } else {
        opened = openStore();
    }
    if (opened.banner) {
        log_("ERROR", *opened.banner);
    }
    std::shared_ptr<Store> store = opened.store;

    std::shared_ptr<Vault> vault = options.vault;
    if (!vault) {
        vault = std::make_shared<KeychainVault>(std::string(LirmPaths::keychainService()));
    }

    model_ = std::make_unique<AppModel>(store, std::move(vault));

    // The cache outlives any hub, so its hook holds the store itself.
    FolderBindings& bindings = options.bindings ? *options.bindings : FolderBindings::shared();
    bindings.configure(store->folderBindings(),
                       [store](const std::string& path, const std::optional<FolderConfig>& config) {
                           store->saveFolderBinding(path, config);
                       });
    // A record that cannot be read trusts nothing: every file is asked about again.
    FolderTrust::shared().configure(
        store->setting<FolderTrustRecord>(FolderTrust::settingKey).value_or(FolderTrustRecord{}),
        [store](const FolderTrustRecord& record) { store->setSetting(FolderTrust::settingKey, record); });

    UserDefaults& defaults = options.defaults ? *options.defaults : UserDefaults::standard();
    defaults_ = &defaults;
    std::shared_ptr<OwnerAuth> ownerAuth = options.ownerAuth;
    if (!ownerAuth) {
        ownerAuth = std::make_shared<PolkitOwnerAuth>();
    }
    std::shared_ptr<ApprovalClock> clock = options.clock ? options.clock : ApprovalClock::system();

    terminals_ = std::make_unique<TerminalManager>(&defaults);
    approvals_ = std::make_unique<ApprovalCenter>(defaults, std::move(ownerAuth), clock, log_);
    prompts_ = std::make_unique<SecretPromptCenter>(clock);
    jobs_ = std::make_unique<JobCenter>();
    sessions_ = std::make_unique<SessionStore>();
    trustQuestions_ = std::make_unique<FolderTrustQuestions>(*this);
    detector_ = std::make_unique<BinaryDetector>();
    shims_ = std::make_unique<ShimManager>(defaults);
    toolCenter_ = std::make_unique<ToolCenter>(defaults, std::move(options.tools));
    agentHub_ = std::make_unique<AgentHub>();
    runner_ = std::make_unique<CommandRunner>();
    connectivity_ = options.connectivity ? options.connectivity : Connectivity::system();
    sleepDetector_ = options.sleepDetector ? options.sleepDetector : SleepDetector::system();
    notifier_ = options.notifier ? options.notifier : DesktopNotifier::system();
    loginClock_ = options.loginClock ? options.loginClock : ApprovalClock::system();

    model_->setBanner(opened.banner);
}

AppServices::~AppServices() {
    // A background question about a folder file waits for the user; it ends now,
    // deciding nothing, while everything it touches is still here.
    trustQuestions_->withdrawAll();
    // So do the approvals and secret prompts that wait for the user: each caller
    // resumes as withdrawn now, rather than being left suspended for ever.
    approvals_->withdrawAll();
    prompts_->withdrawAll();
    // The server's connection threads hand requests to the hub; they stop
    // before anything they reach goes away. Then the rest in reverse order.
    if (server_) {
        server_->stop();
        server_.reset();
    }
    // The runner's commands end and their generated files go before the rest.
    runner_.reset();
    agentHub_.reset();
    // Holds install jobs of the job center.
    toolCenter_.reset();
    shims_.reset();
    detector_.reset();
    trustQuestions_.reset();
    sessions_.reset();
    jobs_.reset();
    prompts_.reset();
    approvals_.reset();
    terminals_.reset();
    model_.reset();
}

AppServices& AppServices::shared() {
    auto& hub = sharedSlot();
    if (!hub) {
        hub = std::make_unique<AppServices>();
    }
    return *hub;
}

void AppServices::releaseShared() {
    sharedSlot().reset();
}

void AppServices::reportFailure(const std::string& description) {
    log("WARN", "action failed: " + description);
    model_->setBanner(description);
}

void AppServices::audit(AuditEntry entry, const std::optional<std::string>& agentName) {
    if (entry.caller == Caller::ai && !entry.agent) {
        entry.agent = agentName;
    }
    try {
        model_->store().appendAudit(entry);
    } catch (const std::exception& error) {
        log_("ERROR", std::string("activity log: ") + error.what());
        return;
    }
    model_->noteAudit(entry);
}

void AppServices::bringToFront(bool showTerminals) {
    if (showTerminals) {
        model_->setShowTerminals(true);
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return; // no windows in this process
    }
    bool mainVisible = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (canBecomeMain(window) && window->isVisible()) {
            mainVisible = true;
            break;
        }
    }
    if (!mainVisible && openWindowAction_) {
        openWindowAction_("main");
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (canBecomeMain(window)) {
            // A closed window is only hidden here; bringing it to the front shows it again.
            window->show();
            window->raise();
            window->requestActivate();
            break;
        }
    }
}

void AppServices::setServerState(std::string state) {
    if (state == serverState_) {
        return;
    }
    serverState_ = std::move(state);
    emit serverStateChanged();
}

QString AppServices::qmlServerState() const {
    return QString::fromStdString(serverState_);
}

} // namespace lirm
