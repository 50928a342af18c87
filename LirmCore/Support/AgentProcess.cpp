#include "LirmCore/Support/AgentProcess.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lirm::AgentProcess {

namespace {

struct Marker {
    const char* variable;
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

struct Program {
    std::string_view name;
    const char* agent;
};

constexpr std::array<Program, 6> programs{{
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

// A whole /proc file, up to `limit` bytes; none when it cannot be read.
std::optional<std::string> readProc(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (content.size() < limit) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

std::string procPath(int pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The parent id from /proc/<pid>/stat: "pid (comm) state ppid …", where comm may
// itself hold blanks and parentheses.
std::optional<int> parentOf(int pid) {
    const std::optional<std::string> stat = readProc(procPath(pid, "stat"), 4096);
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

std::optional<std::string> programAgent(int pid) {
    char target[4096];
    const ssize_t length = ::readlink(procPath(pid, "exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string_view exe(target, static_cast<std::size_t>(length));
        // The kernel marks an executable that was replaced or removed since it started.
        constexpr std::string_view deleted = " (deleted)";
        if (exe.ends_with(deleted)) {
            exe.remove_suffix(deleted.size());
        }
        if (auto agent = agentOfProgram(fileName(exe))) {
            return agent;
        }
    }
    // The words, NUL-separated: a script's interpreter has the script as its first.
    const std::optional<std::string> cmdline = readProc(procPath(pid, "cmdline"), 64 * 1024);
    if (!cmdline) {
        return std::nullopt;
    }
    std::string_view words(*cmdline);
    for (int word = 0; word < 2 && !words.empty(); ++word) {
        const std::size_t end = words.find('\0');
        if (auto agent = agentOfProgram(fileName(words.substr(0, end)))) {
            return agent;
        }
        if (end == std::string_view::npos) {
            break;
        }
        words.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<Finding> environmentOf(int pid) {
    // ARG_MAX bounds what a process can have been started with.
    std::optional<std::string> block = readProc(procPath(pid, "environ"), 4 * 1024 * 1024);
    if (!block) {
        return std::nullopt;
    }
    block->push_back('\0');
    const std::string& entries = *block;
    return fromEnvironment([&entries](const char* name) -> const char* {
        const std::size_t length = std::strlen(name);
        for (std::size_t at = 0; at < entries.size();) {
            const std::size_t end = entries.find('\0', at);
            if (end - at > length && entries.compare(at, length, name) == 0 && entries[at + length] == '=') {
                return entries.c_str() + at + length + 1;
            }
            at = end + 1;
        }
        return nullptr;
    });
}

} // namespace

std::optional<Finding> fromEnvironment(const VariableLookup& lookup) {
    for (const Marker& marker : markers) {
        if (isSet(lookup(marker.variable))) {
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

std::optional<std::string> agentOfProgram(std::string_view name) {
    for (const Program& program : programs) {
        if (name == program.name) {
            return std::string(program.agent);
        }
    }
    return std::nullopt;
}

std::optional<Finding> inspect(int pid, int stopAt) {
    std::optional<Finding> unnamed;
    for (int seen = 0; seen < maxProcesses && pid > 1 && pid != stopAt; ++seen) {
        if (std::optional<std::string> agent = programAgent(pid)) {
            return Finding{std::move(agent)};
        }
        if (std::optional<Finding> found = environmentOf(pid)) {
            if (found->agent) {
                return found;
            }
            unnamed = found;
        }
        const std::optional<int> parent = parentOf(pid);
        if (!parent) {
            break;
        }
        pid = *parent;
    }
    return unnamed;
}

} // namespace lirm::AgentProcess
