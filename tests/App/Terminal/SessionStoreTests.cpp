/*
 * Checks the map from terminal IDs to their chosen accounts and variable sets, using a bare store
 * without any terminal. The fixture counts sessionsChanged signals, so the tests verify what is
 * stored and also that listeners hear about real changes only.
 */
#include "App/Terminal/SessionStore.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace lirm {
namespace {

// Each call stamps the current time, so two calls with equal arguments can still give different
// sessions. Tests that compare keep the value in a variable and reuse it.
TerminalSession session(const std::string& account, std::vector<std::string> varsets = {}) {
    return TerminalSession{{{"gh", account}}, std::move(varsets), std::chrono::system_clock::now()};
}

class SessionStoreTest : public ::testing::Test {
protected:
    SessionStore store;
    int changes = 0;
    void SetUp() override {
        QObject::connect(&store, &SessionStore::sessionsChanged, [this] { ++changes; });
    }
};

TEST_F(SessionStoreTest, StartsEmptyAndAnswersNothingForAnUnknownId) {
    EXPECT_TRUE(store.sessions().empty());
    EXPECT_FALSE(store.get("lirm-00000000").has_value());
}

TEST_F(SessionStoreTest, ASecondSetReplacesTheFirst) {
    store.set("lirm-1a2b3c4d", session("work", {"dev"}));
    TerminalSession second = session("personal:read-only", {"prod", "dev"});
    store.set("lirm-1a2b3c4d", second);
    EXPECT_EQ(store.get("lirm-1a2b3c4d"), second);
    EXPECT_EQ(store.sessions().size(), 1u);
    EXPECT_EQ(changes, 2);
    store.set("lirm-1a2b3c4d", second);
    EXPECT_EQ(changes, 2) << "storing the same session again is no change";
}

TEST_F(SessionStoreTest, TerminalsKeepIndependentChoices) {
    TerminalSession work = session("work");
    TerminalSession personal = session("personal");
    store.set("lirm-aaaaaaaa", work);
    store.set("lirm-bbbbbbbb", personal);
    store.clear("lirm-aaaaaaaa");
    EXPECT_FALSE(store.get("lirm-aaaaaaaa").has_value());
    EXPECT_EQ(store.get("lirm-bbbbbbbb"), personal);
}

TEST_F(SessionStoreTest, ClearingAnIdWithoutEntryChangesNothing) {
    store.set("lirm-aaaaaaaa", session("work"));
    // Drops the signal from the set above, so the count covers the clear alone.
    changes = 0;
    store.clear("lirm-ffffffff");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store.sessions().size(), 1u);
}

TEST_F(SessionStoreTest, TheWholeMapCanBeReplacedAtOnce) {
    store.set("lirm-aaaaaaaa", session("work"));
    // The replacement changes one entry and adds another, yet counts as one signal: one for the
    // first set plus one here makes two.
    SessionStore::Sessions rewritten{{"lirm-aaaaaaaa", session("other")}, {"lirm-cccccccc", session("x")}};
    store.setSessions(rewritten);
    EXPECT_EQ(store.sessions(), rewritten);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace lirm
