#include "LirmCore/Agents/AgentConnector.hpp"

namespace lirm {

std::string_view toString(AgentConnector::Agent agent) {
    using Agent = AgentConnector::Agent;
    switch (agent) {
    case Agent::claude:
        return "claude";
    case Agent::codex:
        return "codex";
    case Agent::cursor:
        return "cursor";
    case Agent::antigravity:
        return "antigravity";
    case Agent::gemini:
        return "gemini";
    case Agent::opencode:
        return "opencode";
    }
    return "claude";
}

std::optional<AgentConnector::Agent> agentFromString(std::string_view text) {
    for (AgentConnector::Agent agent : allAgents) {
        if (toString(agent) == text) {
            return agent;
        }
    }
    return std::nullopt;
}

} // namespace lirm
