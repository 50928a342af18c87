/*
 * Presents the agent hub's state as a panel and passes connect and disconnect clicks back to the
 * hub. The getters for rows, intro and batch label each build a new Panel through current() and
 * take their part of it, and the one signal changed makes the bound properties read again. An
 * action changes nothing here directly; its effect shows once the hub signals new states, errors
 * or busy.
 */
#include "App/Agents/Page/ConnectAgentsModel.hpp"

#include "App/Agents/AgentHub.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Tools/BinaryDetector.hpp"

#include <QVariantMap>

namespace lirm {

ConnectAgentsModel::ConnectAgentsModel(QObject* parent) : QObject(parent) {}

void ConnectAgentsModel::setServices(AppServices* services) {
    if (services_ == services) {
        return;
    }
    // Passing nullptr for signal and slot removes every connection from that sender to this panel,
    // so the former services can neither repaint it nor start a refresh.
    if (services_) {
        QObject::disconnect(&services_->agentHub(), nullptr, this, nullptr);
        QObject::disconnect(&services_->detector(), nullptr, this, nullptr);
    }
    services_ = services;
    if (services_) {
        AgentHub& hub = services_->agentHub();
        connect(&hub, &AgentHub::statesChanged, this, &ConnectAgentsModel::changed);
        connect(&hub, &AgentHub::busyChanged, this, &ConnectAgentsModel::changed);
        connect(&hub, &AgentHub::errorsChanged, this, &ConnectAgentsModel::changed);
        // States read before the detector had looked the agents up would say none is there.
        connect(&services_->detector(), &BinaryDetector::pathsChanged, this, &ConnectAgentsModel::refresh);
    }
    emit servicesChanged();
    emit changed();
}

// Works on its arguments alone. With one agent on and two off, waiting is 2 of 3 rows and the
// label is "Connect the rest"; with all three off it is 3 of 3 and the label is "Connect all".
// While busy the label stays empty whatever the count.
ConnectAgentsModel::Panel ConnectAgentsModel::panel(const std::map<Agent, State>& states,
                                                    const std::map<Agent, std::string>& errors, bool busy,
                                                    bool read) {
    Panel panel;
    std::size_t waiting = 0;
    for (Agent agent : allAgents) {
        // An agent whose state was never read counts as not installed.
        const auto state = states.find(agent);
        if (state == states.end() || state->second == State::missing) {
            continue;
        }
        const auto error = errors.find(agent);
        panel.rows.push_back(Row{agent, state->second == State::on,
                                 error == errors.end() ? std::nullopt : std::optional(error->second)});
        if (state->second == State::off) {
            ++waiting;
        }
    }
    // Rows win over the read flag, which only decides what an empty list means.
    panel.intro = !panel.rows.empty() ? foundIntro : read ? noneIntro : lookingIntro;
    if (!busy && waiting > 0) {
        panel.batchLabel = waiting == panel.rows.size() ? "Connect all" : "Connect the rest";
    }
    return panel;
}

ConnectAgentsModel::Panel ConnectAgentsModel::current() const {
    if (!services_) {
        return panel({}, {}, false);
    }
    const AgentHub& hub = services_->agentHub();
    return panel(hub.states(), hub.errors(), hub.busy(), hub.statesRead());
}

QVariantList ConnectAgentsModel::rows() const {
    QVariantList rows;
    for (const Row& row : current().rows) {
        QVariantMap item;
        item["id"] = QString::fromUtf8(toString(row.agent).data(), qsizetype(toString(row.agent).size()));
        // The length is passed along because a string view need not end in a null character.
        const std::string_view name = AgentConnector::name(row.agent);
        item["name"] = QString::fromUtf8(name.data(), qsizetype(name.size()));
        item["connected"] = row.connected;
        item["error"] = row.error ? QString::fromStdString(*row.error) : QString();
        rows.append(item);
    }
    return rows;
}

QString ConnectAgentsModel::intro() const {
    return QString::fromStdString(current().intro);
}

QString ConnectAgentsModel::batchLabel() const {
    return QString::fromStdString(current().batchLabel);
}

bool ConnectAgentsModel::busy() const {
    return services_ && services_->agentHub().busy();
}

void ConnectAgentsModel::refresh() {
    if (services_) {
        services_->agentHub().refresh(*services_);
    }
}

void ConnectAgentsModel::connectWaiting() {
    // Tested here as well as in the label, since a click can arrive before the view has caught up
    // with a batch that just began.
    if (services_ && !services_->agentHub().busy()) {
        services_->agentHub().connect(services_->agentHub().waiting(), *services_);
    }
}

// An id that names no agent is ignored, as is a click while the hub is busy. The single agent goes
// through the same batch call as connectWaiting(), as a list of one.
void ConnectAgentsModel::connectAgent(const QString& id) {
    const auto agent = agentFromString(id.toStdString());
    if (services_ && agent && !services_->agentHub().busy()) {
        services_->agentHub().connect(std::vector<Agent>(1, *agent), *services_);
    }
}

void ConnectAgentsModel::disconnectAgent(const QString& id) {
    const auto agent = agentFromString(id.toStdString());
    if (services_ && agent && !services_->agentHub().busy()) {
        services_->agentHub().disconnect(*agent, *services_);
    }
}

} // namespace lirm
