#pragma once
// The agents page: one row per launchable agent (AgentLauncher::agents, in order) with
// its state as the binary detector knows it (not looked up yet, not installed, or its
// path with "~"), the instructions every agent is given, "Check again" (a fresh PATH
// probe, then the connect panel's states) and "Open" (the agent in a terminal tab of
// the application, in the prepared workspace, with the MCP server attached).
//
// Open writes the workspace first; when that fails it writes "action failed: <why>" at
// WARN, shows <why> in the banner and opens nothing. The agent's environment is the
// login shell's without the variables the platforms name as secrets, plus LIRM_AI=1.
//
// Main thread only.
#include "App/Agents/AgentLauncher.hpp"
#include "App/Model/AppServices.hpp"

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

class AgentsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lirm::AppServices* services READ services WRITE setServices NOTIFY servicesChanged)
    // {binary, name, state ("checking", "missing", "installed"), status} per agent.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(QString instructions READ instructions CONSTANT)

public:
    enum class State { checking, missing, installed };
    struct Row {
        AgentKind kind;
        State state;
        // The path with "~", "Checking…" or "Not installed".
        std::string status;
        bool operator==(const Row&) const = default;
    };

    explicit AgentsPageModel(QObject* parent = nullptr);

    AppServices* services() const { return services_; }
    void setServices(AppServices* services);

    // `installed` as BinaryDetector::isInstalled answers; `paths` its known paths.
    static Row row(const AgentKind& kind, std::optional<bool> installed,
                   const std::map<std::string, std::string>& paths);

    QVariantList rows() const;
    static QString instructions();

    Q_INVOKABLE void checkAgain();
    // The agent with this binary in a new terminal tab; true when the tab opened.
    Q_INVOKABLE bool open(const QString& binary);

signals:
    void servicesChanged();
    void rowsChanged();

private:
    QPointer<AppServices> services_;
};

} // namespace lirm
