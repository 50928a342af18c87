#include "LirmCore/Models/AccountLookup.hpp"

#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <string>

namespace lirm::AccountLookup {

namespace {

bool isASCII(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// Whether the word lower-cases to `lowered`. A lookup compares one token with every
// word of hundreds of accounts, and nearly all of them are ASCII: those are compared
// in place instead of being lower-cased into a new string first.
bool sameWord(std::string_view word, std::string_view lowered) {
    if (!isASCII(word)) {
        return Unicode::lowercased(word) == lowered;
    }
    if (word.size() != lowered.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowered[i]) {
            return false;
        }
    }
    return true;
}

bool matches(const std::optional<std::string>& word, std::string_view lowered) {
    return word && sameWord(*word, lowered);
}

} // namespace

const Account* locate(std::string_view token, const std::vector<Account>& accounts,
                      std::optional<std::string_view> platform) {
    const std::string trimmed = Unicode::trimmedBlanks(token);
    if (trimmed.empty()) {
        return nullptr;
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

    // The first pass (name) runs while the pool is gathered: in list order, the first
    // name that matches is the one the pass would find.
    const std::string lowered = Unicode::lowercased(name);
    std::vector<const Account*> pool;
    for (const Account& account : accounts) {
        if (!filter || account.platform == *filter) {
            if (sameWord(account.name, lowered)) {
                return &account;
            }
            pool.push_back(&account);
        }
    }
    for (const Account* account : pool) {
        if (matches(account->alias, lowered)) {
            return account;
        }
    }

    // An alias may itself hold a "/", which makes the token parse as a reference
    // whose word is only the part after the slash; so the whole token is tried as an
    // alias too, over every account. Only the first such alias counts.
    const std::string loweredToken = Unicode::lowercased(trimmed);
    for (const Account& account : accounts) {
        if (matches(account.alias, loweredToken)) {
            if (!filter || account.platform == *filter) {
                return &account;
            }
            break;
        }
    }

    for (const Account* account : pool) {
        if (matches(account->identity, lowered)) {
            return account;
        }
    }
    for (const Account* account : pool) {
        for (const std::string& nickname : account->nicknames) {
            if (sameWord(nickname, lowered)) {
                return account;
            }
        }
    }
    return nullptr;
}

std::optional<Account> find(std::string_view token, const std::vector<Account>& accounts,
                            std::optional<std::string_view> platform) {
    if (const Account* found = locate(token, accounts, platform)) {
        return *found;
    }
    return std::nullopt;
}

} // namespace lirm::AccountLookup
