/*
 * Translates a description of what a command may see into bubblewrap arguments, and decides which
 * environment it gets and whether a sandbox can be made at all. The layout's paths become a list
 * of mounts ordered by depth, since bubblewrap carries out its file system operations in the order
 * given. Session-bus addresses are parsed once into entries that serve two questions: which socket
 * files could be hidden, and whether some entry cannot be hidden by a mount. The probe joins these
 * parts, checking the program and the bus address before it tries a run with an empty layout. No
 * state is kept between calls.
 */
#include "LirmCore/Support/Confinement.hpp"

#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace lirm::Confinement {

namespace {

// Hiding is split in two because a folder can only be covered by a folder and a file by a file.
enum class MountKind { hideFolder, hideFile, readWrite, readOnly, placed };

struct Mount {
    MountKind kind;
    std::string source;
    std::string target;
};

// Counts slashes as the sort key for mounts: "/home/u" is 2 and "/home/u/.config" is 3. A trailing
// slash would count as one level more, so targets should come without it.
std::size_t depth(std::string_view path) {
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

// lstat does not follow a link, so a link to a folder is reported as no folder. `folder` is
// written only when the answer is true.
bool exists(const std::string& path, bool& folder) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return false;
    }
    folder = S_ISDIR(info.st_mode);
    return true;
}

// Keeps empty parts: "a;" gives "a" and "", and an empty text gives one empty part. Callers skip
// what they cannot use. The parts are views into `text` and live no longer than it does.
std::vector<std::string_view> splitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

// D-Bus addresses escape bytes as %XX.
std::string unescaped(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // An escape counts only with both digits present, so "%2Ftmp" becomes "/tmp" (2 * 16 + 15
        // = 47, '/'), while a cut-off or malformed one is kept as it stands.
        if (value[i] == '%' && i + 2 < value.size() && hexDigit(value[i + 1]) >= 0 &&
            hexDigit(value[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

struct BusEntry {
    std::string transport;
    std::map<std::string, std::string> keys;
};

// Splits first and unescapes the values afterwards, so an escaped separator inside a value does
// not break the entry apart. Entries without a colon and pairs without an equals sign are dropped;
// of a repeated key the last value stays.
std::vector<BusEntry> busEntries(std::string_view address) {
    std::vector<BusEntry> entries;
    for (std::string_view entry : splitOn(address, ';')) {
        const std::size_t colon = entry.find(':');
        if (entry.empty() || colon == std::string_view::npos) {
            continue;
        }
        BusEntry parsed;
        parsed.transport = std::string(entry.substr(0, colon));
        for (std::string_view pair : splitOn(entry.substr(colon + 1), ',')) {
            const std::size_t equals = pair.find('=');
            if (equals != std::string_view::npos) {
                parsed.keys[std::string(pair.substr(0, equals))] = unescaped(pair.substr(equals + 1));
            }
        }
        entries.push_back(std::move(parsed));
    }
    return entries;
}

// An allow list, so a variable nobody thought of stays out. Names match exactly, save the LC_
// prefix and the proxies, which match in any case.
bool kept(std::string_view name) {
    static constexpr std::array<std::string_view, 19> names{"HOME",
                                                            "USER",
                                                            "LOGNAME",
                                                            "SHELL",
                                                            "TERM",
                                                            "COLORTERM",
                                                            "LANG",
                                                            "LANGUAGE",
                                                            "TZ",
                                                            "TMPDIR",
                                                            "SSH_AUTH_SOCK",
                                                            "XDG_CONFIG_HOME",
                                                            "XDG_DATA_HOME",
                                                            "XDG_CACHE_HOME",
                                                            "XDG_STATE_HOME",
                                                            "XDG_RUNTIME_DIR",
                                                            "XDG_CONFIG_DIRS",
                                                            "XDG_DATA_DIRS",
                                                            "LIRM_HOME"};
    static constexpr std::array<std::string_view, 4> proxies{"HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                                                             "ALL_PROXY"};
    if (std::find(names.begin(), names.end(), name) != names.end() || name.starts_with("LC_")) {
        return true;
    }
    // Programs read the lower-case forms as often as the upper-case ones.
    std::string upper(name);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::find(proxies.begin(), proxies.end(), upper) != proxies.end();
}

} // namespace

// Compares text only and resolves neither links nor "..". Asking for a slash right after the base
// keeps "/home/ab" from counting as inside "/home/a".
bool within(std::string_view path, std::string_view base) {
    while (base.size() > 1 && base.back() == '/') {
        base.remove_suffix(1);
    }
    // The root already ends in the slash that the general test looks for after the base, so
    // "/home" would fail there.
    if (base == "/") {
        return path.starts_with('/');
    }
    return path == base || (path.starts_with(base) && path.size() > base.size() && path[base.size()] == '/');
}

// Collects the mounts with hidden paths first, then shown ones, then placed files. The stable sort
// keeps that order among equal depths, which is what lets a shown path win over a hidden one at
// the same place. With "/home/u/.config" hidden (depth 3) and "/home/u/.config/app" read-write
// (depth 4), the folder is emptied first and the app folder is then bound into it.
std::vector<std::string> arguments(const Layout& layout) {
    std::vector<Mount> mounts;
    bool folder = false;
    for (const std::string& path : layout.hiddenFolders) {
        if (exists(path, folder)) {
            mounts.push_back({folder ? MountKind::hideFolder : MountKind::hideFile, "", path});
        }
    }
    // The kind follows what lies on the disk, not the list the path came from, so a folder listed
    // as a file is still covered properly.
    for (const std::string& path : layout.hiddenFiles) {
        if (exists(path, folder)) {
            mounts.push_back({folder ? MountKind::hideFolder : MountKind::hideFile, "", path});
        }
    }
    for (const std::string& path : layout.readWrite) {
        mounts.push_back({MountKind::readWrite, path, path});
    }
    for (const std::string& path : layout.readOnly) {
        mounts.push_back({MountKind::readOnly, path, path});
    }
    for (const Layout::Placed& file : layout.placed) {
        mounts.push_back({MountKind::placed, file.source, file.target});
    }
    // A mount covers what an earlier one put below it: the nearest rule of a path wins, and at
    // one path what is shown wins over what is hidden.
    std::stable_sort(mounts.begin(), mounts.end(),
                     [](const Mount& a, const Mount& b) { return depth(a.target) < depth(b.target); });

    // The root bind has to come before /dev, /proc and every mount below, or it would cover them.
    std::vector<std::string> args = {"--die-with-parent",
                                     "--unshare-pid",
                                     "--new-session",
                                     "--bind",
                                     "/",
                                     "/",
                                     "--dev",
                                     "/dev",
                                     "--proc",
                                     "/proc"};
    for (const Mount& mount : mounts) {
        switch (mount.kind) {
        case MountKind::hideFolder:
            // --perms applies to the operation right after it, so it must stay directly before
            // --tmpfs.
            args.insert(args.end(), {"--perms", "0700", "--tmpfs", mount.target});
            break;
        case MountKind::hideFile:
            args.insert(args.end(), {"--ro-bind", "/dev/null", mount.target});
            break;
        case MountKind::readWrite:
            // The -try forms skip a source that does not exist, so shown paths need no check
            // beforehand.
            args.insert(args.end(), {"--bind-try", mount.source, mount.target});
            break;
        case MountKind::readOnly:
            args.insert(args.end(), {"--ro-bind-try", mount.source, mount.target});
            break;
        case MountKind::placed:
            // Without -try, a missing source makes bubblewrap fail instead of starting the command
            // without the file.
            args.insert(args.end(), {"--ro-bind", mount.source, mount.target});
            break;
        }
    }
    if (!layout.cwd.empty()) {
        args.insert(args.end(), {"--chdir", layout.cwd});
    }
    args.emplace_back("--");
    return args;
}

// Looks at unix entries only. One entry may add two paths, and the paths are not checked for
// existence or duplicates.
std::vector<std::string> busSockets(std::string_view address, std::string_view runtimeDir) {
    std::vector<std::string> sockets;
    for (const BusEntry& entry : busEntries(address)) {
        if (entry.transport != "unix") {
            continue;
        }
        if (auto path = entry.keys.find("path"); path != entry.keys.end() && !path->second.empty()) {
            sockets.push_back(path->second);
        }
        // The runtime form names no path itself, so without a runtime folder there is nothing to
        // add.
        if (auto runtime = entry.keys.find("runtime");
            runtime != entry.keys.end() && runtime->second == "yes" && !runtimeDir.empty()) {
            sockets.push_back(std::string(runtimeDir) + "/bus");
        }
    }
    return sockets;
}

// One such entry is enough to refuse the whole address, even when others name ordinary socket
// files; the first one found gives the reason.
std::optional<std::string> busRefusal(std::string_view address) {
    for (const BusEntry& entry : busEntries(address)) {
        if (entry.transport == "unix" && entry.keys.contains("abstract")) {
            return std::string("the session bus listens on an abstract socket, which a sandbox cannot hide "
                               "without taking the network away");
        }
        if (entry.transport == "tcp" || entry.transport == "nonce-tcp") {
            return std::string("the session bus listens on a network address, which a sandbox cannot hide "
                               "without taking the network away");
        }
        if (entry.transport == "unixexec") {
            return std::string("the session bus is reached through a program, which a sandbox cannot hide");
        }
    }
    return std::nullopt;
}

Environment environment(const Environment& from, const std::string& loginPATH) {
    Environment out;
    for (const auto& [name, value] : from) {
        if (kept(name)) {
            out.emplace(name, value);
        }
    }
    // PATH is assigned, whereas emplace below fills TERM and LANG only when the user's session did
    // not bring them.
    out["PATH"] = loginPATH;
    out.emplace("TERM", "xterm-256color");
    out.emplace("LANG", "en_US.UTF-8");
    return out;
}

// The checks run from cheap to costly, and only the last one starts a process.
std::optional<std::string> probe(std::string_view busAddress) {
    const std::string program(bubblewrap);
    if (::access(program.c_str(), X_OK) != 0) {
        return "bubblewrap is not installed (" + program + ")";
    }
    if (std::optional<std::string> refusal = busRefusal(busAddress)) {
        return refusal;
    }
    // The sandbox runs bubblewrap itself, a program that is surely there, with the
    // namespaces a run needs.
    Layout nothing;
    // An empty layout still yields the fixed arguments, so the trial covers the process namespace,
    // the root bind, /dev and /proc without depending on any user path.
    std::vector<std::string> args = arguments(nothing);
    args.insert(args.end(), {program, "--version"});
    const ShellResult tried = Shell::run(program, args, Environment{}, std::string("/"), 10, true, 4096);
    if (tried.ok()) {
        return std::nullopt;
    }
    // Prefers the output of the failed run as the reason and falls back to the exit code when it
    // is blank.
    std::string why = Unicode::trimmedWhitespace(tried.output);
    if (why.empty()) {
        why = "exit code " + std::to_string(tried.exitCode);
    }
    return "bubblewrap cannot make a sandbox here (" + why + ")";
}

} // namespace lirm::Confinement
