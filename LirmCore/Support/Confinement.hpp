#pragma once
// The sandbox that a command Lirm runs for an AI agent runs in (bubblewrap), so that the
// command cannot use Lirm's own reach: the keyring over the session bus, Lirm's store,
// socket, token and settings, or another account's login.
//
// The sandbox sees the whole file system as the user does, with these changes, applied in
// this order: a fresh /dev and /proc (its own process namespace, so no process of the
// application can be read); every hidden folder replaced by an empty private one and every
// hidden file by the null device; then the shown folders bound back at their own paths
// (read-write or read-only) and the placed files at their targets (read-only); then the
// command runs in `cwd`. The network is the user's. The sandbox ends with the process
// that started it.
//
// Paths are taken as given: callers hand in absolute paths with their links resolved, for
// a mount lands where the path leads. A hidden path that does not exist is left out (it
// would be made on the user's disk as a mount point); callers make the folders that must
// stay hidden before the run.
//
// arguments() looks at the hidden paths (lstat); probe() runs bubblewrap once. Safe from any
// thread.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::Confinement {

using Environment = std::map<std::string, std::string>;

// Debian's bubblewrap, at its fixed place: a name looked up on the PATH could be a program
// the agent left there.
inline constexpr std::string_view bubblewrap = "/usr/bin/bwrap";

struct Layout {
    // Seen empty inside.
    std::vector<std::string> hiddenFolders;
    // Seen as the null device inside.
    std::vector<std::string> hiddenFiles;
    // Seen as they are, also where they lie inside a hidden folder.
    std::vector<std::string> readWrite;
    std::vector<std::string> readOnly;
    // A file of the host seen read-only at another path inside.
    struct Placed {
        std::string source;
        std::string target;
    };
    std::vector<Placed> placed;
    std::string cwd;
};

// bubblewrap's arguments for the layout, without the program itself and ending with "--":
// the command's own words follow.
std::vector<std::string> arguments(const Layout& layout);

// True when path is base or lies below it (whole components).
bool within(std::string_view path, std::string_view base);

// The socket files a session-bus address names ("unix:path=…", and "unix:runtime=yes" as
// <runtimeDir>/bus), each entry of a ";"-separated list.
std::vector<std::string> busSockets(std::string_view address, std::string_view runtimeDir);
// Why the bus of that address cannot be hidden by a mount: an abstract socket or a network
// address would stay reachable unless the sandbox lost the network too. None when it can.
std::optional<std::string> busRefusal(std::string_view address);

// The command's environment before the plan: what programs need of the user's session
// (HOME, USER, LOGNAME, SHELL, TERM, LANG, LC_*, TZ, TMPDIR, SSH_AUTH_SOCK, the XDG base
// folders, proxies, and LIRM_HOME so that Lirm's helper finds its socket) taken from `from`,
// PATH set to loginPATH, TERM and LANG defaulted. Nothing else of `from` (no session-bus
// address, no variable of the application's own).
Environment environment(const Environment& from, const std::string& loginPATH);

// Why a sandbox cannot be made here, or none when it can: bubblewrap missing, a session bus
// it cannot hide (busRefusal of the address), or bubblewrap failing to make its namespaces
// (its own message). Runs bubblewrap once, for at most a few seconds: off the main thread.
std::optional<std::string> probe(std::string_view busAddress);

} // namespace lirm::Confinement
