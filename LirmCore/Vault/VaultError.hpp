#pragma once
// The vault's only error: the keyring refused or could not be reached. what() is
// "Keyring error: <message>", or "Keyring error: status <status>" when there is no
// message. The text never carries a secret value.
#include "LirmCore/Support/Error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace lirm {

class VaultError : public Error {
public:
    enum class Kind { keychain };

    // status is the keyring's error code (a libsecret or GIO error code), or 0
    // when the vault itself refused the request before asking the keyring.
    static VaultError keychain(std::int32_t status, std::string_view message);

    Kind kind() const { return kind_; }
    std::int32_t status() const { return status_; }

private:
    VaultError(Kind kind, std::int32_t status, const std::string& description);

    Kind kind_;
    std::int32_t status_;
};

} // namespace lirm
