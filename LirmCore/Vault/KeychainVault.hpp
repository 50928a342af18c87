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
// dropped, for at most cacheLifetime. A kept value is answered only after one
// round trip to the keyring has shown that its collection is still unlocked and
// has let every change signal sent before it (an item created, changed or
// deleted by any program, a collection locked, the keyring gone) empty the
// cache; this vault's own writes and removals empty it as well. readMany reads
// the keys it does not hold in one transfer of secrets.
//
// confirmKept does those round trips ahead of the reads: one per collection of
// everything kept, so its ticket stands for the whole cache as of then. It
// never throws: a locked or missing collection, an unreachable keyring or a lost
// signal watch drop what is kept and give no ticket, and the read that follows
// reports the failure. readKept then answers only when no invalidation came
// since the confirmation began, the watched connection is still open, and every
// key is kept (within cacheLifetime) in a collection the confirmation covered;
// a key readMany would refuse gets std::nullopt, never an exception. A ticket
// vouches for the cache as of its own round trips, so it is taken per request.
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
