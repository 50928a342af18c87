#pragma once
// The one place secret values live: credential tokens under "cred:<credential id>"
// and secret variables under "var:<set id>:<key>". Keys are opaque to a vault.
// - read: the value, or std::nullopt when the key holds nothing.
// - write: creates or replaces the value of the key.
// - readMany: the values of several keys, one per key in their order (std::nullopt
//   where a key holds nothing); it fails as soon as one key cannot be read.
// - remove: forgets the key; removing a key that holds nothing is no failure.
// Every operation may block and may throw VaultError; implementations are safe
// to call from any thread.
#include "LirmCore/Vault/VaultError.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class Vault {
public:
    virtual ~Vault() = default;

    virtual std::optional<std::string> read(std::string_view key) const = 0;
    virtual std::vector<std::optional<std::string>> readMany(const std::vector<std::string>& keys) const {
        std::vector<std::optional<std::string>> values;
        values.reserve(keys.size());
        for (const std::string& key : keys) {
            values.push_back(read(key));
        }
        return values;
    }
    virtual void write(std::string_view key, std::string_view value) = 0;
    virtual void remove(std::string_view key) = 0;

protected:
    Vault() = default;
    Vault(const Vault&) = default;
    Vault& operator=(const Vault&) = default;
};

} // namespace lirm
