#pragma once
// A new account of one platform made from a pasted API key, in one run: its own
// login folder, the account record ("token", or the typed name, made unique), the
// key as its credential, the platform's login check, a rename after the identity
// the check found (only when no name was typed), the aliases and the shim sync.
//
// The key is trimmed of white space and line breaks and refused before anything is
// made. Any failure after that undoes what the run made (the account with its
// credentials and its folder) and then throws, so a retry never leaves a second,
// half-made account behind. A run told to abort (the sheet's Cancel while the check
// runs) undoes its work once the check has ended and answers none. A check that
// finds the key logged out is no failure: the account stays with the status the
// check stored.
//
// Errors: ServiceError::invalid("The token is empty."), ServiceError::notFound
// ("platform <id>"), and the folder's, store's, vault's, check's or rename's error
// unchanged.
//
// Main thread only; suspends in the check and the alias choice. It does not depend
// on the sheet that started it.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QCoro/QCoroTask>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class AppServices;

namespace PasteTokenOperation {

// What the sheet holds at the press.
struct Request {
    std::string platform;
    // As typed; spaces and tabs around it are dropped.
    std::string name;
    // "full" or "read-only".
    std::string kind;
    // As pasted.
    std::string token;
};

// Set by the sheet to stop a running save; read by the run after the check.
using AbortFlag = std::shared_ptr<bool>;

// The key trimmed of white space and line breaks; ServiceError::invalid("The token
// is empty.") when nothing is left.
std::string validatedToken(std::string_view token);

// The role the key is stored under: the manifest's first secret role, else "token".
std::string keyRole(const PlatformManifest& manifest);
// The variable the CLI reads the key from: the manifest's env entry for that role, else "token".
std::string keyVariable(const PlatformManifest& manifest);

// The account as the model holds it at the end, or none when aborted.
QCoro::Task<std::optional<Account>> addAccount(AppServices& hub, Request request, AbortFlag abort);

} // namespace PasteTokenOperation

} // namespace lirm
