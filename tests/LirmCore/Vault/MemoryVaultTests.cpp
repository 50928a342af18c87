/*
 * Checks MemoryVault as a key-to-value store: single and batched reads, writes, removals, keys
 * compared byte for byte, and use from several threads at once. Each test builds its own vault, so
 * none depends on what another stored. A missing key reads as std::nullopt, which keeps it apart
 * from a stored empty string. Kept reads with a null ticket must give the same answers as plain
 * reads.
 */
#include "LirmCore/Vault/MemoryVault.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace lirm;

TEST(MemoryVault, AnswersTheInitialMapAndFollowsWritesAndRemovals) {
    MemoryVault vault({{"cred:abc", "tok-1"}, {"var:set:API", "value"}});
    EXPECT_EQ(vault.read("cred:abc"), "tok-1");
    EXPECT_EQ(vault.read("var:set:API"), "value");
    EXPECT_EQ(vault.read("cred:never"), std::nullopt);

    vault.write("cred:abc", "tok-2");
    vault.write("cred:new", "");
    EXPECT_EQ(vault.read("cred:abc"), "tok-2");
    EXPECT_EQ(vault.read("cred:new"), ""); // an empty value is a value, not absence

    vault.remove("cred:abc");
    EXPECT_EQ(vault.read("cred:abc"), std::nullopt);
    EXPECT_NO_THROW(vault.remove("cred:abc"));
    EXPECT_NO_THROW(vault.remove("cred:never"));
    EXPECT_EQ(vault.read("var:set:API"), "value");
    // Answers keep the order of the keys asked for, and a removed key holds its place as nullopt
    // instead of shortening the list.
    EXPECT_EQ(vault.readMany({"cred:new", "cred:abc", "var:set:API"}),
              (std::vector<std::optional<std::string>>{"", std::nullopt, "value"}));
}

TEST(MemoryVault, KeysAreExactTexts) {
    MemoryVault vault;
    vault.write("cred:abc", "lower");
    // The length of 10 counts eight characters, the NUL and the x. Built from the literal alone,
    // the key would stop at the NUL and overwrite "cred:abc".
    vault.write(std::string("cred:abc\0x", 10), "with NUL");
    EXPECT_EQ(vault.read("CRED:ABC"), std::nullopt);
    EXPECT_EQ(vault.read("cred:abc"), "lower");
    EXPECT_EQ(vault.read(std::string("cred:abc\0x", 10)), "with NUL");
}

TEST(MemoryVault, ConcurrentWritersAndReadersLoseNothing) {
    MemoryVault vault;
    constexpr int threads = 8;
    constexpr int perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&vault, t] {
            for (int i = 0; i < perThread; ++i) {
                // Thread and index make each key unique, such as "cred:3-17", so no other thread
                // can rightly change or remove it.
                const std::string key = "cred:" + std::to_string(t) + "-" + std::to_string(i);
                vault.write(key, key);
                if (vault.read(key) != key) {
                    ADD_FAILURE() << "lost " << key;
                }
                // Odd indexes go and even ones stay: 250 of 500 per thread, 2,000 keys over all
                // eight.
                if (i % 2) {
                    vault.remove(key);
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            const std::string key = "cred:" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(vault.read(key).has_value(), i % 2 == 0) << key;
        }
    }
}

TEST(MemoryVault, ReadKeptAnswersAsReadDoesWithoutATicket) {
    MemoryVault vault(std::map<std::string, std::string>{{"cred:abc", "tok-1"}});
    EXPECT_EQ(vault.confirmKept(), nullptr);
    using Values = std::vector<std::optional<std::string>>;
    EXPECT_EQ(vault.readKept({"cred:abc", "cred:never", "cred:abc"}, nullptr),
              (Values{"tok-1", std::nullopt, "tok-1"}));
    EXPECT_EQ(vault.readKept({}, nullptr), Values{});

    vault.write("cred:abc", "tok-2");
    vault.write("cred:new", "");
    EXPECT_EQ(vault.readKept({"cred:abc", "cred:new"}, nullptr), (Values{"tok-2", ""}));
    vault.remove("cred:abc");
    // The braces make a list of one absent value, unlike the empty list that no keys give.
    EXPECT_EQ(vault.readKept({"cred:abc"}, nullptr), Values{std::nullopt});
}
