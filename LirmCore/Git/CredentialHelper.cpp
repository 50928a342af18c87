#include "LirmCore/Git/CredentialHelper.hpp"

#include "LirmCore/Support/Shell.hpp"

namespace lirm::CredentialHelper {

std::string ghLogin(std::string_view configDir, std::string_view gh) {
    return "!GH_CONFIG_DIR=" + Shell::quote(configDir) + " " + Shell::quote(gh) + " auth git-credential";
}

std::string keyringToken(std::string_view secretTool, std::string_view service, std::string_view key) {
    // The token is never part of the text: it stays in the keyring until git asks.
    return "!f() { test \"$1\" = get || exit 0; echo username=x-access-token; printf 'password='; " +
           Shell::quote(secretTool) + " lookup service " + Shell::quote(service) + " account " +
           Shell::quote(key) + "; }; f";
}

} // namespace lirm::CredentialHelper
