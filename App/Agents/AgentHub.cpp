/*
 * Carries out agent connections as queued batches and keeps the resulting states and errors for
 * display. connect() and disconnect() first store the user's wish, then call apply(), which queues
 * a batch and, unless another call is already doing so, works through the queue with runBatch().
 * That method gathers what it needs from the hub, does the slow work in a background job and takes
 * over the results after the wait. sync() compares the stored wishes with freshly read states and
 * sends the difference down the same path. QPointers are checked after a wait before members or
 * the hub are used again.
 */
#include "App/Agents/AgentHub.hpp"

#include "App/Log/UserDefaults.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Agents/AgentEnvironment.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace lirm {

namespace {

using Agent = AgentConnector::Agent;
using State = AgentConnector::State;

// Called inside the background jobs, so it works on the connector alone and touches no member of
// the hub object.
std::map<Agent, State> readStates(const AgentConnector& connector) {
    std::map<Agent, State> states;
    for (Agent agent : allAgents) {
        states[agent] = connector.state(agent);
    }
    return states;
}

// Brings a batch's results back by value. failures holds just the agents whose work threw; states
// covers all agents, not only those of the batch.
struct BatchOutcome {
    std::map<Agent, std::string> failures;
    std::map<Agent, State> states;
};

QString stateText(State state) {
    switch (state) {
    case State::missing:
        return "missing";
    case State::off:
        return "off";
    case State::on:
        return "on";
    }
    return "missing";
}

} // namespace

// The detector is asked each time a connector is made, not once at construction, so each connector
// gets the paths of that moment.
AgentHub::AgentHub(QObject* parent)
    : AgentHub([](AppServices& hub) { return hub.detector().paths(); }, parent) {}

AgentHub::AgentHub(BinariesSource binaries, QObject* parent)
    : QObject(parent), binaries_(std::move(binaries)) {}

std::vector<Agent> AgentHub::waiting() const {
    std::vector<Agent> out;
    for (Agent agent : allAgents) {
        // An agent without a known state does not count as waiting, so the result is empty before
        // the first read.
        auto found = states_.find(agent);
        if (found != states_.end() && found->second == State::off) {
            out.push_back(agent);
        }
    }
    return out;
}

// Since connect() and disconnect() write this set back, an id that names no agent also disappears
// from the stored list at the next change.
std::set<Agent> AgentHub::wanted(AppServices& hub) const {
    std::set<Agent> out;
    for (const std::string& id : hub.defaults().getStringList(wantedKey, {})) {
        if (std::optional<Agent> agent = agentFromString(id)) {
            out.insert(*agent);
        }
    }
    return out;
}

void AgentHub::setWanted(AppServices& hub, const std::set<Agent>& agents) {
    std::vector<std::string> ids;
    for (Agent agent : agents) {
        ids.emplace_back(toString(agent));
    }
    // The set is ordered by enum value; sorting the ids makes the stored list independent of that
    // order.
    std::sort(ids.begin(), ids.end());
    hub.defaults().setStringList(wantedKey, ids);
}

std::set<std::string> AgentHub::secretVariables(AppServices& hub) {
    std::set<std::string> names;
    for (const auto& [id, manifest] : hub.model().manifests()) {
        for (const std::string& role : manifest.secretRoles()) {
            // A secret role without an environment variable is skipped. A role "token" mapped to
            // "API_TOKEN" contributes "API_TOKEN", the variable's name and not its value.
            if (auto variable = manifest.env.find(role); variable != manifest.env.end()) {
                names.insert(variable->second);
            }
        }
    }
    return names;
}

AgentConnector AgentHub::makeConnector(AppServices& hub) const {
    const std::filesystem::path support = LirmPaths::support();
    // With isolated paths the home lies inside the support folder, which keeps the connector away
    // from the user's real home.
    const std::filesystem::path home = LirmPaths::isolated() ? support / "home" : LirmPaths::home();
    std::map<Agent, std::vector<AgentConnector::Folder>> accountFolders;
    for (Agent agent : {Agent::claude, Agent::codex}) {
        for (const Account& account : hub.model().accounts(toString(agent))) {
            accountFolders[agent].emplace_back(LirmPaths::absolute(account.configDir, "."));
        }
    }
    // The last argument, left empty, is the environment. runBatch() fills it in on its worker;
    // refresh() does without it.
    return AgentConnector(home, LirmPaths::bundledHelper().string(), support / "agent/backups",
                          binaries_(hub), std::move(accountFolders), {});
}

QCoro::Task<> AgentHub::refresh(AppServices& hub) {
    QPointer<AgentHub> self(this);
    if (reading_) {
        // Answered by the read that starts after this one; a future, not a signal, so that
        // a read that ends at once is never reported to a caller that stopped waiting.
        readAgain_ = true;
        if (!nextRead_) {
            nextRead_ = std::make_shared<QPromise<void>>();
            nextRead_->start();
        }
        QFuture<void> answered = nextRead_->future();
        co_await answered;
        co_return;
    }
    reading_ = true;
    QPointer<AppServices> weakHub(&hub);
    do {
        // The flag and the promise are taken before the read starts. If B and C ask during read 1,
        // they share one promise, which read 2 takes and finishes; D, asking during read 2, finds
        // nextRead_ empty, makes a new one and causes read 3.
        readAgain_ = false;
        // The callers that asked before this read starts; one asking during it waits for the next.
        const std::shared_ptr<QPromise<void>> round = std::move(nextRead_);
        AgentConnector connector = makeConnector(hub);
        auto read = [connector = std::move(connector)] { return readStates(connector); };
        std::optional<std::map<Agent, State>> states;
        try {
            states = co_await runAbandonable(std::move(read));
        } catch (const std::exception&) {
            // Only a pool that refused the work gets here; the old states stand.
        }
        // This object is enough for storing the states. The hub is checked in the loop condition,
        // before makeConnector() would use it again.
        if (!self) {
            co_return;
        }
        if (states) {
            setStates(std::move(*states));
        }
        // Finished after setStates(), so that those waiting find the new states, and also after a
        // failed read, so that they do not wait forever.
        if (round) {
            round->finish();
        }
    } while (readAgain_ && weakHub);
    reading_ = false;
    // Without the hub no read follows: those still waiting are let go (a dropped promise ends).
    nextRead_.reset();
}

QCoro::Task<> AgentHub::connect(std::vector<Agent> agents, AppServices& hub) {
    std::set<Agent> wantedNow = wanted(hub);
    wantedNow.insert(agents.begin(), agents.end());
    // Stored before the work starts: an agent whose connection fails stays wanted, and a later
    // sync() tries it again if its state is off.
    setWanted(hub, wantedNow);
    co_await apply(std::move(agents), hub, "agent.connect", &AgentConnector::connect);
}

QCoro::Task<> AgentHub::disconnect(Agent agent, AppServices& hub) {
    std::set<Agent> wantedNow = wanted(hub);
    wantedNow.erase(agent);
    // Removed from the wishes first, or a sync() running after the batch would connect the agent
    // again.
    setWanted(hub, wantedNow);
    // Named first: g++ 12 rejects a braced list inside a co_await expression.
    std::vector<Agent> agents(1, agent);
    co_await apply(std::move(agents), hub, "agent.disconnect", &AgentConnector::disconnect);
}

QCoro::Task<> AgentHub::sync(AppServices& hub) {
    if (busy_) {
        syncAgain_ = true;
        co_return;
    }
    QPointer<AgentHub> self(this);
    QPointer<AppServices> weakHub(&hub);
    // waiting() judges by states_, so the states must be fresh before the comparison.
    co_await refresh(hub);
    if (!self || !weakHub) {
        co_return;
    }
    // Read after the wait, so that a connect or disconnect asked during the refresh counts. With
    // claude and codex wanted, claude on and codex off, codex alone is connected.
    const std::set<Agent> wantedNow = wanted(hub);
    std::vector<Agent> agents;
    for (Agent agent : waiting()) {
        if (wantedNow.contains(agent)) {
            agents.push_back(agent);
        }
    }
    if (!agents.empty()) {
        co_await apply(std::move(agents), hub, "agent.connect", &AgentConnector::connect);
    }
}

QCoro::Task<> AgentHub::apply(std::vector<Agent> agents, AppServices& hub, std::string action, Work work) {
    if (agents.empty()) {
        co_return;
    }
    // A change asked during a batch is the user's wish as much as the first: it waits
    // for its turn instead of being lost.
    queued_.push_back(Batch{std::move(agents), std::move(action), work});
    // The call that set busy_ will run this batch too. The task returned here therefore ends
    // before the batch has run, and awaiting it does not mean the work is done.
    if (busy_) {
        co_return;
    }
    QPointer<AgentHub> self(this);
    setBusy(true);
    while (!queued_.empty()) {
        Batch batch = std::move(queued_.front());
        queued_.pop_front();
        const bool alive = co_await runBatch(std::move(batch), hub);
        // Must come before the test of alive: runBatch() returns false when either object has
        // gone, and the branch below uses members.
        if (!self) {
            co_return;
        }
        if (!alive) {
            // The hub went: nothing is left to connect for.
            queued_.clear();
            setBusy(false);
            co_return;
        }
    }
    // sync() would only set its flag and return while busy_ is true, so this has to come first.
    setBusy(false);
    if (syncAgain_) {
        // Cleared before the call because sync() can come back into apply(). Were the flag still
        // set there, an agent that keeps failing and stays off would be tried again without end.
        syncAgain_ = false;
        co_await sync(hub);
    }
}

QCoro::Task<bool> AgentHub::runBatch(Batch batch, AppServices& hub) {
    QPointer<AgentHub> self(this);
    QPointer<AppServices> weakHub(&hub);
    // The connector and the secret names are read from the hub here, before the job starts; the
    // job owns its copies and refers to neither the hub nor this object.
    AgentConnector connector = makeConnector(hub);
    const std::set<std::string> secrets = secretVariables(hub);
    auto run = [connector = std::move(connector), secrets, agents = batch.agents,
                work = batch.work]() mutable {
        // The PATH probe behind the base environment may block, so it is read here.
        connector.environment = AgentEnvironment::scrubbed(LoginShell::baseEnvironment(), secrets);
        BatchOutcome outcome;
        for (Agent agent : agents) {
            // Caught for each agent separately, so that one failure does not keep the rest of the
            // batch from its turn.
            try {
                (connector.*work)(agent);
            } catch (const std::exception& error) {
                outcome.failures[agent] = error.what();
            }
        }
        // Read in the same job after the work, so that the states already show what the batch did.
        outcome.states = readStates(connector);
        return outcome;
    };
    BatchOutcome outcome = co_await runAbandonable(std::move(run));
    if (!self || !weakHub) {
        co_return false;
    }
    setStates(std::move(outcome.states));
    bool changed = false;
    for (Agent agent : batch.agents) {
        auto failure = outcome.failures.find(agent);
        const bool failed = failure != outcome.failures.end();
        if (failed) {
            // The same failure text twice in a row causes no signal; a different text, or a
            // success that removes an earlier error, does.
            changed = changed || errors_[agent] != failure->second;
            errors_[agent] = failure->second;
        } else if (errors_.erase(agent) > 0) {
            changed = true;
        }
        // A batch with one failure and one success leaves one "error" and one "ok" entry. Batches
        // started by sync() are recorded with the user as caller too.
        hub.audit(AuditEntry{Hashing::uuid(),
                             std::chrono::system_clock::now(),
                             Caller::user,
                             batch.action,
                             std::nullopt,
                             std::nullopt,
                             {},
                             {},
                             std::nullopt,
                             failed ? "error" : "ok",
                             std::nullopt,
                             failed ? failure->second : std::string(AgentConnector::name(agent)),
                             std::nullopt});
    }
    if (changed) {
        emit errorsChanged();
    }
    co_return true;
}

void AgentHub::setStates(std::map<Agent, State> states) {
    // The first read is announced even if its map equals the initial empty one, because
    // statesRead() changes with it.
    const bool firstRead = !statesRead_;
    statesRead_ = true;
    if (states == states_ && !firstRead) {
        return;
    }
    states_ = std::move(states);
    emit statesChanged();
}

void AgentHub::setBusy(bool busy) {
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    emit busyChanged();
}

QVariantMap AgentHub::qmlStates() const {
    // Holds just the agents whose latest batch failed, keyed by agent id like the other maps given
    // to QML.
    QVariantMap out;
    for (const auto& [agent, state] : states_) {
        out.insert(QString::fromUtf8(toString(agent).data(), static_cast<qsizetype>(toString(agent).size())),
                   stateText(state));
    }
    return out;
}

QVariantMap AgentHub::qmlErrors() const {
    QVariantMap out;
    for (const auto& [agent, text] : errors_) {
        out.insert(QString::fromUtf8(toString(agent).data(), static_cast<qsizetype>(toString(agent).size())),
                   QString::fromStdString(text));
    }
    return out;
}

QStringList AgentHub::qmlWaiting() const {
    QStringList out;
    for (Agent agent : waiting()) {
        out.append(QString::fromUtf8(toString(agent).data(), static_cast<qsizetype>(toString(agent).size())));
    }
    return out;
}

} // namespace lirm
