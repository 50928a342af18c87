#pragma once
// The command lines git runs as the credential helper of an account, for HTTPS to
// GitHub. Both begin with "!", so git runs them through /bin/sh with the action as
// their first argument; every path and key in them is shell-quoted, so each stays one
// word whatever it holds. Pure; safe on any thread.
#include <string>
#include <string_view>

namespace lirm::CredentialHelper {

// Where the desktop's keyring tool is installed.
inline constexpr std::string_view secretTool = "/usr/bin/secret-tool";

// The account's own gh login: "!GH_CONFIG_DIR=<folder> <gh> auth git-credential".
std::string ghLogin(std::string_view configDir, std::string_view gh);

// A token of the keyring: answers only "get", with the user "x-access-token" and the
// password that `<secretTool> lookup service <service> account <key>` prints.
std::string keyringToken(std::string_view secretTool, std::string_view service, std::string_view key);

} // namespace lirm::CredentialHelper
