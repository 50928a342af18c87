#include "LirmCore/Models/AccountLookup.hpp"

#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <string>

namespace lirm::AccountLookup {

namespace {

bool matches(const std::optional<std::string>& word, const std::string& lowered) {
    return word && Unicode::lowercased(*word) == lowered;
}

} // namespace

std::optional<Account> find(std::string_view token, const std::vector<Account>& accounts,
                            std::optional<std::string_view> platform) {
    const std::string trimmed = Unicode::trimmedBlanks(token);
    if (trimmed.empty()) {
        return std::nullopt;
    }

    std::optional<std::string> filter;
    std::string name;
    if (auto ref = AccountRef::parse(trimmed)) {
        filter = std::move(ref->platform);
        name = std::move(ref->account);
    } else {
        if (platform) {
            filter = std::string(*platform);
        }
        name = trimmed;
    }

    std::vector<const Account*> pool;
    for (const Account& account : accounts) {
        if (!filter || account.platform == *filter) {
            pool.push_back(&account);
        }
    }

    const std::string lowered = Unicode::lowercased(name);
    for (const Account* account : pool) {
        if (Unicode::lowercased(account->name) == lowered) {
            return *account;
        }
    }
    for (const Account* account : pool) {
        if (matches(account->alias, lowered)) {
            return *account;
        }
    }

    // An alias may itself hold a "/", which makes the token parse as a reference
    // whose word is only the part after the slash; so the whole token is tried as an
    // alias too, over every account. Only the first such alias counts.
    const std::string loweredToken = Unicode::lowercased(trimmed);
    for (const Account& account : accounts) {
        if (matches(account.alias, loweredToken)) {
            if (!filter || account.platform == *filter) {
                return account;
            }
            break;
        }
    }

    for (const Account* account : pool) {
        if (matches(account->identity, lowered)) {
            return *account;
        }
    }
    for (const Account* account : pool) {
        for (const std::string& nickname : account->nicknames) {
            if (Unicode::lowercased(nickname) == lowered) {
                return *account;
            }
        }
    }
    return std::nullopt;
}

} // namespace lirm::AccountLookup
