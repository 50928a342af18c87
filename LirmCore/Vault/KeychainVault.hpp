#pragma once
// The vault the application uses: items of the desktop's Secret Service (through
// libsecret), one item per key, found by the attributes service = service() and
// account = the key, holding the value's UTF-8 bytes. These are the items that
// `secret-tool lookup service <service> account <key>` reads, and an item written
// by `secret-tool store` with those two attributes is read back here.
//
// New items go into the default collection with the label "lirm: <key>"; writing
// a key that has an item replaces only its secret. A value that is not valid
// UTF-8 (written by another program) reads with U+FFFD in place of the bad bytes.
//
// Every call is synchronous and may block (on D-Bus, or on an unlock prompt), so
// callers run it off the main thread; any thread will do. An unreachable Secret
// Service, a locked keyring or a refused access throws VaultError: a read never
// answers "absent" for an item it could not look at. A key or service that is
// not valid UTF-8 or contains NUL is refused with VaultError (status 0).
// Constructing the vault talks to nothing. When the Secret Service went away
// since the last call (a keyring daemon that restarted), the call connects
// afresh and is tried once more before it fails.
//
// Values read are kept in memory that is locked against swapping and wiped when
// dropped, for at most cacheLifetime. The vault watches the keyring's signals on
// its connection: an item created, changed or deleted by any program, a
// collection's properties changing (a lock among them), the daemon leaving or
// being replaced, and the connection closing each empty the cache at once, as do
// this vault's own writes and removals. A read during which any of them came
// keeps nothing. readMany reads the keys it does not
// hold in one transfer of secrets.
//
// How a kept value is vouched for depends on what the daemon is known to
// announce. It is known to announce its changes once, over the watched
// connection and since that daemon took the name (the bus's NameOwnerChanged
// and GetNameOwner say which one that is), it has broadcast both an item
// signal (ItemCreated, ItemChanged or ItemDeleted) and a collection's
// PropertiesChanged. `Locked` travels in that same signal, so a daemon that
// announces its collections' property changes announces a lock; one that sends
// only the first kind, or nothing, stays unproven. Signals sent to this process
// alone or by any other sender empty the cache but prove nothing. To get that
// evidence without waiting for someone else's change, the first read that keeps
// a value gives each new daemon one change to announce: an item made and
// deleted in the session collection (memory only, a name no key can have).
// - Known to announce: a kept value is answered on the signals' word alone,
//   with no call, while the rules are in place on an open connection and no
//   signal came since the value was read. A change made behind the vault's back
//   is seen once its signal is delivered, so it may be answered once more in
//   between; a lock is seen the same way.
// - Unproven: a kept value is answered only after one round trip to the keyring
//   has shown that its collection is still unlocked and has let every signal
//   sent before it empty the cache.
// A new daemon or a new connection starts unproven.
//
// confirmKept gives the ticket of the cache as of now: on the signals' word
// without a call (confirmKeptAtOnce gives that same ticket without ever
// blocking, and std::nullopt when the daemon is unproven), else after one round
// trip per collection of everything kept. It never throws: a locked or missing
// collection, an unreachable keyring or a lost signal watch drop what is kept
// and give no ticket, and the read that follows reports the failure. readKept
// then answers only when no invalidation came since the ticket was taken (or,
// unproven, since its round trips began), the watched connection is still open,
// and every key is kept (within cacheLifetime) in a collection the ticket
// covers; a key readMany would refuse gets std::nullopt, never an exception. A
// ticket vouches for the cache as of when it was taken, so it is taken per
// request.
#include "LirmCore/Vault/Vault.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lirm {

class KeychainVault final : public Vault {
public:
    explicit KeychainVault(std::string service = defaultService());
    ~KeychainVault() override;
    KeychainVault(const KeychainVault&) = delete;
    KeychainVault& operator=(const KeychainVault&) = delete;

    static constexpr std::chrono::seconds cacheLifetime{120};

    const std::string& service() const { return service_; }

    std::optional<std::string> read(std::string_view key) const override;
    std::vector<std::optional<std::string>> readMany(const std::vector<std::string>& keys) const override;
    bool keepsAny() const override;
    std::optional<std::shared_ptr<const VaultConfirmation>> confirmKeptAtOnce() const override;
    std::shared_ptr<const VaultConfirmation> confirmKept() const override;
    std::optional<std::vector<std::optional<std::string>>>
    readKept(const std::vector<std::string>& keys, const VaultConfirmation* confirmation) const override;
    void write(std::string_view key, std::string_view value) override;
    void remove(std::string_view key) override;

    // LirmPaths::keychainService(): "dev.lirm.Lirm.secrets".
    static std::string defaultService();

private:
    struct Cache;

    std::optional<std::string> readOnce(std::string_view key) const;
    std::vector<std::optional<std::string>> readManyOnce(const std::vector<std::string>& keys) const;
    void writeOnce(std::string_view key, std::string_view value);
    void removeOnce(std::string_view key);

    std::string service_;
    std::shared_ptr<Cache> cache_;
};

} // namespace lirm
