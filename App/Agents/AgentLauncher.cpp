#include "App/Agents/AgentLauncher.hpp"

#include "LirmCore/Support/AgentProcess.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/TOML/TOMLWriter.hpp"

#include <filesystem>
#include <iterator>

namespace lirm::AgentLauncher {

namespace {

namespace fs = std::filesystem;

const char* const instructionLines[] = {
    "# You are inside Lirm",
    "",
    "Lirm is a desktop app that manages logins (accounts) and variables for any CLI.",
    "You are connected to it through the `lirm` MCP server. Use its tools; do not edit",
    "`~/.local/share/Lirm` by hand.",
    "",
    "## Rules",
    "- Never ask the user to paste a token or password into this chat. Use `token_request`",
    "  (or `var_set` with kind=secret): Lirm opens a private input sheet, and you never see the value.",
    "- Logins happen in the Lirm app's own terminal: `account_login_start` opens it, the user",
    "  finishes the browser step, then you call `account_login_wait`.",
    "- Commands that need an account run through `run` (secrets are injected and masked in output),",
    "  or through the user's shims. Risky commands may need the user's approval.",
    "- Refs look like `platform/account`, e.g. `vercel/work`. Aliases like `vc2` also work.",
    "",
    "## Typical task: \"set up vercel with 2 accounts\"",
    "1. `status`, then `platforms_list`.",
    "2. `platform_add` name=vercel (prefilled from the catalog).",
    "3. If not installed: `platform_install`, then `account_login_wait` on the job.",
    "4. `account_login_start` platform=vercel \u2192 tell the user to finish the login in Lirm \u2192",
    "   `account_login_wait`. Repeat for the second account.",
    "5. `account_update` to give clear names and aliases (e.g. vc1, vc2).",
    "6. `binding_set` to bind each project folder to the right account.",
    "7. `shims_status` / `shims_install` so plain `vercel` and the aliases work in every terminal.",
    "",
    "## Adding or fixing a platform (\"install Cloudflare\", \"add my-tool\")",
    "Every field on the platform page can be set with `platform_add` / `platform_update`:",
    "display_name, binaries, install, login, check, env (role \u2192 ENV_VAR), isolation",
    "(env | xdg | flag | home | none) with isolation_env / isolation_flag, risky, env_files,",
    "identity_patterns. Known tools (vercel, cloudflare, github, \u2026) are prefilled; check them anyway.",
    "1. `platform_get` to see what is set now.",
    "2. For anything missing or unsure, look it up: run `<binary> --help`, `<binary> login --help`,",
    "   or read the tool's docs. Find: the install command, the login command, a command that",
    "   prints who is logged in, the env var or flag that moves its config folder (so each account",
    "   is isolated), its API token env var(s), and subcommands that delete things or touch production.",
    "3. `platform_update` with what you found. Prefer isolation=env (or xdg) over home.",
    "4. If it is not installed: `platform_install` (the user approves), then `account_login_wait`.",
    "5. Offer to add the first account with `account_login_start`.",
    "",
    "## Other tools",
    "- `resolve` turns words (\"work github\") into refs. `why` explains a value in a folder.",
    "- `env_scan` / `env_import` move secrets out of `.env` files into the keyring.",
    "- `audit_list` shows what ran.",
};

std::string serversDocument(const std::string& helper) {
    const Json document = {{"mcpServers", {{"lirm", {{"command", helper}, {"args", Json::array({"mcp"})}}}}}};
    return JSONCoding::encodeString(document, true);
}

std::string opencodeDocument(const std::string& helper) {
    const Json document = {
        {"$schema", opencodeSchema},
        {"mcp",
         {{"lirm", {{"type", "local"}, {"command", Json::array({helper, "mcp"})}, {"enabled", true}}}}}};
    return JSONCoding::encodeString(document, true);
}

std::string quotedPath(const fs::path& path) {
    return Shell::quote(path.string());
}

} // namespace

const std::vector<AgentKind>& agents() {
    static const std::vector<AgentKind> kinds{
        {"claude", "Claude Code"}, {"codex", "Codex"}, {"gemini", "Gemini CLI"}, {"opencode", "opencode"}};
    return kinds;
}

const std::string& instructions() {
    static const std::string text = [] {
        std::string out;
        for (std::size_t i = 0; i < std::size(instructionLines); ++i) {
            out += (i == 0 ? "" : "\n");
            out += instructionLines[i];
        }
        return out;
    }();
    return text;
}

void prepareWorkspace(const std::string& helper) {
    const fs::path root = LirmPaths::agentRoot();
    const fs::path workspace = LirmPaths::agentWorkspace();
    SecureFS::makeDirectory(root, 0700);
    SecureFS::makeDirectory(workspace, 0700);
    SecureFS::makeDirectory(workspace / ".gemini", 0700);
    for (const fs::path& file : {root / "instructions.md", workspace / "AGENTS.md", workspace / "CLAUDE.md",
                                 workspace / "GEMINI.md"}) {
        SecureFS::write(instructions(), file, 0600);
    }
    const std::string servers = serversDocument(helper);
    SecureFS::write(servers, root / "mcp.json", 0600);
    SecureFS::write(servers, workspace / ".gemini/settings.json", 0600);
    SecureFS::write(opencodeDocument(helper), workspace / "opencode.json", 0600);
}

std::string script(const AgentKind& kind, const std::string& helper,
                   const std::optional<std::string>& prompt) {
    const fs::path root = LirmPaths::agentRoot();
    std::string command;
    if (kind.binary == "claude") {
        command = "claude --mcp-config " + quotedPath(root / "mcp.json") +
                  " --append-system-prompt \"$(cat " + quotedPath(root / "instructions.md") + ")\"";
    } else if (kind.binary == "codex") {
        command = "codex -c " + Shell::quote("mcp_servers.lirm.command=" + TOML::quote(helper)) + " -c " +
                  Shell::quote("mcp_servers.lirm.args=[\"mcp\"]");
    } else {
        command = kind.binary;
    }
    if (prompt && !prompt->empty()) {
        const std::string separator = kind.binary == "gemini"     ? " -i "
                                      : kind.binary == "opencode" ? " --prompt "
                                                                  : " ";
        command += separator + Shell::quote(*prompt);
    }
    // The agent runs under the reaper beside the helper, the tab's process once the shell
    // has exec'd it: what the agent detaches stays below the reaper, which tells the
    // application whose it is.
    const fs::path reaper = fs::path(helper).parent_path() / AgentProcess::reaperName;
    return "cd " + quotedPath(LirmPaths::agentWorkspace()) + "; export LIRM_AI=1; exec " +
           quotedPath(reaper) + " " + Shell::quote(kind.binary) + " -- " + command;
}

} // namespace lirm::AgentLauncher
