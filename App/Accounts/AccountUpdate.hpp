#pragma once
// Changing and removing an existing account, for the account sheets and rows, the
// git identity sheet, key generation, token accounts and the agents' tools.
//
// updateAccount applies the caller's change to a copy of the account and then
// keeps the rules every account keeps, in this order: the name trimmed of spaces
// and tabs and valid; unique within the platform ignoring letter case (checked only
// when that changed); an alias (whenever one is present) trimmed, removed when
// empty, else a valid shim name, used by no other account ignoring letter case and
// no platform's binary exactly, and, when it changed, hiding no command of the
// user's (AccountAliases::hidesCommand on AccountAliases::knownUserPATH: a caller
// that can wait awaits AccountAliases::learnUserPATH first); a changed login folder validated
// (AccountFolders::validatedConfigDir); a new default clearing the platform's other
// defaults. Then it saves, follows a rename into the bindings, reloads, resyncs the
// shims and the git identities (whose error only goes to the banner) and writes
// "account.update" naming the saved ref. A broken rule is ServiceError::invalid with
// its sentence (AccountNaming) and nothing is stored; a missing account is
// ServiceError::notFound("account"); an error of `change` or of the store is passed
// on (defaults cleared before a failed save stay cleared).
//
// removeAccount deletes the account's tokens (vault items first, errors ignored),
// its row, its own login folder with the "-readonly" copy (only below
// <support>/accounts), and every terminal session's pick that resolves to it as the
// terminal layer resolves picks (by name, alias, identity or nickname, in reference
// form too, with or without a ":kind"), or that holds its id. The global
// binding, the folder bindings, `.lirm.toml` files and variable sets that still name
// it stay: the returned usage lines, taken before anything was deleted, say where
// (AccountUsage::usage), and "account.remove" carries them as "was used by: …". A
// store error stops it part-way with the earlier deletions kept and no entry.
//
// Main thread only; neither suspends.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"

#include <functional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

namespace AccountUpdate {

using Change = std::function<void(Account&)>;

// The account as saved.
Account updateAccount(AppServices& hub, const std::string& id, Caller caller, const Change& change,
                      const RequestContext& context = {});

// Where the account was still used, before the removal (empty when nowhere).
std::vector<std::string> removeAccount(AppServices& hub, const std::string& id, Caller caller,
                                       const RequestContext& context = {});

} // namespace AccountUpdate

} // namespace lirm
