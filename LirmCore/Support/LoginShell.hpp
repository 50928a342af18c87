#pragma once
// The user's own command environment, for an application that was not started from a terminal:
// the PATH the user's own interactive login shell ends up with (learned once and cached),
// program lookup on that PATH that never answers the application's own shims, and the base
// environment every child process starts from.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lirm::LoginShell {

inline constexpr std::string_view fallbackPATH =
    "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

// The current user's passwd shell, checked with shellOr. The probe runs this shell, not a fixed
// one: a bash or fish user's start files are where their PATH is set.
std::string userShell();
// The shell itself when it is an absolute path to an executable file, else /bin/sh.
std::string shellOr(std::string_view passwdShell);

// The login shell's PATH, followed by ~/.local/bin, ~/.npm-global/bin, ~/.bun/bin, ~/.fly/bin
// (where vendors' own installers put their CLIs), npm's global bin folder and the fallback
// entries, each only when not already listed. The first call (and
// every call with refresh) runs userShell() as an interactive login shell ("-l", "-i", "-c")
// with a command every POSIX shell and fish understand, up to 30 seconds, and caches the answer;
// later calls answer the cache. A probe that fails or prints nothing usable starts from
// fallbackPATH instead; never throws. Blocks for the probe: call it off the main thread. Safe
// from any thread; two first calls at once may both probe, and the later answer is kept.
std::string userPATH(bool refresh = false);
// The same probe through the given shell (an absolute path). The cache answers only when that
// shell gave it; a probe replaces it either way, so userPATH() answers it afterwards too.
std::string userPATH(const std::string& shell, bool refresh);
// A lone text would otherwise turn silently into refresh.
std::string userPATH(const char*) = delete;
// The latest probe's answer, whichever shell gave it, without probing: none before the
// first probe. Never blocks.
std::optional<std::string> cachedUserPATH();

// A program name with a "/" is answered unchanged when it is an executable file. A bare name is
// looked up in the folders of path (userPATH() when absent), skipping the shim folder and
// relative entries; the answer is the first executable file found, as an absolute path.
std::optional<std::string> which(const std::string& program,
                                 const std::optional<std::string>& path = std::nullopt);

// The application's environment with PATH set to userPATH(), and TERM ("xterm-256color") and
// LANG ("en_US.UTF-8") added when absent.
std::map<std::string, std::string> baseEnvironment();

} // namespace lirm::LoginShell
