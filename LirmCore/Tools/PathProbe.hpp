#pragma once
// The PATH the user's terminal sees, learned from the user's own login shell (the passwd
// entry's shell, /bin/sh when that is empty or no executable), for an application started from
// the desktop, whose own PATH is not the user's. Program lookups then run on this PATH and
// never on the application's environment.
//
// One probe runs the shell as an interactive login shell with a command every POSIX shell and
// fish understand, up to 30 seconds; only its output counts. The answer is the probed PATH
// (fallbackPATH when the probe printed none), then ~/.local/bin, ~/.npm-global/bin, ~/.bun/bin
// and npm's global bin folder, then the fallback entries, each only once.
//
// path() blocks for the probe: call it off the main thread. It is safe from any thread; two
// first calls at once may both probe, and the later answer is kept.
#include "LirmCore/Support/Locked.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class PathProbe {
public:
    static constexpr double timeout = 30;

    // A probe through that shell (an absolute path); nothing runs yet.
    explicit PathProbe(std::string shell);
    PathProbe(const PathProbe&) = delete;
    PathProbe& operator=(const PathProbe&) = delete;

    const std::string& shell() const { return shell_; }

    // The cached PATH; the first call, and every call with refresh, probes. Never throws.
    std::string path(bool refresh = false);

    // The process-wide probe of the current user's shell.
    static PathProbe& user();
    // The current user's passwd shell, checked with shellOr.
    static std::string userShell();
    // The shell itself when it is an absolute path to an executable file, else /bin/sh.
    static std::string shellOr(std::string_view passwdShell);

    // The shell's arguments: "-l", "-i", "-c" and the probe command.
    static std::vector<std::string> arguments();
    // The PATH from a probe's output: the last line beginning with each marker counts.
    static std::string parse(std::string_view output, const std::filesystem::path& home);

private:
    std::string shell_;
    Locked<std::optional<std::string>> cache_{std::nullopt};
};

} // namespace lirm
