#include "LirmCore/Support/AgentProcess.hpp"

#include "LirmCore/Support/KnownAncestors.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lirm::AgentProcess {

namespace {

struct Marker {
    // Of a literal, so its data() ends in NUL; a view, so that comparing it with every
    // entry of every environment read needs no strlen.
    std::string_view variable;
    const char* agent;
};

// What each agent sets for the commands it runs, as their documentation (or, for
// opencode, its source) says.
constexpr std::array<Marker, 9> markers{{
    {"CLAUDECODE", "claude"},
    {"CODEX_SANDBOX", "codex"},
    {"CODEX_SANDBOX_NETWORK_DISABLED", "codex"},
    {"CODEX_CI", "codex"},
    {"CODEX_THREAD_ID", "codex"},
    {"GEMINI_CLI", "gemini"},
    {"OPENCODE", "opencode"},
    {"CURSOR_AGENT", "cursor"},
    {"ANTIGRAVITY_AGENT", "antigravity"},
}};

struct AgentProgram {
    std::string_view name;
    const char* agent;
};

constexpr std::array<AgentProgram, 6> programs{{
    {"claude", "claude"},
    {"codex", "codex"},
    {"gemini", "gemini"},
    {"opencode", "opencode"},
    {"cursor-agent", "cursor"},
    {"agy", "antigravity"},
}};

bool isSet(const char* value) {
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

std::string_view fileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

using Environ = KnownAncestors::Environ;
using Known = KnownAncestors::Known;

// ARG_MAX bounds what a process can have been started with.
constexpr std::size_t environLimit = 4 * 1024 * 1024;

// A whole open /proc file from its start, up to `limit` bytes; none when it cannot be
// read. From its start each time, as a kept descriptor is read again on later walks.
// A read that hands over less than asked for is the end: these files give all they
// have up to the size asked, and a read after a short one would answer nothing.
std::optional<std::string> readAll(const Descriptor& file, std::size_t limit) {
    if (!file.open()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (content.size() < limit) {
        const ssize_t got = ::pread(file.get(), buffer, sizeof buffer, static_cast<off_t>(content.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < sizeof buffer) {
            break;
        }
    }
    return content;
}

// The parent id from /proc/<pid>/stat: "pid (comm) state ppid …", where comm may
// itself hold blanks and parentheses.
std::optional<int> parentOf(const ProcessFiles& files, int pid) {
    const std::optional<std::string> stat = readAll(files.open(pid, "stat"), 4096);
    if (!stat) {
        return std::nullopt;
    }
    const std::size_t close = stat->rfind(')');
    if (close == std::string::npos || close + 4 >= stat->size()) {
        return std::nullopt;
    }
    const char* cursor = stat->c_str() + close + 4; // past ") S "
    char* end = nullptr;
    errno = 0;
    const long parent = std::strtol(cursor, &end, 10);
    if (end == cursor || errno != 0 || parent < 0) {
        return std::nullopt;
    }
    return static_cast<int>(parent);
}

// What the words of the reaper's command line ("lirm-reaper <agent> -- …") say: the
// agent its first word names, or an agent without a name when the words are not of
// that shape or name no agent known here. Either way the process is an agent's.
Finding reaperFinding(const std::optional<std::string>& cmdline) {
    if (!cmdline) {
        return Finding{};
    }
    std::string_view words(*cmdline);
    std::string_view argument[3];
    for (std::string_view& word : argument) {
        const std::size_t end = words.find('\0');
        word = words.substr(0, end);
        words.remove_prefix(end == std::string_view::npos ? words.size() : end + 1);
    }
    if (argument[2] != "--" || !isAgentName(argument[1])) {
        return Finding{};
    }
    return Finding{std::string(argument[1])};
}

// What a process's executable and words (NUL-separated: a script's interpreter has the
// script as its first) say of it.
std::optional<Finding> programFinding(const std::optional<std::string>& link,
                                      const std::optional<std::string>& cmdline) {
    bool reaper = false;
    if (link) {
        std::string_view exe(*link);
        // The kernel marks an executable that was replaced or removed since it started.
        constexpr std::string_view deleted = " (deleted)";
        if (exe.ends_with(deleted)) {
            exe.remove_suffix(deleted.size());
        }
        if (auto agent = agentOfProgram(fileName(exe))) {
            return Finding{std::move(agent)};
        }
        // Known by its executable's name alone: a program that only bears the name makes
        // its tree an agent's, which can only make a caller stricter.
        reaper = fileName(exe) == reaperName;
    }
    if (reaper) {
        return reaperFinding(cmdline);
    }
    if (!cmdline) {
        return std::nullopt;
    }
    std::string_view words(*cmdline);
    for (int word = 0; word < 2 && !words.empty(); ++word) {
        const std::size_t end = words.find('\0');
        if (auto agent = agentOfProgram(fileName(words.substr(0, end)))) {
            return Finding{std::move(agent)};
        }
        if (end == std::string_view::npos) {
            break;
        }
        words.remove_prefix(end + 1);
    }
    return std::nullopt;
}

constexpr std::size_t cmdlineLimit = 64 * 1024;

// The program a process runs as read of it now, and the descriptor its words were read
// through (kept with an ancestor's environment).
struct Program {
    std::optional<std::string> exe;
    Descriptor cmdlineFile;
    std::optional<std::string> cmdline;
};

Program readProgram(const ProcessFiles& files, int pid) {
    Program program;
    program.exe = files.link(pid, "exe");
    program.cmdlineFile = files.open(pid, "cmdline");
    program.cmdline = readAll(program.cmdlineFile, cmdlineLimit);
    return program;
}

// The same for an ancestor that still shows itself through what was kept of it (see
// stillShows), so the program it was met running runs there still: its words as it shows
// them now, and its executable as it was then while the words are the ones shown then.
Program keptProgram(const ProcessFiles& files, int pid, const Environ& environ, std::string words) {
    Program program;
    program.exe = words == environ.words ? environ.exe : files.link(pid, "exe");
    program.cmdline = std::move(words);
    return program;
}

// One pass over the entries, keeping the first of each name that can mark an agent
// (the one getenv would answer).
std::optional<Finding> environmentFinding(std::string block) {
    block.push_back('\0');
    std::vector<std::pair<std::string_view, const char*>> values;
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t end = block.find('\0', at);
        const char* entry = block.data() + at;
        if (const void* equals = std::memchr(entry, '=', end - at)) {
            const std::string_view name(entry, static_cast<const char*>(equals) - entry);
            const bool seen = std::any_of(values.begin(), values.end(),
                                          [name](const auto& value) { return value.first == name; });
            if (!seen && (name == "LIRM_AI" || isMarkerVariable(name))) {
                values.emplace_back(name, static_cast<const char*>(equals) + 1);
            }
        }
        at = end + 1;
    }
    return fromEnvironment([&values](const char* name) -> const char* {
        for (const auto& [variable, value] : values) {
            if (variable == name) {
                return value;
            }
        }
        return nullptr;
    });
}

// What a process met on an earlier walk shows now through the descriptors kept of it,
// when they still speak for it. Its command line still reads: Linux binds that
// descriptor to the very process it was opened on, which answers nothing once it has
// exited (even while another process still shares its memory), and hands its pid to
// another process only once it is gone, so its pid still names it. Its environment
// still reads: the program it was opened on still runs there. Empty words or an empty
// environment are never kept, so nothing means gone.
struct Shown {
    std::string block;
    std::string words;
};

std::optional<Shown> stillShows(const Environ& environ) {
    std::optional<std::string> words = readAll(environ.cmdline, cmdlineLimit);
    if (!words || words->empty()) {
        return std::nullopt;
    }
    std::optional<std::string> block = readAll(environ.file, environLimit);
    if (!block || block->empty()) {
        return std::nullopt;
    }
    return Shown{std::move(*block), std::move(*words)};
}

// Only a process that shows words can be told from another under its pid later.
std::shared_ptr<const Environ> keep(Descriptor file, Program program) {
    if (!program.cmdlineFile.open() || !program.cmdline || program.cmdline->empty()) {
        return nullptr;
    }
    return std::make_shared<const Environ>(Environ{std::move(file), std::move(program.cmdlineFile),
                                                   std::move(program.exe), std::move(*program.cmdline)});
}

// One walk for both inspect()s. With `known` it takes the same steps as without, and
// reads each process as a walk without it would, but:
// - The process asked about is read in full: it is a new helper each time.
// - Each ancestor's words and environment are read again through the descriptors kept
//   of them, when they still speak for it (stillShows): two reads instead of opening
//   the files, answering what opening them would.
// - While they do, the program met there still runs, so its executable is the one read
//   then; should its words (which a process may change at any time, setproctitle)
//   differ from the ones shown then, the executable's link is read again too.
// - Its parent is not read again when the remembered parent is still there: pid 1,
//   this process, or a parent whose own kept descriptor still speaks for it. A
//   process's parent only changes when that parent exits (its children then go to a
//   subreaper among the parent's ancestors, or to init), and Linux lets go of an
//   exiting process's memory before it hands its children on, so while the parent's
//   descriptor still reads, the child is still its child. Otherwise the child's stat
//   is read again.
// Where the answer may differ from a fresh walk's: an ancestor that has since barred
// others from reading it (no longer dumpable) is still read through what was kept, and
// one that has pointed its own executable's link elsewhere without exec (prctl, which
// only a process in a user namespace of its own may do) still shows the program it was
// met running under the same words. Either could only change what the process says of
// itself, never make another process look like anything else. And while a parent is
// exiting (its threads leaving one by one), the walk may still pass through that
// parent: the ancestry it then follows is the one of a moment before, which holds all
// of the present one (the children's new parent is among the old parent's ancestors),
// so it can only find an agent a fresh walk would not. A walk, fresh or not, reads a
// tree that may change while it reads.
std::optional<Finding> walk(const ProcessFiles& files, KnownAncestors* known, int pid, int stopAt) {
    const int self = static_cast<int>(::getpid());
    std::optional<Finding> unnamed;
    // The environment the link to this process came with, when it did.
    std::shared_ptr<const Environ> arrived;
    std::optional<Shown> arrivedShown;
    // The process before, remembered with its link to this one once this one's
    // environment descriptor is known.
    int child = 0;
    std::shared_ptr<const Environ> childEnviron;
    const auto settle = [&](int parent, std::shared_ptr<const Environ> parentEnviron) {
        if (known != nullptr && childEnviron) {
            known->remember(child, Known{std::move(childEnviron), parent, std::move(parentEnviron)});
        }
        childEnviron.reset();
    };
    // The processes passed, the latest last: each one's parent was the next when read.
    std::array<int, maxProcesses> passed{};
    int seen = 0;
    for (; seen < maxProcesses && pid > 1 && pid != stopAt; ++seen) {
        const bool ancestor = known != nullptr && seen > 0;
        std::shared_ptr<const Environ> environ;
        std::optional<Shown> shown;
        std::optional<Known> entry;
        if (ancestor && arrived) {
            environ = std::move(arrived);
            shown = std::move(arrivedShown);
            entry = known->recall(pid);
            if (entry && entry->environ != environ) {
                entry.reset();
            }
        } else if (ancestor && (entry = known->recall(pid))) {
            shown = stillShows(*entry->environ);
            if (shown) {
                environ = entry->environ;
            } else {
                known->forget(pid, *entry);
                entry.reset();
            }
        }
        arrived.reset();
        arrivedShown.reset();
        std::optional<std::string> block;
        std::optional<Program> program;
        if (shown) {
            block = std::move(shown->block);
            program = keptProgram(files, pid, *environ, std::move(shown->words));
        } else {
            program = readProgram(files, pid);
        }
        if (std::optional<Finding> found = programFinding(program->exe, program->cmdline)) {
            if (found->agent) {
                settle(pid, nullptr);
                return found;
            }
            unnamed = found;
        }
        if (!block) {
            Descriptor file = files.open(pid, "environ");
            block = readAll(file, environLimit);
            if (ancestor && block && !block->empty()) {
                environ = keep(std::move(file), std::move(*program));
            }
        }
        settle(pid, environ);
        if (block) {
            if (std::optional<Finding> found = environmentFinding(std::move(*block))) {
                if (found->agent) {
                    return found;
                }
                unnamed = found;
            }
        }
        std::optional<int> parent;
        if (entry) {
            if (entry->parent == 1 || entry->parent == self) {
                parent = entry->parent;
            } else if (entry->parentEnviron) {
                if (std::optional<Shown> above = stillShows(*entry->parentEnviron)) {
                    parent = entry->parent;
                    arrived = entry->parentEnviron;
                    arrivedShown = std::move(above);
                }
            }
        }
        if (!parent) {
            parent = parentOf(files, pid);
            if (parent) {
                child = pid;
                childEnviron = environ;
            } else {
                // Gone since its child was read. Linux hands a process's children on (to
                // the nearest subreaper above it, or to init) before the process can be
                // reaped, so the tree goes on at the latest child's parent now; stopping
                // here would let a parent that exits at the right moment hide the rest.
                for (int back = seen - 1; back >= 0 && !parent; --back) {
                    parent = parentOf(files, passed[back]);
                }
                if (!parent || *parent == pid) {
                    break;
                }
                pid = *parent;
                continue;
            }
        }
        passed[seen] = pid;
        pid = *parent;
    }
    settle(pid, nullptr);
    // Deeper than the walk goes: what is above was never seen, so it may be an agent.
    if (seen == maxProcesses && pid > 1 && pid != stopAt && !unnamed) {
        return Finding{};
    }
    return unnamed;
}

} // namespace

std::optional<Finding> fromEnvironment(const VariableLookup& lookup) {
    for (const Marker& marker : markers) {
        if (isSet(lookup(marker.variable.data()))) {
            return Finding{std::string(marker.agent)};
        }
    }
    if (isSet(lookup("LIRM_AI"))) {
        return Finding{};
    }
    return std::nullopt;
}

bool isMarkerVariable(std::string_view name) {
    for (const Marker& marker : markers) {
        if (name == marker.variable) {
            return true;
        }
    }
    return false;
}

bool environmentMarksAgent(const VariableLookup& lookup) {
    return fromEnvironment(lookup).has_value();
}

bool isAgentName(std::string_view name) {
    return std::any_of(programs.begin(), programs.end(),
                       [name](const AgentProgram& p) { return name == p.agent; }) ||
           std::any_of(markers.begin(), markers.end(), [name](const Marker& m) { return name == m.agent; });
}

std::optional<std::string> agentOfProgram(std::string_view name) {
    for (const AgentProgram& program : programs) {
        if (name == program.name) {
            return std::string(program.agent);
        }
    }
    return std::nullopt;
}

std::optional<Finding> inspect(int pid, int stopAt) {
    return walk(ProcessFiles::system(), nullptr, pid, stopAt);
}

std::optional<Finding> inspect(int pid, int stopAt, KnownAncestors& known) {
    return walk(known.files(), &known, pid, stopAt);
}

} // namespace lirm::AgentProcess
