/*
 * Builds shell command lines that hand a new terminal tab over to the bundled helper or to an AI
 * agent, and opens those tabs through the hub's terminal manager. The script functions only put
 * text together; the launching functions choose title and environment, open the tab and then bring
 * the window forward. openShell() and askAgent() also write an audit entry, once the tab is open.
 * Of the launchers, askAgent() alone checks that the tab's process started and turns exceptions
 * into a reported failure.
 */
#include "App/Terminal/LaunchOperations.hpp"

#include "App/Agents/AgentHub.hpp"
#include "App/Agents/AgentLauncher.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Terminal/TerminalManager.hpp"
#include "App/Tools/BinaryDetector.hpp"
#include "LirmCore/Agents/AgentEnvironment.hpp"
#include "LirmCore/Support/Error.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Text.hpp"

#include <chrono>
#include <exception>
#include <filesystem>

namespace lirm::LaunchOperations {

namespace {

std::string helperPath() {
    return LirmPaths::bundledHelper().string();
}

AuditEntry entry(std::string action, std::vector<std::string> accounts, std::optional<std::string> detail) {
    return AuditEntry{Hashing::uuid(),     std::chrono::system_clock::now(),
                      Caller::user,        std::move(action),
                      std::nullopt,        std::nullopt,
                      std::move(accounts), {},
                      std::nullopt,        "ok",
                      std::nullopt,        std::move(detail),
                      std::nullopt};
}

// lexically_normal() keeps a trailing slash, which leaves no filename, so parent_path() strips it
// first: "/work/api/" becomes "/work/api" and gives "api". The root "/" has no filename even then,
// and the folder string itself is returned.
std::string lastComponent(const std::string& folder) {
    std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    if (!path.has_filename()) {
        path = path.parent_path();
    }
    const std::string name = path.filename().string();
    return name.empty() ? folder : name;
}

} // namespace

// The cut ends before the UUID's first hyphen, so the id holds only letters, digits and the one
// hyphen of its prefix. accountShellScript() relies on that, because it puts the session into the
// script without quotes.
std::string newSessionID() {
    return "lirm-" + Hashing::uuid().substr(0, 8);
}

// The first exec lets the helper take over the shell's process, so no shell prompt is left behind
// when the CLI ends.
std::string cliScript(const std::string& helper, const PlatformManifest& manifest, const Account& account) {
    return "cd ~; exec " + Shell::quote(helper) + " exec " + Shell::quote(manifest.primaryBinary()) +
           " --account " + Shell::quote(account.ref()) + " --";
}

std::string accountShellScript(const std::string& helper, const Account& account,
                               const std::string& session) {
    const std::string h = Shell::quote(helper);
    const std::string r = Shell::quote(account.ref());
    // The export comes first so that the helper's "use" command finds LIRM_SESSION in its
    // environment. That command's output is dropped, and the ";" lets the script go on even if it
    // fails; the final "run" names the account itself. The reference is an argument to printf, not
    // part of the format, so a percent sign in it prints as it stands.
    return "export LIRM_SESSION=" + session + "; " + h + " use " + r +
           " >/dev/null 2>&1; cd ~; printf '\\033[1;36m[lirm]\\033[0m This terminal uses %s\\n' " + r +
           "; exec " + h + " run --account " + r + " -- \"${SHELL:-/bin/zsh}\" -l";
}

std::string folderShellScript(const std::string& helper, const std::string& folder) {
    // The exit keeps the user from landing in a shell in some other folder when cd fails. The
    // shortened "~" form is for the greeting only: a quoted tilde is not expanded, so cd needs the
    // full path.
    return "cd " + Shell::quote(folder) +
           " || exit 1; printf '\\033[1;36m[lirm]\\033[0m Bindings for %s are active\\n' " +
           Shell::quote(LirmPaths::tilde(folder)) + "; exec " + Shell::quote(helper) +
           " run -- \"${SHELL:-/bin/zsh}\" -l";
}

void startCLI(AppServices& hub, const Account& account) {
    const auto& manifests = hub.model().manifests();
    auto manifest = manifests.find(account.platform);
    if (manifest == manifests.end()) {
        return;
    }
    std::map<std::string, std::string> environment = LoginShell::baseEnvironment();
    // A CLI started from the window must never believe it runs inside an AI agent.
    for (const char* name : {"CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "LIRM_AI"}) {
        environment.erase(name);
    }
    hub.terminals().open(manifest->second.primaryBinary() + " \u00b7 " + account.name,
                         cliScript(helperPath(), manifest->second, account), environment);
    hub.bringToFront(true);
}

void openShell(AppServices& hub, const Account& account) {
    hub.terminals().open(account.ref(), accountShellScript(helperPath(), account, newSessionID()),
                         LoginShell::baseEnvironment());
    hub.audit(entry("terminal.open", {account.ref()}, std::nullopt));
    hub.bringToFront(true);
}

void openShellInFolder(AppServices& hub, const std::string& folder) {
    const std::string path = folder == "global" ? LirmPaths::home().string() : folder;
    hub.terminals().open(lastComponent(path), folderShellScript(helperPath(), path),
                         LoginShell::baseEnvironment());
    hub.bringToFront(true);
}

bool askAgent(AppServices& hub, const std::string& prompt) {
    std::optional<AgentKind> chosen;
    for (const AgentKind& kind : AgentLauncher::agents()) {
        if (hub.detector().isInstalled(kind.binary) == true) {
            chosen = kind;
            break;
        }
    }
    if (!chosen) {
        hub.model().setBanner(std::string(noAgentBanner));
        return false;
    }
    try {
        const std::string helper = helperPath();
        AgentLauncher::prepareWorkspace(helper);
        const std::string script = AgentLauncher::script(*chosen, helper, prompt);
        // The agent must not inherit a token or one of Lirm's per-terminal variables from
        // the application's own environment.
        std::map<std::string, std::string> environment =
            AgentEnvironment::scrubbed(LoginShell::baseEnvironment(), AgentHub::secretVariables(hub));
        // Set after the scrub, so it stands whatever the scrub took out.
        environment["LIRM_AI"] = "1";
        TerminalTab* tab = hub.terminals().open(chosen->name, script, environment);
        if (tab->view()->processId() == 0) {
            // A tab whose shell never started shows nothing; the caller must not report the
            // agent as started.
            hub.terminals().close(tab);
            // Thrown so that this case ends in the same handler as a workspace that could not be
            // prepared. The tab is closed beforehand, since the handler cannot reach it.
            throw Error(chosen->name + " could not be started in a terminal.");
        }
        hub.audit(entry("agent.open", {}, chosen->binary));
        hub.bringToFront(true);
    } catch (const std::exception& error) {
        hub.reportFailure(error.what());
        // The caller shows the start as done only when a tab runs the agent.
        return false;
    }
    return true;
}

std::string platformSetupPrompt(const std::string& name, const std::optional<PlatformManifest>& current) {
    std::string text =
        "Set up the " + name + " CLI in lirm so I can use it with several accounts. " +
        "Check its install command, login command, a command that prints who is logged in, " +
        "how to give each account its own config folder (env var or flag), its API token env var, " +
        "and which subcommands delete things or touch production. " +
        "Then save it with platform_add (if it is missing) and platform_update. Install it if needed. ";
    if (current) {
        // Values the manifest lacks appear as "none"; two binaries gh and hub read
        // "binaries=gh,hub".
        text += "Current values: binaries=" + Text::joined(current->binaries, ",") +
                ", install=" + current->install.value_or("none") +
                ", login=" + current->login.value_or("none") + ", check=" + current->check.value_or("none") +
                ", isolation=" + std::string(toString(current->isolation.method)) + ". ";
    }
    return text + "Keep it short and tell me when it is ready.";
}

} // namespace lirm::LaunchOperations
