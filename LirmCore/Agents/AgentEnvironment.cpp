/*
 * Filters its own copy of an environment map in one pass, dropping the names the caller lists and
 * those that begin with LIRM_, except LIRM_HOME, and returns what is left.
 */
#include "LirmCore/Agents/AgentEnvironment.hpp"

#include <string_view>

namespace lirm::AgentEnvironment {

std::map<std::string, std::string> scrubbed(std::map<std::string, std::string> base,
                                            const std::set<std::string>& secretVariables) {
    for (auto it = base.begin(); it != base.end();) {
        const std::string_view name = it->first;
        const bool own = name.starts_with("LIRM_") && name != "LIRM_HOME";
        if (own || secretVariables.contains(it->first)) {
            // erase hands back the next iterator, so this branch must not advance again.
            it = base.erase(it);
        } else {
            ++it;
        }
    }
    return base;
}

} // namespace lirm::AgentEnvironment
