#pragma once
// A vault kept in memory, for tests and wherever no keyring is wanted. Every
// operation holds the one mutex for its whole duration, so calls from several
// threads are safe. No operation fails. readKept answers from the map like
// read, with or without a ticket: nothing here can change behind its back.
#include "LirmCore/Vault/Vault.hpp"

#include <map>
#include <mutex>
#include <string>

namespace lirm {

class MemoryVault final : public Vault {
public:
    explicit MemoryVault(std::map<std::string, std::string> values = {});

    std::optional<std::string> read(std::string_view key) const override;
    std::optional<std::vector<std::optional<std::string>>>
    readKept(const std::vector<std::string>& keys, const VaultConfirmation* confirmation) const override;
    void write(std::string_view key, std::string_view value) override;
    void remove(std::string_view key) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string, std::less<>> values_;
};

} // namespace lirm
