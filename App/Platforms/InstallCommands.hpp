#pragma once
// Install commands made to work on this machine (InstallCommand::reliable over the user's
// login shell, ShellProbes), and the shell probes the installers ask, as tasks of the main
// loop: every probe starts a login shell and may take tens of seconds (a whole adjustment up to
// about 70 s), so each runs through runBlocking and the loop keeps running meanwhile.
// None of them needs the hub; none holds state.
//
// Errors: reliableInstallCommand throws ServiceError::invalid with InstallCommand's texts
// (no Node.js, no Homebrew); the probes never throw.
#include <QCoro/QCoroTask>
#include <cstdint>
#include <optional>
#include <string>

namespace lirm::InstallCommands {

// The command as it must run here; the text that an approval shows and that the tab runs.
QCoro::Task<std::string> reliableInstallCommand(std::string command);

QCoro::Task<bool> shellHas(std::string command);
QCoro::Task<bool> npmGlobalWritable();
QCoro::Task<bool> shellPATHContains(std::string folder);

// What an install job that ended badly says: "The install failed (exit N). The terminal
// tab shows why." ("?" without a code), and, when it exited cleanly but the CLI is not
// found, "The install finished, but <binary> was not found. Open a new terminal and run:
// which <binary>".
std::string failedJobMessage(std::optional<std::int32_t> exitCode);
std::string notFoundJobMessage(const std::string& binary);

// Whether an install that ended with `exitCode` put its CLI there: one that was missing before
// and is found now is installed whatever the installer answered (installers that fail at a last,
// optional step are common); one that was there before proves nothing, so the exit code decides
// (a failed update leaves the old binary behind).
bool counted(bool foundBefore, bool foundAfter, std::optional<std::int32_t> exitCode);
// What a job that counts as installed adds to its message when the installer did not exit
// with 0: " (the installer exited with N)", or " (the installer ended without an exit code)";
// nothing after a clean exit.
std::string exitNote(std::optional<std::int32_t> exitCode);

} // namespace lirm::InstallCommands
