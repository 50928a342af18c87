#pragma once
// The git identities of bound folders: one include file per bound GitHub account under
// <support>/git/ and the managed block of conditional includes at the end of the user's
// ~/.gitconfig (a symbolic link there is followed and stays), both rebuilt from the
// current accounts and folder bindings, so the operation may run as often as its
// callers like.
//
// A ~/.gitconfig that cannot be read, is not UTF-8 or holds a managed block without its
// end line fails the operation before its first write, and the user's file is then left
// byte for byte. An account whose identity cannot be written (a value or name with a
// control character, an id that is no plain file name), or a folder whose path git could
// not read back, loses only its own identity: the others are written, then the operation
// fails with the reasons of what was left out.
//
// Errors: ServiceError::invalid (texts below), GitConfigError, SecureFSError or
// std::filesystem::filesystem_error from the file work; files written before a failed
// write stay.
//
// Main thread only; the file work is small and runs to its end without suspending.
//
// The other operations give an account what its identity needs: the GitHub profile for
// name and e-mail, a generated SSH key and its test against GitHub, the public key to
// paste on GitHub, and the credential helper. The three programs they run (gh,
// ssh-keygen, ssh) run off the main thread; the operations wait for them as tasks.
#include "LirmCore/Git/GitHubProfile.hpp"
#include "LirmCore/Git/SSHKeyTest.hpp"
#include "LirmCore/Models/Account.hpp"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

inline constexpr std::string_view sshKeygenProgram = "/usr/bin/ssh-keygen";
inline constexpr std::string_view sshProgram = "/usr/bin/ssh";

// Runs `gh api user` (30 s, standard error discarded) inside the account's isolation,
// with the login shell's base environment, the isolation's variables and option, and the
// account's tokens under the manifest's variables. gh is the first path the binary
// detector found for one of the manifest's binaries, else "gh" on the login shell's
// PATH. Reads nothing and writes nothing else.
// Errors: ServiceError::notFound("platform"); ServiceError::invalid "gh is not
// installed."; IsolationError when the account's folder cannot isolate it (gh would
// answer for the user's own login); the vault's error; ServiceError::invalid "Could not
// read the GitHub user. Log in first (Check login). " and the last 200 characters of the
// output, tokens masked.
QCoro::Task<GitHubProfile> gitHubProfile(AppServices& hub, Account account);

// Makes an ed25519 key pair without passphrase at the first free name of
// ~/.ssh/lirm_<platform>_<account> (~/.ssh made 0700), commented with the "git_email"
// field, else the identity, else the account's reference; stores its absolute path in
// the "ssh_key" field (AccountUpdate::updateAccount, caller user) and rewrites the
// identities (an error there only reaches the banner). Answers the path.
// Errors: the file system's error for ~/.ssh; ServiceError::invalid "ssh-keygen failed:
// <output>"; the account update's error (the key files stay).
QCoro::Task<std::string> generateSSHKey(AppServices& hub, Account account,
                                        std::string sshKeygen = std::string(sshKeygenProgram));

// The account's gh login ("hosts.yml" in its absolute configuration folder, and gh found
// by the binary detector), else the keyring item of its first "full" credential, else of
// its first credential; none without either. Never probes the PATH: it runs on the main
// thread while the identities are written.
std::optional<std::string> credentialHelper(const AppServices& hub, const Account& account);

// The trimmed text of "<ssh_key>.pub" ("~" expanded); none without the field or a
// readable UTF-8 file.
std::optional<std::string> publicKey(const Account& account);

// Connects to git@github.com with the "ssh_key" field's key alone (20 s, no prompt) and
// reads the greeting (SSHKeyTest); "No SSH key set." without the field. Never throws.
QCoro::Task<SSHTestResult> testSSH(Account account, std::string ssh = std::string(sshProgram));

// Writes <support>/git/<account id>.gitconfig (0600, atomically, only when its text
// changed) for each bound account with a non-empty identity, removes the other
// *.gitconfig files there, and puts the block of includes at the end of ~/.gitconfig
// (atomically, keeping its mode; a non-empty file is first copied once to
// ~/.gitconfig.lirm-backup). A change of ~/.gitconfig writes the activity entry
// "git.identities" with detail "<n> folder(s) in <file with ~>"; no change writes
// nothing. Identities carry the credential helper the source gives, none without one;
// the one-argument form gives them credentialHelper's.
// An account error reads "Git identity of <platform/name>: <why>"; a folder error
// "Git identity of <folder with ~>: <why>"; a file error names the file.
void writeGitIdentities(AppServices& hub, const CredentialHelperSource& credentialHelper);
void writeGitIdentities(AppServices& hub);
// writeGitIdentities for the operations whose own change already succeeded: its error
// becomes the model's banner instead of failing them. Never throws.
void writeGitIdentitiesShowingErrors(AppServices& hub);

} // namespace GitIdentityOperations

} // namespace lirm
