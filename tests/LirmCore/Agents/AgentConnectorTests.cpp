#include "LirmCore/Agents/AgentConnector.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lirm;

TEST(AgentConnectorAgent, FixedOrderAndIdentifiers) {
    // The usage report depends on this exact order and these words.
    const std::vector<std::string> ids = {"claude", "codex", "cursor", "antigravity", "gemini", "opencode"};
    ASSERT_EQ(allAgents.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(toString(allAgents[i]), ids[i]);
        EXPECT_EQ(agentFromString(ids[i]), allAgents[i]);
    }
    EXPECT_EQ(allAgents[0], AgentConnector::Agent::claude);
    EXPECT_EQ(allAgents[5], AgentConnector::Agent::opencode);
    for (const char* bad : {"Claude", "claude-code", "gemini cli", ""}) {
        EXPECT_FALSE(agentFromString(bad)) << bad;
    }
}
