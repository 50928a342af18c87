#include "LirmCore/Models/AccountLookup.hpp"

#include "LirmCore/Models/AccountRef.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <functional>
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

// The passes of a lookup. `slice`, when given, holds exactly the accounts of the
// filter's platform in list order, so the pool need not be gathered.
const Account* search(std::string_view token, const std::vector<Account>& accounts,
                      std::optional<std::string_view> platform,
                      const std::function<const std::vector<const Account*>*(std::string_view)>& sliceOf) {
    // Every lookup of a resolution and of a plan passes through here, nearly always with
    // a plain ASCII word: that is trimmed in place, and only a token holding "/" can be
    // a reference worth parsing.
    std::string trimmedCopy;
    std::string_view trimmed;
    if (isASCII(token)) {
        trimmed = token;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
            trimmed.remove_prefix(1);
        }
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
            trimmed.remove_suffix(1);
        }
    } else {
        trimmedCopy = Unicode::trimmedBlanks(token);
        trimmed = trimmedCopy;
    }
    if (trimmed.empty()) {
        return nullptr;
    }

    std::optional<std::string_view> filter;
    std::string_view name;
    const std::optional<AccountRef> ref =
        trimmed.find('/') != std::string_view::npos ? AccountRef::parse(trimmed) : std::nullopt;
    if (ref) {
        filter = ref->platform;
        name = ref->account;
    } else {
        filter = platform;
        name = trimmed;
    }

    const std::string lowered = Unicode::lowercased(name);
    std::vector<const Account*> gathered;
    const std::vector<const Account*>* pool = filter && sliceOf ? sliceOf(*filter) : nullptr;
    if (pool) {
        for (const Account* account : *pool) {
            if (sameWord(account->name, lowered)) {
                return account;
            }
        }
    } else if (filter && sliceOf) {
        static const std::vector<const Account*> none;
        pool = &none;
    } else {
        // The first pass (name) runs while the pool is gathered: in list order, the
        // first name that matches is the one the pass would find.
        for (const Account& account : accounts) {
            if (!filter || account.platform == *filter) {
                if (sameWord(account.name, lowered)) {
                    return &account;
                }
                gathered.push_back(&account);
            }
        }
        pool = &gathered;
    }
    for (const Account* account : *pool) {
        if (matches(account->alias, lowered)) {
            return account;
        }
    }

    // An alias may itself hold a "/", which makes the token parse as a reference
    // whose word is only the part after the slash; so the whole token is tried as an
    // alias too, over every account. Only the first such alias counts. For a token
    // that is no reference this is the alias pass again, which found nothing.
    if (ref) {
        const std::string loweredToken = Unicode::lowercased(trimmed);
        for (const Account& account : accounts) {
            if (matches(account.alias, loweredToken)) {
                if (!filter || account.platform == *filter) {
                    return &account;
                }
                break;
            }
        }
    }

    for (const Account* account : *pool) {
        if (matches(account->identity, lowered)) {
            return account;
        }
    }
    for (const Account* account : *pool) {
        for (const std::string& nickname : account->nicknames) {
            if (sameWord(nickname, lowered)) {
                return account;
            }
        }
    }
    return nullptr;
}

} // namespace

const Account* locate(std::string_view token, const std::vector<Account>& accounts,
                      std::optional<std::string_view> platform) {
    return search(token, accounts, platform, nullptr);
}

std::optional<Account> find(std::string_view token, const std::vector<Account>& accounts,
                            std::optional<std::string_view> platform) {
    if (const Account* found = locate(token, accounts, platform)) {
        return *found;
    }
    return std::nullopt;
}

} // namespace lirm::AccountLookup

namespace lirm {

AccountIndex::AccountIndex(const std::vector<Account>& accounts) : accounts_(&accounts) {
    // Accounts of one platform usually stand together: the previous group is tried
    // before the map is searched.
    std::vector<const Account*>* last = nullptr;
    const std::string* lastPlatform = nullptr;
    for (const Account& account : accounts) {
        if (!last || *lastPlatform != account.platform) {
            last = &byPlatform_[account.platform];
            lastPlatform = &account.platform;
        }
        last->push_back(&account);
    }
}

const Account* AccountIndex::locate(std::string_view token, std::optional<std::string_view> platform) const {
    if (!accounts_) {
        return nullptr;
    }
    return AccountLookup::search(token, *accounts_, platform,
                                 [this](std::string_view filter) -> const std::vector<const Account*>* {
                                     const auto it = byPlatform_.find(filter);
                                     return it == byPlatform_.end() ? nullptr : &it->second;
                                 });
}

} // namespace lirm
