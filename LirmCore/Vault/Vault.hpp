#pragma once
// The one place secret values live: credential tokens under "cred:<credential id>"
// and secret variables under "var:<set id>:<key>". Keys are opaque to a vault.
// - read: the value, or std::nullopt when the key holds nothing.
// - write: creates or replaces the value of the key.
// - readMany: the values of several keys, one per key in their order (std::nullopt
//   where a key holds nothing); it fails as soon as one key cannot be read.
// - remove: forgets the key; removing a key that holds nothing is no failure.
// - confirmKept: confirms, as of the moment it is called, what the vault keeps in
//   memory (for the keyring, on its change signals' word where they can be
//   trusted, else with one round trip); it may block but never throws. Its
//   ticket lets a later readKept answer from memory without blocking. None when
//   nothing is kept or the confirmation failed; the failure is for read to report.
// - readKept: the values of the keys from memory alone, never blocking and never
//   throwing; std::nullopt unless every key can be answered so (with a ticket whose
//   confirmation still holds, where the vault needs one), the caller then reads.
//   A vault that keeps nothing answers std::nullopt.
// - confirmKeptAtOnce: confirmKept's answer when the vault can give it without
//   blocking (a ticket, or none when nothing is kept); std::nullopt when only
//   confirmKept can tell. Never blocks, never throws.
// - keepsAny: false only when confirmKept would answer none at once, so that a
//   caller can spare itself the thread it would run it on; never blocks.
// Every other operation may block and may throw VaultError; implementations are
// safe to call from any thread.
#include "LirmCore/Vault/VaultError.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// What confirmKept hands out; only the vault that made it reads it.
class VaultConfirmation {
public:
    virtual ~VaultConfirmation() = default;
};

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
    virtual bool keepsAny() const { return true; }
    virtual std::optional<std::shared_ptr<const VaultConfirmation>> confirmKeptAtOnce() const {
        return std::nullopt;
    }
    virtual std::shared_ptr<const VaultConfirmation> confirmKept() const { return nullptr; }
    virtual std::optional<std::vector<std::optional<std::string>>>
    readKept(const std::vector<std::string>& /*keys*/, const VaultConfirmation* /*confirmation*/) const {
        return std::nullopt;
    }
    virtual void write(std::string_view key, std::string_view value) = 0;
    virtual void remove(std::string_view key) = 0;

protected:
    Vault() = default;
    Vault(const Vault&) = default;
    Vault& operator=(const Vault&) = default;
};

} // namespace lirm
