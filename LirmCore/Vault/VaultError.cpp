/*
 * Builds the error text from the message, or from the status when the message is empty: status 5
 * alone gives "Keyring error: status 5".
 */
#include "LirmCore/Vault/VaultError.hpp"

namespace lirm {

VaultError::VaultError(Kind kind, std::int32_t status, const std::string& description)
    : Error(description), kind_(kind), status_(status) {}

VaultError VaultError::keychain(std::int32_t status, std::string_view message) {
    std::string description = "Keyring error: ";
    if (message.empty()) {
        description += "status " + std::to_string(status);
    } else {
        description += message;
    }
    return VaultError(Kind::keychain, status, description);
}

} // namespace lirm
