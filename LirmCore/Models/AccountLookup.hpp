#pragma once
// Finds the account that a word typed by a user or an agent names.
#include "LirmCore/Models/Account.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::AccountLookup {

// The token is trimmed of blanks; an empty token finds nothing. A token in
// reference form ("platform/word[:kind]") filters by its platform and looks up its
// word (the `platform` argument and the kind are then ignored); any other token is
// the word itself, filtered by `platform` when given. Platforms compare exactly;
// words compare with the full Unicode lower-case mapping. Passes, the first that
// finds deciding and the earliest account in list order winning within a pass:
// name, alias, the alias equal to the whole token (searched over all accounts, then
// kept only when its platform passes the filter), identity, nickname. `enabled`
// plays no part. Never fails.
std::optional<Account> find(std::string_view token, const std::vector<Account>& accounts,
                            std::optional<std::string_view> platform = std::nullopt);

// The same search, answering the account in place (an element of `accounts`) or nullptr,
// so that a caller that only reads it copies nothing.
const Account* locate(std::string_view token, const std::vector<Account>& accounts,
                      std::optional<std::string_view> platform = std::nullopt);

} // namespace lirm::AccountLookup

namespace lirm {

// The accounts grouped by platform once, so that a lookup within one platform reads
// only that platform's accounts; it answers exactly what AccountLookup::locate
// answers. Refers to the accounts, which must outlive the index unchanged.
class AccountIndex {
public:
    AccountIndex() = default;
    explicit AccountIndex(const std::vector<Account>& accounts);

    const Account* locate(std::string_view token, std::optional<std::string_view> platform = std::nullopt) const;

    // The accounts of each platform (elements of the list), in list order; platforms ascending.
    const std::map<std::string, std::vector<const Account*>, std::less<>>& byPlatform() const {
        return byPlatform_;
    }

private:
    const std::vector<Account>* accounts_ = nullptr;
    std::map<std::string, std::vector<const Account*>, std::less<>> byPlatform_;
};

} // namespace lirm
