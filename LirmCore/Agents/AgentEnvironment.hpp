#pragma once
// The environment an agent CLI started by the application begins with. The application
// itself may have been started from a shell that held tokens or Lirm's own per-terminal
// variables; an agent must inherit none of them, or it would hold a login the user never
// gave it, or act as a terminal, session or bypass it is not.
#include <map>
#include <set>
#include <string>

namespace lirm::AgentEnvironment {

// The base without the named secret variables and without every "LIRM_" variable except
// LIRM_HOME, which names the support folder the helper must reach. The caller sets what
// the agent is meant to get (LIRM_AI, LIRM_BYPASS) afterwards.
std::map<std::string, std::string> scrubbed(std::map<std::string, std::string> base,
                                            const std::set<std::string>& secretVariables);

} // namespace lirm::AgentEnvironment
