#pragma once
// Connects AI agents to the MCP server and disconnects them, for the agents page, the
// start-up chain and the shim synchronisation. It remembers which agents the user wants
// connected (the user-defaults key "connectedAgents", a sorted list of agent ids; ids that
// name no agent are dropped), shows every agent's state and the last error of each, and runs
// the connector's file and CLI work off the main thread, one batch at a time. A connect or
// disconnect asked while a batch runs waits for its turn and then runs as a batch of its
// own, in the order asked; a sync asked meanwhile runs once after the last of them.
//
// Each agent of a batch gets one activity entry: caller user, the action ("agent.connect"
// or "agent.disconnect"), decision "ok" with the agent's display name as detail, or
// "error" with the failure text. Nothing here throws.
//
// The connector is built from the hub: the support folder's "home" when LIRM_HOME moves it,
// else the user's home; the bundled helper; <support>/agent/backups; the binary detector's
// paths; the claude and codex accounts' configuration folders; the login shell's base
// environment without the variables the platforms' manifests name as secrets.
//
// Main thread only. A task that outlives the hub or this object ends without touching them.
#include "LirmCore/Agents/AgentConnector.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

class AgentHub : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap states READ qmlStates NOTIFY statesChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QVariantMap errors READ qmlErrors NOTIFY errorsChanged)
    Q_PROPERTY(QStringList waiting READ qmlWaiting NOTIFY statesChanged)

public:
    using Agent = AgentConnector::Agent;
    using State = AgentConnector::State;
    // The executables on the login shell's PATH (name to path); by default the hub's
    // binary detector's.
    using BinariesSource = std::function<std::map<std::string, std::string>(AppServices&)>;

    static constexpr std::string_view wantedKey = "connectedAgents";

    explicit AgentHub(QObject* parent = nullptr);
    explicit AgentHub(BinariesSource binaries, QObject* parent = nullptr);

    // Empty until the first refresh or batch.
    const std::map<Agent, State>& states() const { return states_; }
    // The states were read at least once (an empty map then means no agent is installed).
    bool statesRead() const { return statesRead_; }
    bool busy() const { return busy_; }
    const std::map<Agent, std::string>& errors() const { return errors_; }
    // The agents whose known state is off, in allAgents order.
    std::vector<Agent> waiting() const;
    std::set<Agent> wanted(AppServices& hub) const;

    // Reads every agent's state again; may overlap a batch (the later end wins). Asked
    // while a read runs, it makes one more read after that one (however often it was
    // asked meanwhile) and ends with it.
    QCoro::Task<> refresh(AppServices& hub);
    // Adds the agents to the wanted set, then connects them.
    QCoro::Task<> connect(std::vector<Agent> agents, AppServices& hub);
    // Removes the agent from the wanted set, then disconnects it.
    QCoro::Task<> disconnect(Agent agent, AppServices& hub);
    // Connects the wanted agents that are installed but off; during a batch, remembered
    // once and run after it.
    QCoro::Task<> sync(AppServices& hub);

    // The connector of this moment (its environment left empty: reading it may block).
    AgentConnector makeConnector(AppServices& hub) const;
    // The variables the platforms' manifests name for secret roles.
    static std::set<std::string> secretVariables(AppServices& hub);

signals:
    void statesChanged();
    void busyChanged();
    void errorsChanged();

private:
    using Work = void (AgentConnector::*)(Agent) const;
    struct Batch {
        std::vector<Agent> agents;
        std::string action;
        Work work;
    };

    QCoro::Task<> apply(std::vector<Agent> agents, AppServices& hub, std::string action, Work work);
    QCoro::Task<bool> runBatch(Batch batch, AppServices& hub);
    void setWanted(AppServices& hub, const std::set<Agent>& agents);
    void setStates(std::map<Agent, State> states);
    void setBusy(bool busy);

    QVariantMap qmlStates() const;
    QVariantMap qmlErrors() const;
    QStringList qmlWaiting() const;

    BinariesSource binaries_;
    std::map<Agent, State> states_;
    std::map<Agent, std::string> errors_;
    std::deque<Batch> queued_;
    bool busy_ = false;
    bool syncAgain_ = false;
    bool statesRead_ = false;
    // One read of the states at a time: a file that blocks (a stale network mount)
    // then holds one worker, however often the accounts change meanwhile.
    bool reading_ = false;
    bool readAgain_ = false;
    // Finished when the read after the running one has ended.
    std::shared_ptr<QPromise<void>> nextRead_;
};

} // namespace lirm
