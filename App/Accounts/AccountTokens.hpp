#pragma once
// Stored tokens of an account: a Credential record in the store (kind, role, a
// fingerprint of the value) with its value in the vault under "cred:<id>". The value
// itself never reaches the store, the model, an entry, a log line or an error text.
//
// saveToken stores or replaces the token of one kind and role (one record per kind
// and role: a second save keeps the record's id, note and dates and takes the new
// fingerprint); deleteCredential removes one; addTokenAccount makes a whole account
// from a pasted token: its own login folder, the record, the token, a verification,
// a name from the identity the verification found (only when no name was given),
// and an alias.
//
// Errors: ServiceError::notFound("account"), ServiceError::invalid("The token is
// empty."), notFound "platform <id>", or the vault's, store's or verification's
// error unchanged. What was done before a failure stays done.
//
// Main thread only. addTokenAccount suspends in the verification and the alias
// choice; the other two run to their end.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Credential.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <utility>

namespace lirm {

class AppServices;

namespace AccountTokens {

// The value trimmed of white space and line breaks is what is stored and
// fingerprinted. kind and role are stored as given. Entry "credential.save" with
// the account's ref and "<ref>:<kind>".
Credential saveToken(AppServices& hub, const std::string& accountId, const std::string& kind,
                     const std::string& role, const std::string& value, Caller caller,
                     const RequestContext& context = {});

// An unknown id does nothing. Entry "credential.remove" with the account's ref ("?"
// when the account is gone) and "<ref>:<kind>".
void deleteCredential(AppServices& hub, const std::string& id, Caller caller,
                      const RequestContext& context = {});

// The record a pasted token's new account starts as: its name (made unique within the
// platform; "token" when blank), its login folder, on, not the default, unverified,
// asking never and open to agents. Stores nothing.
Account tokenAccountRecord(const AppServices& hub, const PlatformManifest& manifest, const std::string& accountId,
                           const std::string& name, const std::string& configDir);

// The new account as the model holds it at the end. The name is `name` when given,
// else "token", made unique within the platform; the role is `role` when given,
// else the manifest's first secret role, else "token". No entry of its own: the
// token's save, the verification and a rename write theirs.
QCoro::Task<Account> addTokenAccount(AppServices& hub, std::string platform, std::optional<std::string> name,
                                     std::string kind, std::optional<std::string> role, std::string token,
                                     Caller caller, RequestContext context);
inline QCoro::Task<Account> addTokenAccount(AppServices& hub, std::string platform,
                                            std::optional<std::string> name, std::string kind,
                                            std::optional<std::string> role, std::string token,
                                            Caller caller) {
    // Not a coroutine: g++ 12 destroys a coroutine's defaulted class-type argument
    // twice, so the default is made here and moved in.
    RequestContext context;
    return addTokenAccount(hub, std::move(platform), std::move(name), std::move(kind), std::move(role),
                           std::move(token), caller, std::move(context));
}

} // namespace AccountTokens

} // namespace lirm
