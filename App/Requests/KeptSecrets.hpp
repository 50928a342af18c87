#pragma once
// The vault's confirmation of what it keeps in memory, asked for one helper request as
// soon as it arrives. A vault that can vouch for its memory at once (the keyring while
// its signals are trusted) gives its ticket there and then, and the confirmation is
// finished before `confirm` returns; otherwise the keyring's round trip runs on the
// background pool while the request travels to the main thread and is resolved there.
// Either way its ticket then lets that request take its secrets from the vault's memory
// without blocking.
//
// Sound only for the request it was started for: a confirmation started after the
// request arrived covers every change of the keyring made before the request was seen
// (as far as the vault's signals have told it, where it vouches from them). One is
// never handed to another request, and it answers nothing for a vault other than the
// one it was asked of.
//
// Started on any thread. `confirmed` may be awaited on the main thread; `read` may be
// called from any thread, at any time (before the confirmation has finished it answers
// none), and never blocks.
#include "LirmCore/Vault/Vault.hpp"

#include <QFuture>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class KeptSecrets {
public:
    // Takes vault->confirmKeptAtOnce() when it answers, else starts vault->confirmKept()
    // on the background pool.
    static std::shared_ptr<const KeptSecrets> confirm(std::shared_ptr<const Vault> vault);

    // Finishes when the confirmation has returned or failed, or is cancelled when the
    // pool could not take it. Already finished when the vault answered at once.
    QFuture<void> confirmed() const { return confirmed_; }

    // The values of the keys from the vault's memory, one per key in their order; none
    // unless the confirmation has finished with a ticket, `vault` is the vault it was
    // asked of, and that vault answers every key from memory. Never blocks.
    std::optional<std::vector<std::optional<std::string>>> read(const Vault& vault,
                                                                const std::vector<std::string>& keys) const;

private:
    // Written once by whoever confirms, read by any thread.
    struct Ticket {
        std::mutex lock;
        bool done = false;
        std::shared_ptr<const VaultConfirmation> confirmation;
    };

    KeptSecrets() = default;

    std::shared_ptr<const Vault> vault_;
    std::shared_ptr<Ticket> ticket_;
    QFuture<void> confirmed_;
};

} // namespace lirm
