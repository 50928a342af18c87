#pragma once
// Account names: the rule every name keeps, a name made unique within a platform,
// and a rename followed into the global binding and the remembered folders'
// bindings. The login flow, relogin, account updates and token accounts call
// these; the signatures are final.
//
// Main thread only; nothing here suspends.
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class AppServices;

namespace AccountNames {

// 1 to 48 characters, no "/", ":" or " " (AccountNaming::isValidAccountName).
bool isValidAccountName(std::string_view name);

// The base as a slug ("account" when nothing of it is left), unique ignoring letter
// case among the names of the platform's accounts, the account with the id
// `excluding` left out: the slug itself when it is free, else the slug with "-2",
// "-3", … appended (IdentityParser::suggestName).
std::string uniqueAccountName(const AppServices& hub, std::string_view base, std::string_view platform,
                              const std::optional<std::string>& excluding = std::nullopt);

// Every binding entry of the platform whose account word is `from` (ignoring letter
// case) now names `to`, keeping a ":kind" after it: the global binding and the own
// binding of every remembered folder. A folder bound only through its `.lirm.toml`
// gets an application-side binding with the new name; the file is never edited.
// A binding that cannot be saved keeps the old name; never throws. The model is not
// reloaded here: the caller does that.
void renameInBindings(AppServices& hub, const std::string& platform, std::string_view from,
                      std::string_view to);

} // namespace AccountNames

} // namespace lirm
