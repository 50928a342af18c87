#pragma once
// Terminal tabs that run the bundled helper, so that what the user types there gets an
// account's login or a folder's bindings, and an AI agent started on a prepared prompt. Each
// opens a selected tab and brings the window to the front with the terminal panel shown.
//
// The scripts quote every word for the shell (Shell::quote); they are given apart so the
// command lines can be checked without a tab.
//
// Main thread only. The tabs' base environment comes from the login shell's PATH, which the
// start-up chain has learned by the time the window offers these.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm {

class AppServices;

namespace LaunchOperations {

inline constexpr std::string_view noAgentBanner =
    "No AI agent found. Install Claude Code, Codex, Gemini CLI or opencode, then try again.";

// "lirm-" and the first 8 characters of a fresh lower-case UUID.
std::string newSessionID();

// "cd ~; exec <helper> exec <primary binary> --account <ref> --".
std::string cliScript(const std::string& helper, const PlatformManifest& manifest, const Account& account);
// Stores the account as the terminal's choice under the session, greets, and runs the
// user's login shell through the helper with that account.
std::string accountShellScript(const std::string& helper, const Account& account, const std::string& session);
// Goes to the folder (or ends), greets with the folder shown with "~", and runs the user's
// login shell through the helper.
std::string folderShellScript(const std::string& helper, const std::string& folder);

// The platform's CLI as that account, in a tab titled "<binary> · <account name>". An
// account whose platform the model does not know: nothing. No activity entry (the helper's
// request writes its own).
void startCLI(AppServices& hub, const Account& account);
// The user's shell bound to the account for the whole terminal session; entry
// "terminal.open" with the account's reference.
void openShell(AppServices& hub, const Account& account);
// The user's shell in the folder ("global": the home folder) with its bindings active, in a
// tab titled with the folder's last component. No entry.
void openShellInFolder(AppServices& hub, const std::string& folder);

// Starts the first installed agent of AgentLauncher::agents() on the prompt in the prepared
// workspace; entry "agent.open" with the agent's binary as detail. True when the tab opened.
// Without an installed agent, the banner noAgentBanner and false. When the workspace cannot
// be prepared or the tab's shell cannot start, "action failed: <why>" at WARN, the banner
// <why>, no tab, no entry, and false.
bool askAgent(AppServices& hub, const std::string& prompt);

// The prompt that asks an agent to describe a CLI for Lirm, with the current values when
// there is a manifest.
std::string platformSetupPrompt(const std::string& name, const std::optional<PlatformManifest>& current);

} // namespace LaunchOperations

} // namespace lirm
