#pragma once
// Starts AI agents inside the application with the MCP server attached and Lirm's
// instructions in view: prepares the agent workspace below the support folder and builds
// the shell command line that starts one agent there, optionally with a first prompt.
//
// Workspace (below LirmPaths::support(), folders 0700, files 0600): agent/instructions.md,
// agent/mcp.json, agent/workspace/{AGENTS.md, CLAUDE.md, GEMINI.md, opencode.json,
// .gemini/settings.json}. Every file is rewritten on every prepare, so a moved helper
// takes effect at the next launch.
//
// Main thread; the files are small and written synchronously.
#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct AgentKind {
    // The executable the command starts.
    std::string binary;
    std::string name;
    bool operator==(const AgentKind&) const = default;
};

namespace AgentLauncher {

// claude "Claude Code", codex "Codex", gemini "Gemini CLI", opencode "opencode", in this order.
const std::vector<AgentKind>& agents();

// The instructions text written to every instruction file (no final line feed).
const std::string& instructions();
// The published address of opencode's configuration schema.
inline constexpr const char* opencodeSchema = "https://opencode.ai/config.json";

// Writes the workspace for the helper's absolute path. Stops at the first failure and
// throws the file system's error; what was written before stays.
void prepareWorkspace(const std::string& helper);

// "cd <workspace>; export LIRM_AI=1; exec <reaper> <binary> -- <agent command>[ <separator>
// <prompt>]", every word quoted for the shell, the reaper being lirm-reaper beside the
// helper (AgentProcess::reaperName); an empty prompt counts as none. Writes nothing.
std::string script(const AgentKind& kind, const std::string& helper,
                   const std::optional<std::string>& prompt);

} // namespace AgentLauncher

} // namespace lirm
