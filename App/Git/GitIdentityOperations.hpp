#pragma once
// The git identities of bound folders: one include file per bound GitHub account under
// <support>/git/ and the managed block of conditional includes at the end of the user's
// ~/.gitconfig (a symbolic link there is followed and stays), both rebuilt from the
// current accounts and folder bindings, so the operation may run as often as its
// callers like.
//
// Nothing is written unless every text can be written safely: a value with a control
// character, an account id that is no plain file name, and a ~/.gitconfig that cannot
// be read, is not UTF-8 or holds a managed block without its end line each fail the
// operation before its first write, and the user's file is then left byte for byte.
//
// Errors: ServiceError::invalid (texts below), GitConfigError, SecureFSError or
// std::filesystem::filesystem_error from the file work; files written before a failed
// write stay.
//
// Main thread only; the file work is small and runs to its end without suspending.
#include "LirmCore/Models/Account.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

namespace GitIdentityOperations {

// A folder and the GitHub account its own binding names.
struct GitBinding {
    std::string folder;
    Account account;
};

// The credential helper command of an account, or none.
using CredentialHelperSource = std::function<std::optional<std::string>(const Account&)>;

// An account of a platform whose binaries hold "gh"; with its platform missing from the
// model, an account of the platform id "github".
bool isGitHub(const AppServices& hub, const Account& account);

// Per known folder, in the model's order, the first entry of the folder's own binding
// (parents are not consulted) whose account exists and is a GitHub account; sorted by
// the folder path's length in characters, shortest first and stable, so that a folder
// nested in another comes after it and its identity wins in git.
std::vector<GitBinding> gitBindings(const AppServices& hub);

// Writes <support>/git/<account id>.gitconfig (0600, atomically, only when its text
// changed) for each bound account with a non-empty identity, removes the other
// *.gitconfig files there, and puts the block of includes at the end of ~/.gitconfig
// (atomically, keeping its mode; a non-empty file is first copied once to
// ~/.gitconfig.lirm-backup). A change of ~/.gitconfig writes the activity entry
// "git.identities" with detail "<n> folder(s) in <file with ~>"; no change writes
// nothing. Identities carry the credential helper the source gives, none without one.
// An account error reads "Git identity of <platform/name>: <why>"; a folder error
// "Git identity of <folder with ~>: <why>"; a file error names the file.
void writeGitIdentities(AppServices& hub, const CredentialHelperSource& credentialHelper);
void writeGitIdentities(AppServices& hub);
// writeGitIdentities for the operations whose own change already succeeded: its error
// becomes the model's banner instead of failing them. Never throws.
void writeGitIdentitiesShowingErrors(AppServices& hub);

} // namespace GitIdentityOperations

} // namespace lirm
