#pragma once
// Backups for the Settings page: the user's setup written to a file without any
// secret, and such a file merged into the current data without replacing anything
// that exists.
//
// exportBackup writes the platforms, the accounts, the global binding, every
// application-side folder binding and the variable sets (LirmBackup) as pretty JSON,
// mode 0600 also over an existing file, then the entry "backup.export" with the file
// (with ~) as detail. Credential records and vault values are never written. An
// encoder or SecureFSError is thrown, and then there is no entry.
//
// importBackup adds what the file has and this installation lacks: platforms not
// known under any of their words, accounts (fresh id, a new empty login folder,
// unverified; they must log in again) whose name is free on their platform,
// the file's global binding when the current one is empty, bindings of folders
// that exist here and have none, and variable sets whose name is free (one whose id
// is taken gets a new id). A file is untrusted input, so whatever would become a
// path, a file name or a command name must pass the rules its kind keeps: a platform
// id that is not its own slug, an account or set name that breaks the name rule, a
// folder that is no absolute path are skipped; an alias that is no valid command
// name or that would hide a command of the user's (AccountAliases::hidesCommand), a
// default flag on a platform that has a default account already, and variables that
// make programs load or run code (ProtectedVariables::loadsCode) are dropped. Each of
// these adds a line to the report; what is merely there already is skipped silently.
// Variables that only reroute connections (a proxy, a package index) were the user's
// own bindings where the file was made, and stay. Then the
// aliases, the shims and the git identities follow the new accounts, and the entry
// "backup.import" is written.
//
// The report: "Added <n> accounts, <n> folders, <n> var sets, <n> tools. New
// accounts need Log in again; secret values must be added again.", then one line
// per entry skipped or trimmed. A file that cannot be read or decoded changes
// nothing (SecureFSError, JSONError); a store, binding or folder error ends the
// import where it happened, with what was stored so far kept, no reload and no entry.
//
// Main thread only. importBackup merges without suspending; it suspends only to learn
// the user's login-shell PATH before (ServiceError::cancelled, with nothing changed,
// when the hub goes meanwhile) and for the aliases afterwards, and ends early without
// an entry when the hub goes then.
#include <QCoro/QCoroTask>
#include <filesystem>
#include <string>

namespace lirm {

class AppServices;

namespace Backup {

void exportBackup(AppServices& hub, const std::filesystem::path& file);

// The report shown to the user.
QCoro::Task<std::string> importBackup(AppServices& hub, std::filesystem::path file);

} // namespace Backup

} // namespace lirm
