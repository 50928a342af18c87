#pragma once
// Runs a platform's check command for one account and says whether it is logged in.
//
// script() builds the one shell line that every command run for an account goes
// through (the check here, the login and relogin tabs elsewhere), so that all of them
// see the same isolation: the isolation's exports, then "cd <cwd>", then the command
// with the isolation's flag and folder appended, joined by "; ". Folders are quoted for
// the shell; the command is the manifest's own shell text and runs as written.
//
// check() runs that line for the manifest's check command through /bin/zsh -lc, with
// the login shell's base environment, the secrets and LIRM_ACTIVE=1 and LIRM_BYPASS=1
// (set last, so no secret of the same name replaces them). The output is cleaned of
// escape sequences and masked before anything reads it, so no secret value reaches the
// result. It blocks its thread for up to the time-out plus the runner's kill grace:
// never call it on the main thread. It never throws.
#include "LirmCore/Manifests/VerifyResult.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lirm::AccountVerifier {

// The text of a result for a manifest without a check command.
inline constexpr std::string_view noCheckOutput = "No check command set.";
// How much of the cleaned output a result keeps, in characters, from the end.
inline constexpr std::size_t outputTail = 4000;

// Pure. Throws IsolationError when the isolation's exports for configDir are not safe
// to run (a variable that is no plain name, a folder that is not absolute or climbs out
// with ".."): a line that ran without them would reach another login than the
// account's.
std::string script(const std::string& command, const PlatformManifest& manifest,
                   const std::optional<std::string>& configDir, const std::optional<std::string>& cwd);

// A manifest without a check command (absent, or only spaces and tabs) is loggedIn with
// exit code 0, the output noCheckOutput and no identity, and starts no process. A line
// that script() refuses is inconclusive with exit code 127 and the refusal as output.
VerifyResult check(const PlatformManifest& manifest, const std::optional<std::string>& configDir,
                   const std::map<std::string, std::string>& secretEnv, double timeout);

} // namespace lirm::AccountVerifier
