/*
 * Turns what the binary detector knows into one row per agent and launches an agent in a terminal
 * tab. Nothing is cached: rows() rebuilds its list on each read, and two detector signals are
 * forwarded as rowsChanged so that the view reads again. A launch runs in a fixed order: workspace
 * files, command line, cleaned environment, tab, audit entry, window to the front. Without
 * services the rows show as being checked and the actions do nothing.
 */
#include "App/Agents/Page/AgentsPageModel.hpp"

#include "App/Agents/AgentHub.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Requests/Startup.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Agents/AgentEnvironment.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QVariantMap>
#include <chrono>
#include <exception>

namespace lirm {

namespace {

// Holds a QPointer because the services may be destroyed while the probe is suspended, so it is
// tested again before the second step. The first use is untested: callers must pass live services.
// The probe ends before the hub refresh starts, so the agents' states are not read from an
// outdated lookup.
QCoro::Task<void> lookAgain(QPointer<AppServices> hub) {
    std::vector<std::string> binaries = Startup::watchedBinaries(*hub);
    co_await hub->detector().refresh(std::move(binaries), true);
    if (hub) {
        co_await hub->agentHub().refresh(*hub);
    }
}

} // namespace

AgentsPageModel::AgentsPageModel(QObject* parent) : QObject(parent) {}

void AgentsPageModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Without this the former detector would go on triggering rowsChanged for a page that no
    // longer reads it.
    if (services_) {
        services_->detector().disconnect(this);
    }
    services_ = services;
    if (services_) {
        connect(&services_->detector(), &BinaryDetector::pathsChanged, this, &AgentsPageModel::rowsChanged);
        connect(&services_->detector(), &BinaryDetector::checkedChanged, this, &AgentsPageModel::rowsChanged);
    }
    emit servicesChanged();
    emit rowsChanged();
}

// A known path wins over the flag: with a path for codex the row is installed even while the flag
// is still empty. With no path, an empty flag gives checking, false gives missing, and true gives
// installed with an empty status.
AgentsPageModel::Row AgentsPageModel::row(const AgentKind& kind, std::optional<bool> installed,
                                          const std::map<std::string, std::string>& paths) {
    if (const auto path = paths.find(kind.binary); path != paths.end()) {
        return Row{kind, State::installed, LirmPaths::tilde(path->second)};
    }
    if (!installed) {
        return Row{kind, State::checking, "Checking…"};
    }
    return Row{kind, *installed ? State::installed : State::missing, *installed ? "" : "Not installed"};
}

QVariantList AgentsPageModel::rows() const {
    static const std::map<std::string, std::string> none;
    QVariantList rows;
    for (const AgentKind& kind : AgentLauncher::agents()) {
        const Row state = services_ ? row(kind, services_->detector().isInstalled(kind.binary),
                                          services_->detector().paths())
                                    : row(kind, std::nullopt, none);
        QVariantMap item;
        item["binary"] = QString::fromStdString(kind.binary);
        item["name"] = QString::fromStdString(kind.name);
        item["state"] = state.state == State::installed ? QStringLiteral("installed")
                        : state.state == State::missing ? QStringLiteral("missing")
                                                        : QStringLiteral("checking");
        item["status"] = QString::fromStdString(state.status);
        rows.append(item);
    }
    return rows;
}

QString AgentsPageModel::instructions() {
    return QString::fromStdString(AgentLauncher::instructions());
}

void AgentsPageModel::checkAgain() {
    if (services_) {
        // The task is not awaited, so the click returns at once and new results arrive through the
        // detector's signals.
        lookAgain(services_);
    }
}

bool AgentsPageModel::open(const QString& binary) {
    if (!services_) {
        return false;
    }
    const AgentKind* kind = nullptr;
    for (const AgentKind& candidate : AgentLauncher::agents()) {
        if (candidate.binary == binary.toStdString()) {
            kind = &candidate;
        }
    }
    if (!kind) {
        return false;
    }
    AppServices& hub = *services_;
    const std::string helper = LirmPaths::bundledHelper().string();
    // Has to come before the tab opens: the script changes into this workspace, and for claude it
    // also names files written here.
    try {
        AgentLauncher::prepareWorkspace(helper);
    } catch (const std::exception& error) {
        hub.reportFailure(error.what());
        return false;
    }
    const std::string script = AgentLauncher::script(*kind, helper, std::nullopt);
    // The agent must not inherit a token the application itself was started with.
    std::map<std::string, std::string> environment =
        AgentEnvironment::scrubbed(LoginShell::baseEnvironment(), AgentHub::secretVariables(hub));
    // Set after the scrub, so it holds whatever the scrub removed or the base environment
    // contained.
    environment["LIRM_AI"] = "1";
    hub.terminals().open(kind->name, script, environment);
    hub.audit(AuditEntry{Hashing::uuid(),
                         std::chrono::system_clock::now(),
                         Caller::user,
                         "agent.open",
                         std::nullopt,
                         std::nullopt,
                         {},
                         {},
                         std::nullopt,
                         "ok",
                         std::nullopt,
                         kind->binary,
                         std::nullopt});
    hub.bringToFront(true);
    return true;
}

} // namespace lirm
