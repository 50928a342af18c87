/*
 * Serves values from one mutex-guarded map, handing out copies so that no caller holds a reference
 * into it once the lock is released. Lookups take the string_view as it is, because the map's
 * std::less<> comparator is transparent; only a write builds a key string.
 */
#include "LirmCore/Vault/MemoryVault.hpp"

namespace lirm {

MemoryVault::MemoryVault(std::map<std::string, std::string> values) : values_(values.begin(), values.end()) {}

std::optional<std::string> MemoryVault::read(std::string_view key) const {
    std::lock_guard guard(lock_);
    const auto found = values_.find(key);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::vector<std::optional<std::string>>>
MemoryVault::readKept(const std::vector<std::string>& keys, const VaultConfirmation* /*confirmation*/) const {
    std::vector<std::optional<std::string>> values;
    values.reserve(keys.size());
    // Taken once for the whole list, so the answers form one snapshot. An absent key yields an
    // empty entry, not an overall std::nullopt.
    std::lock_guard guard(lock_);
    for (const std::string& key : keys) {
        const auto found = values_.find(key);
        values.push_back(found == values_.end() ? std::nullopt : std::optional<std::string>(found->second));
    }
    return values;
}

void MemoryVault::write(std::string_view key, std::string_view value) {
    std::lock_guard guard(lock_);
    values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryVault::remove(std::string_view key) {
    std::lock_guard guard(lock_);
    const auto found = values_.find(key);
    if (found != values_.end()) {
        values_.erase(found);
    }
}

} // namespace lirm
