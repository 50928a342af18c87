// The confirmation a helper request takes of the vault's memory: given at once by a
// vault that can vouch for it without blocking, else on the pool; read from any thread.
#include "App/Approvals/ApprovalTestSupport.hpp"
#include "App/Requests/KeptSecrets.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Vault/KeychainVault.hpp"
#include "LirmCore/Vault/MemoryVault.hpp"
#include "TestSupport/TestEnvironment.hpp"

#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace lirm {
namespace {

using Values = std::vector<std::optional<std::string>>;

// The answer of read on a thread of its own, as a planning thread would ask it.
std::optional<Values> readElsewhere(const KeptSecrets& kept, const Vault& vault,
                                    const std::vector<std::string>& keys) {
    // The join comes before the return, so the references captured by the thread stay valid and
    // its assignment to answer is complete when read here.
    std::optional<Values> answer;
    std::thread([&] { answer = kept.read(vault, keys); }).join();
    return answer;
}

TEST(KeptSecretsTest, AKeyringThatAnnouncesItsChangesConfirmsAtOnce) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
        GTEST_SKIP() << "no session bus, so no keyring (run the suite under scripts/with-keyring)";
    }
    test::IsolatedHome home;
    // The random suffix gives each run a service name of its own, so entries left in a real
    // keyring by another run cannot be mistaken for this one's.
    auto vault = std::make_shared<KeychainVault>("dev.lirm.Lirm.test." + Hashing::randomHex(8));
    const std::string key = "cred:" + Hashing::uuid();
    try {
        vault->write(key, "kept token");
        ASSERT_EQ(vault->read(key), "kept token");
    } catch (const VaultError& error) {
        GTEST_SKIP() << "the keyring is not usable: " << error.what();
    }
    // The entry was already written to the real keyring, so this early way out has to remove it
    // too.
    if (!vault->confirmKeptAtOnce()) {
        vault->remove(key);
        GTEST_SKIP() << "this keyring does not announce its changes, so it is confirmed per request";
    }

    // Nothing is waited for between this call and the check below, so a confirmation handed to
    // another thread would normally still be unfinished there.
    const auto kept = KeptSecrets::confirm(vault);
    EXPECT_TRUE(kept->confirmed().isFinished()) << "waited for the pool";
    EXPECT_EQ(readElsewhere(*kept, *vault, {key, key}), (Values{"kept token", "kept token"}));
    // The other vault holds the same key and value, so an empty answer cannot be put down to a
    // missing secret.
    const MemoryVault other({{key, "kept token"}});
    EXPECT_EQ(kept->read(other, {key}), std::nullopt) << "answered for another vault";

    vault->write(key, "changed");
    EXPECT_EQ(readElsewhere(*kept, *vault, {key}), std::nullopt) << "a ticket outlived a write";
    vault->remove(key);
}

// A vault whose confirmation waits until it is let through.
class GatedVault final : public Vault {
public:
    std::optional<std::string> read(std::string_view) const override { return std::nullopt; }
    void write(std::string_view, std::string_view) override {}
    void remove(std::string_view) override {}
    // Waiting releases lock_, so readKept can still take it while a confirmation is held at the
    // gate. Each confirmation replaces ticket_, after which an earlier ticket no longer matches.
    std::shared_ptr<const VaultConfirmation> confirmKept() const override {
        std::unique_lock guard(lock_);
        opened_.wait(guard, [&] { return open_; });
        ticket_ = std::make_shared<const VaultConfirmation>();
        return ticket_;
    }
    std::optional<Values> readKept(const std::vector<std::string>& keys,
                                   const VaultConfirmation* confirmation) const override {
        std::lock_guard guard(lock_);
        // Tickets are compared by address. Null is turned away first, because ticket_ is also null
        // before the first confirmation and the two would compare equal.
        if (!confirmation || confirmation != ticket_.get()) {
            return std::nullopt;
        }
        return Values(keys.size(), std::string("from memory"));
    }
    void open() {
        {
            // The flag changes under the lock the waiter checks it with, so the notification
            // cannot fall between its check and its sleep and be lost.
            std::lock_guard guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable opened_;
    mutable std::shared_ptr<const VaultConfirmation> ticket_;
    bool open_ = false;
};

TEST(KeptSecretsTest, AReadElsewhereNeverWaitsForAConfirmationOnItsWay) {
    auto vault = std::make_shared<GatedVault>();
    // Let through however the test ends, or the pool would wait for it at exit.
    struct Opener {
        GatedVault& vault;
        ~Opener() { vault.open(); }
    } opener{*vault};
    const auto kept = KeptSecrets::confirm(vault);
    EXPECT_FALSE(kept->confirmed().isFinished());
    // The gate opens only further down on this same thread, so a read that waited for the
    // confirmation would hang here instead of returning nothing.
    EXPECT_EQ(readElsewhere(*kept, *vault, {"cred:a"}), std::nullopt);

    vault->open();
    ASSERT_TRUE(test::spinUntil([&] { return kept->confirmed().isFinished(); }));
    EXPECT_EQ(readElsewhere(*kept, *vault, {"cred:a", "cred:b"}), (Values{"from memory", "from memory"}));
    EXPECT_EQ(kept->read(*vault, {"cred:a"}), Values{"from memory"});
}

} // namespace
} // namespace lirm
