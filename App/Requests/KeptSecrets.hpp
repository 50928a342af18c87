#pragma once
// The vault's confirmation of what it keeps in memory, asked for one helper request as
// soon as it arrives: the keyring's round trip runs on the background pool while the
// request travels to the main thread and is resolved there, and its ticket then lets
// that request take its secrets from the vault's memory without blocking.
//
// Sound only for the request it was started for: a confirmation started after the
// request arrived covers every change of the keyring made before the request was seen.
// One is never handed to another request, and it answers nothing for a vault other
// than the one it was asked of.
//
// Started on any thread; awaited and read on the main thread.
#include "LirmCore/Vault/Vault.hpp"

#include <QFuture>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class KeptSecrets {
public:
    // Starts vault->confirmKept() on the background pool.
    static std::shared_ptr<const KeptSecrets> confirm(std::shared_ptr<const Vault> vault);

    // Finishes when the confirmation has returned or failed, or is cancelled when the
    // pool could not take it.
    QFuture<void> confirmed() const { return confirmed_; }

    // The values of the keys from the vault's memory, one per key in their order; none
    // unless the confirmation has finished with a ticket, `vault` is the vault it was
    // asked of, and that vault answers every key from memory. Never blocks.
    std::optional<std::vector<std::optional<std::string>>> read(const Vault& vault,
                                                                const std::vector<std::string>& keys) const;

private:
    // Written by the worker before the future finishes, read only after it has.
    struct Ticket {
        std::shared_ptr<const VaultConfirmation> confirmation;
    };

    KeptSecrets() = default;

    std::shared_ptr<const Vault> vault_;
    std::shared_ptr<Ticket> ticket_;
    QFuture<void> confirmed_;
};

} // namespace lirm
