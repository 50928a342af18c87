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
