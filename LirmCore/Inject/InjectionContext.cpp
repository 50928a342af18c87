/*
 * Takes over the records and groups the credentials by account once, so that a lookup needs no
 * scan.
 */
#include "LirmCore/Inject/InjectionContext.hpp"

#include <utility>

namespace lirm {

InjectionRecords::InjectionRecords(std::map<std::string, PlatformManifest> manifests,
                                   std::vector<Account> accounts, std::vector<Credential> credentials)
    : manifests_(std::move(manifests)), accounts_(std::move(accounts)), credentials_(std::move(credentials)),
      accountIndex_(accounts_) {
    for (const Credential& credential : credentials_) {
        // Key and pointer refer to the member's elements, not to the constructor's argument, which
        // has been moved from.
        credentialsOf_[credential.accountId].push_back(&credential);
    }
}

const std::vector<const Credential*>& InjectionRecords::credentialsOf(std::string_view accountId) const {
    // Gives an unknown id a lasting list to refer to.
    static const std::vector<const Credential*> none;
    const auto found = credentialsOf_.find(accountId);
    return found != credentialsOf_.end() ? found->second : none;
}

} // namespace lirm
