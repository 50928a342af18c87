#pragma once
// The AI coding agents the system can connect as MCP clients, and the connector that
// registers the helper (started by the agent as "lirm mcp") and a managed skill file with
// each of them, takes both out again and tells whether an agent is missing, off or on.
//
// Agent is stored as text; its stored text is also its identity. allAgents is the
// fixed order in which agents are listed and read, and the usage report names an
// agent by the first identifier in this order found in an agent's name.
//
// Claude Code and Codex are changed through their own CLIs ("mcp add", "mcp remove"); the
// other four by edits of their JSON settings files as text (JSONText), so comments, key
// order and indentation stay. An agent may have several configuration folders (its default
// one below `home`, then its accounts' folders) and every operation covers each of them.
//
// Files of the agents are never taken for empty when they exist but cannot be read or are
// not UTF-8: connect and disconnect fail instead (state() counts them as no registration).
// Edits replace a file atomically, keep its mode and change a symbolic link's target, never
// the link. A configuration file is copied once into `backups` before its first change.
//
// A connector is a value without shared state. Its operations block (file work, CLI runs
// of up to 30 s each): call them off the main thread. connect and disconnect throw
// Failure, or the file system's error (std::filesystem::filesystem_error, SecureFSError)
// where a folder cannot be made or a file cannot be written.
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

struct AgentConnector {
    enum class Agent { claude, codex, cursor, antigravity, gemini, opencode };

    enum class State {
        missing, // not installed
        off,     // installed; some configuration folder lacks the registration or the skill file
        on,      // installed; every configuration folder has both
    };

    // What went wrong, in words for the user.
    class Failure : public Error {
    public:
        using Error::Error;
    };

    using Folder = std::filesystem::path;

    // "lirm": the key of the MCP server in every agent's configuration.
    static constexpr std::string_view serverName = "lirm";
    // The line that marks a skill file as the system's own.
    static constexpr std::string_view mark = "<!-- Lirm writes this file. Your changes are lost. -->";
    // The whole text of the skill file, front matter and mark included.
    static const std::string& skill();

    // "Claude Code", "Codex", "Cursor", "Antigravity", "Gemini CLI", "opencode".
    static std::string_view name(Agent agent);
    // The agent's executables, its main one first.
    static std::vector<std::string> executables(Agent agent);

    // Without `applications`, "/Applications" and home/"Applications".
    AgentConnector(Folder home, std::string helper, Folder backups,
                   std::map<std::string, std::string> binaries,
                   std::map<Agent, std::vector<Folder>> accountFolders,
                   std::map<std::string, std::string> environment,
                   std::optional<std::vector<Folder>> applications = std::nullopt);

    // The default configuration folders lie below it; it is HOME and the working folder of
    // the agents' CLIs.
    Folder home;
    // Absolute path of the helper executable.
    std::string helper;
    // Where the one-time backups of configuration files go (0700, files 0600).
    Folder backups;
    // Executable name -> absolute path, of what the login shell's PATH holds.
    std::map<std::string, std::string> binaries;
    // Further configuration folders per agent (its accounts' folders).
    std::map<Agent, std::vector<Folder>> accountFolders;
    // The base environment of the agents' CLIs.
    std::map<std::string, std::string> environment;
    // Where application bundles are looked for.
    std::vector<Folder> applications;

    State state(Agent agent) const;
    bool isInstalled(Agent agent) const;
    // The default folder first, then the agent's accountFolders.
    std::vector<Folder> folders(Agent agent) const;
    // Whether the folder's configuration holds a lirm entry that starts this helper.
    bool hasServer(Agent agent, const Folder& folder) const;
    // The agent's configuration file for that folder.
    Folder configFile(Agent agent, const Folder& folder) const;
    // The skill file of a configuration folder: folder/skills/lirm/SKILL.md.
    static Folder skillFile(const Folder& folder);

    // Adds what is missing in every folder: the registration, then the skill file. A skill
    // file at that path without the mark line is the user's and stops it.
    void connect(Agent agent) const;
    // Takes the registration out of every folder, and the managed skill folder.
    void disconnect(Agent agent) const;

private:
    Folder defaultFolder(Agent agent) const;
    void addServer(Agent agent, const Folder& folder) const;
    std::optional<JSONValue::Object> entry(Agent agent, const Folder& folder) const;
    std::optional<std::vector<std::string>> codexTable(const Folder& folder) const;
    void backUp(const Folder& file, Agent agent) const;
    void runCLI(Agent agent, const std::vector<std::string>& arguments, const Folder& folder) const;
    void edit(Agent agent, const Folder& folder,
              const std::function<std::string(const std::string&)>& transform) const;
};

inline constexpr std::array allAgents{AgentConnector::Agent::claude, AgentConnector::Agent::codex,
                                      AgentConnector::Agent::cursor, AgentConnector::Agent::antigravity,
                                      AgentConnector::Agent::gemini, AgentConnector::Agent::opencode};

// The agent's identity and stored text: "claude", "codex", "cursor", "antigravity",
// "gemini", "opencode".
std::string_view toString(AgentConnector::Agent agent);
// Exact stored text only, letter case included.
std::optional<AgentConnector::Agent> agentFromString(std::string_view text);

} // namespace lirm
