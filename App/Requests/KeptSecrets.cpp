#include "App/Requests/KeptSecrets.hpp"

#include "App/Model/RunInBackground.hpp"

#include <utility>

namespace lirm {

std::shared_ptr<const KeptSecrets> KeptSecrets::confirm(std::shared_ptr<const Vault> vault) {
    std::shared_ptr<KeptSecrets> kept(new KeptSecrets());
    kept->vault_ = std::move(vault);
    kept->ticket_ = std::make_shared<Ticket>();
    kept->confirmed_ = BackgroundDetail::start([vault = kept->vault_, ticket = kept->ticket_] {
        try {
            ticket->confirmation = vault->confirmKept();
        } catch (...) {
            // No ticket: the request reads its secrets from the vault itself.
        }
    });
    return kept;
}

std::optional<std::vector<std::optional<std::string>>> KeptSecrets::read(const Vault& vault,
                                                                      const std::vector<std::string>& keys) const {
    // The future's end orders the worker's write of the ticket before this read.
    if (&vault != vault_.get() || !confirmed_.isFinished() || confirmed_.isCanceled() ||
        !ticket_->confirmation) {
        return std::nullopt;
    }
    std::optional<std::vector<std::optional<std::string>>> values = vault.readKept(keys, ticket_->confirmation.get());
    // Anything but one value per key is no answer.
    if (values && values->size() != keys.size()) {
        return std::nullopt;
    }
    return values;
}

} // namespace lirm
