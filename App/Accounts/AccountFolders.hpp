#pragma once
// An account's own login folder and the check of a login folder the user chose.
// The login flow, account updates, token accounts and backup import all go through
// here; these signatures are what they call.
//
// An account's own folder is <support>/accounts/<platform>/<account id>, mode 0700,
// with the platform's isolation subfolders inside (config, data and state for xdg),
// each 0700. Its read-only copy, made by the injector, is the sibling folder named
// like it with "-readonly" appended.
//
// Main thread only; nothing here suspends.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <filesystem>
#include <string>

namespace lirm {

class AppServices;

namespace AccountFolders {

// Creates the platform's folder below <support>/accounts, the account's folder in it
// and its isolation subfolders (an existing one gets 0700 again) and answers the
// account's folder. A platform name or account id that would lead outside the
// platform's folder (empty, ".", "..") throws lirm::Error before anything is made;
// a folder that cannot be made throws the file system's error, with the folders made
// so far left in place.
std::filesystem::path makeAccountFolder(const PlatformManifest& platform, const std::string& accountId);

// The login folder to store for the account: `path` trimmed of white space and line
// breaks, made absolute below the home folder ("~" expanded) and standardized. The
// account's own folder is made first when the model knows its platform, so choosing
// it again always works. ServiceError::invalid with "The login folder cannot be
// empty.", "<~path> is not a folder." or "<ref> already uses <~path>." (the account
// that has it); the creation's error unchanged.
std::string validatedConfigDir(const AppServices& hub, const std::string& path, const Account& account);

// Removes a removed account's login folder with everything in it, and then its
// "-readonly" sibling, but only a folder at least two levels below
// <support>/accounts (an account's folder, never the accounts folder or a
// platform's folder that holds other accounts' logins). A folder anywhere else was
// the user's own choice and stays. Errors are ignored. True when the folder was in
// the application's keeping (whether or not the removal worked).
bool removeLoginFolder(const std::string& configDir);

} // namespace AccountFolders

} // namespace lirm
