#pragma once
// The AI coding agents the system can connect as MCP clients.
//
// Agent is stored as text; its stored text is also its identity. allAgents is the
// fixed order in which agents are listed and read, and the usage report names an
// agent by the first identifier in this order found in an agent's name.
#include <array>
#include <optional>
#include <string_view>

namespace lirm {

struct AgentConnector {
    enum class Agent { claude, codex, cursor, antigravity, gemini, opencode };
};

inline constexpr std::array allAgents{AgentConnector::Agent::claude, AgentConnector::Agent::codex,
                                      AgentConnector::Agent::cursor, AgentConnector::Agent::antigravity,
                                      AgentConnector::Agent::gemini, AgentConnector::Agent::opencode};

// The agent's identity and stored text: "claude", "codex", "cursor", "antigravity",
// "gemini", "opencode".
std::string_view toString(AgentConnector::Agent agent);
// Exact stored text only, letter case included.
std::optional<AgentConnector::Agent> agentFromString(std::string_view text);

} // namespace lirm
