#pragma once
// Where the application keeps things. Nothing is cached: every call reads the
// process environment (HOME, XDG_*, LIRM_HOME) and the working folder afresh, so
// a change of LIRM_HOME takes effect at the next call.
//
// Every location is absolute and in standard form (no "." or ".." components,
// no repeated or trailing separator). With LIRM_HOME set and non-empty the
// application runs isolated: the support folder is that value ("~" expanded, a
// relative value taken against the working folder) and the shim folder, the zsh
// and bash start files, the log folder and the defaults file move inside it.
#include "LirmCore/Support/Error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace lirm::LirmPaths {

// $HOME when it is an absolute path, else the passwd entry of the current user.
std::filesystem::path home();

// True when LIRM_HOME is set to a non-empty value.
bool isolated();

// Isolated: LIRM_HOME made absolute. Otherwise $XDG_DATA_HOME/Lirm
// (default ~/.local/share/Lirm). Throws lirm::Error only when LIRM_HOME is
// relative and the working folder cannot be read.
std::filesystem::path support();

std::filesystem::path socket();       // support/lirm.sock
std::filesystem::path tokenFile();    // support/ipc-token
std::filesystem::path database();     // support/lirm.sqlite
std::filesystem::path accountsRoot(); // support/accounts

// support/accounts/<platform>/<accountId>. A separator inside either text
// yields nested folders. Throws lirm::Error when either text is empty or has an
// empty, "." or ".." component, so the result always lies inside the platform's
// folder below accountsRoot().
std::filesystem::path accountDirectory(std::string_view platform, std::string_view accountId);

std::filesystem::path agentRoot();      // support/agent
std::filesystem::path agentWorkspace(); // support/agent/workspace

std::filesystem::path shimDirectory(); // isolated: support/bin; otherwise ~/.lirm/bin
std::filesystem::path zshrc();         // isolated: support/zshrc; otherwise ~/.zshrc
std::filesystem::path zshenv();        // isolated: support/zshenv; otherwise ~/.zshenv
std::filesystem::path bashrc();
// The helper beside the running program: <prefix>/libexec/lirm/lirm for a program in
// <prefix>/bin (or in <build>/tests, beside a build tree's bin).
std::filesystem::path bundledHelper();        // isolated: support/bashrc; otherwise ~/.bashrc

// The application log's folder: isolated: support/Logs; otherwise
// $XDG_STATE_HOME/Lirm (default ~/.local/state/Lirm).
std::filesystem::path logDirectory();

// The user-defaults file: isolated: support/defaults.json; otherwise
// $XDG_CONFIG_HOME/Lirm/defaults.json (default ~/.config/Lirm/defaults.json).
std::filesystem::path defaultsFile();

// The shim folder as written into shell start files: the literal
// "$HOME/.lirm/bin" (the shell expands it), or when isolated the absolute path.
std::string shimDirectoryForPATH();

// "LIRM_BYPASS": set to "1" in the environment of the application's login terminals.
std::string_view bypassEnv();

std::string_view bundleIdentifier(); // "dev.lirm.Lirm"
std::string_view keychainService();  // "dev.lirm.Lirm.secrets"

// The path for display: the home folder itself as "~", a path below it as
// "~/rest"; anything else unchanged (exact text comparison).
std::string tilde(std::string_view path);

// The path made absolute against base and put in standard form. A leading "~"
// (alone or before "/") in the path or in the base is expanded to the home
// folder; a relative base is itself taken against the working folder (throws
// lirm::Error when that folder is needed and cannot be read).
std::string absolute(std::string_view path, std::string_view base);

} // namespace lirm::LirmPaths
