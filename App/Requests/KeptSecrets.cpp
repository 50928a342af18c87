#include "App/Requests/KeptSecrets.hpp"

#include "App/Model/RunInBackground.hpp"

#include <utility>

namespace lirm {

std::shared_ptr<const KeptSecrets> KeptSecrets::confirm(std::shared_ptr<const Vault> vault) {
    std::shared_ptr<KeptSecrets> kept(new KeptSecrets());
    kept->vault_ = std::move(vault);
    kept->ticket_ = std::make_shared<Ticket>();
    const auto settle = [](Ticket& ticket, std::shared_ptr<const VaultConfirmation> confirmation) {
        std::lock_guard guard(ticket.lock);
        ticket.confirmation = std::move(confirmation);
        ticket.done = true;
    };
    // Spares the request the pool's thread and the hop back when nothing would block.
    std::optional<std::shared_ptr<const VaultConfirmation>> atOnce;
    try {
        atOnce = kept->vault_->confirmKeptAtOnce();
    } catch (...) {
        // Left to the pool, which asks the vault the long way.
    }
    if (atOnce) {
        settle(*kept->ticket_, std::move(*atOnce));
        kept->confirmed_ = QtFuture::makeReadyFuture();
        return kept;
    }
    kept->confirmed_ = BackgroundDetail::start([vault = kept->vault_, ticket = kept->ticket_, settle] {
        std::shared_ptr<const VaultConfirmation> confirmation;
        try {
            confirmation = vault->confirmKept();
        } catch (...) {
            // No ticket: the request reads its secrets from the vault itself.
        }
        settle(*ticket, std::move(confirmation));
    });
    return kept;
}

std::optional<std::vector<std::optional<std::string>>> KeptSecrets::read(const Vault& vault,
                                                                      const std::vector<std::string>& keys) const {
    if (&vault != vault_.get()) {
        return std::nullopt;
    }
    std::shared_ptr<const VaultConfirmation> confirmation;
    {
        std::lock_guard guard(ticket_->lock);
        if (!ticket_->done || !ticket_->confirmation) {
            return std::nullopt;
        }
        confirmation = ticket_->confirmation;
    }
    std::optional<std::vector<std::optional<std::string>>> values = vault.readKept(keys, confirmation.get());
    // Anything but one value per key is no answer.
    if (values && values->size() != keys.size()) {
        return std::nullopt;
    }
    return values;
}

} // namespace lirm
