#pragma once
// Whether a process speaks for an AI coding agent, learned from the process itself
// rather than from what its requests claim: its environment (LIRM_AI, or a variable an
// agent sets for the commands it runs) and the programs it and its ancestors are.
//
// The command-line agents are known by their program: claude, codex, gemini,
// opencode, cursor-agent (Cursor's CLI) and agy (Antigravity's CLI). The editors
// Cursor and Antigravity are not, as their terminals are the user's; their agents are
// known by the variable they set for the commands they run.
//
// The agents Lirm starts in its terminal tabs run under Lirm's reaper, `lirm-reaper
// <agent> -- <command>`, a subreaper: what they detach (a double fork, setsid, a
// daemon) is handed to it, not to init, so it stays among the ancestors, and it names
// the agent even where the environment has been emptied (env -i). Out of its sight
// stays what another running server starts for the agent (the user's own tmux server,
// systemd-run --user, D-Bus activation), a daemon started before the agent ran under
// the reaper, an agent the user started outside Lirm's tabs (known by its program and
// markers only), and what an agent leaves once it has killed its reaper.
//
// Reads only /proc, and only what this process may read; never throws. Qt-free and
// libc-only, so the helper can link it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lirm::AgentProcess {

class KnownAncestors;

struct Finding {
    // The agent by the agent connector's identifier ("claude", "codex", "cursor",
    // "antigravity", "gemini", "opencode"); none when only LIRM_AI says so.
    std::optional<std::string> agent;
    bool operator==(const Finding&) const = default;
};

// A variable's value, or nullptr when it is not set; std::getenv is one.
using VariableLookup = std::function<const char*(const char* name)>;

// Set to anything but "" or "0": LIRM_AI, or the marker of one agent (CLAUDECODE,
// CODEX_SANDBOX, CODEX_SANDBOX_NETWORK_DISABLED, CODEX_CI, CODEX_THREAD_ID, GEMINI_CLI,
// OPENCODE, CURSOR_AGENT, ANTIGRAVITY_AGENT). An agent's marker names the agent.
std::optional<Finding> fromEnvironment(const VariableLookup& lookup);
bool environmentMarksAgent(const VariableLookup& lookup);
// Whether the name is one of the agents' marker variables above (LIRM_AI is not).
bool isMarkerVariable(std::string_view name);

// The agent a program is, by its file name without folders; none for any other name.
std::optional<std::string> agentOfProgram(std::string_view name);
// Whether the name is one of the agents' identifiers above.
bool isAgentName(std::string_view name);

// The file name of Lirm's reaper, installed beside the helper.
inline constexpr std::string_view reaperName = "lirm-reaper";

// How many processes inspect() looks at, at most.
inline constexpr int maxProcesses = 64;

// The process and its ancestors (by their parent ids), until `stopAt` (not looked at:
// the application's own process), pid 1, or maxProcesses processes; an ancestor that
// has gone meanwhile is passed for its child's new parent. A tree deeper than
// maxProcesses is an agent's without a name, as what is above was never seen. Each is identified by its
// executable's file name and the file names of its first two arguments (agents often run as "node …/claude"),
// and by its environment where it is readable. A process whose executable is named reaperName is an agent's:
// the one its first argument names when its words are
// "<agent> -- …" and the agent is known, else one without a name. The first finding
// that names its agent answers; without one, a LIRM_AI or reaper finding answers
// without a name.
std::optional<Finding> inspect(int pid, int stopAt);
// The same walk, reading of the ancestors `known` has met before only what tells whether
// they are still the processes it met and what they show now, their environments and
// words (the process itself is read in full): for a server that many helpers below the
// same shells ask. It answers as the walk without memory but where an ancestor has
// changed what it says of itself behind the ways Linux shows (see AgentProcess.cpp).
std::optional<Finding> inspect(int pid, int stopAt, KnownAncestors& known);

} // namespace lirm::AgentProcess
