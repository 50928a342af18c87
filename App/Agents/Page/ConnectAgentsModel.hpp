#pragma once
// The connect-agents panel: the agents installed on this computer (known state other
// than missing, in the connector's fixed order), which of them are connected, the last
// error of each, and the batch button ("Connect all" when every installed agent waits,
// "Connect the rest" when only some do, none while nothing waits or a batch runs).
// Everything comes from the hub's AgentHub; the panel keeps no state of its own.
//
// The connect and disconnect tasks are not tied to the panel: they run to their end
// in the hub when the panel goes meanwhile.
//
// Main thread only.
#include "App/Model/AppServices.hpp"
#include "LirmCore/Agents/AgentConnector.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class ConnectAgentsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    // {id, name, connected, error} per installed agent.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString intro READ intro NOTIFY changed)
    Q_PROPERTY(QString batchLabel READ batchLabel NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    using Agent = AgentConnector::Agent;
    using State = AgentConnector::State;

    struct Row {
        Agent agent;
        bool connected;
        std::optional<std::string> error;
        bool operator==(const Row&) const = default;
    };
    struct Panel {
        std::vector<Row> rows;
        std::string intro;
        // Empty: no batch button.
        std::string batchLabel;
    };

    static constexpr const char* foundIntro =
        "Connected agents read the folder and use its accounts. You do not have to tell them. "
        "Start a new agent session after you connect.";
    static constexpr const char* noneIntro = "No AI agent found on this computer.";
    // Before the agents' states were first read: "none found" would be a guess.
    static constexpr const char* lookingIntro = "Looking for AI agents on this computer…";

    explicit ConnectAgentsModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    static Panel panel(const std::map<Agent, State>& states, const std::map<Agent, std::string>& errors,
                       bool busy, bool read = true);

    QVariantList rows() const;
    QString intro() const;
    QString batchLabel() const;
    bool busy() const;

    // Reads every agent's state again (each time the panel is shown).
    Q_INVOKABLE void refresh();
    // Connects the agents waiting when the task runs.
    Q_INVOKABLE void connectWaiting();
    Q_INVOKABLE void connectAgent(const QString& id);
    Q_INVOKABLE void disconnectAgent(const QString& id);

signals:
    void servicesChanged();
    void changed();

private:
    Panel current() const;

    QPointer<AppServices> services_;
};

} // namespace lirm
