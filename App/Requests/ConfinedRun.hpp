#pragma once
// The sandbox of one agent's `run`: what the command sees (Confinement), the AI-only
// socket that Lirm's helper inside reaches, and the token of a login the CLI keeps in
// the keyring, which the command could not read there itself.
//
// Inside, hidden: the support folder (the store, the socket and its token, every
// account's folder below it), the log and state folders, the defaults file's folder, the
// login folders of the accounts the plan does not use, the session's runtime folder and
// the session-bus socket. Shown: the plan's own login folders (the "-readonly" copy where
// the plan points there), <support>/git read-only, the agent folder (<support>/agent)
// read-write, the shim folder and the folders of the login PATH read-only (a program
// left there would run as the user later, outside), the SSH agent's socket, and the rest
// of the file system as the user has it (the project folder and the home folder among
// it); network included. The helper finds a socket and token of this run alone at
// <support>/lirm.sock and <support>/ipc-token: every request there is served as ai, for
// the run's agent. The real lirm.lock is seen read-only beside them, so an application
// started inside finds it held and leaves.
//
// The environment is the user's session's (Confinement::environment with the login
// PATH), never the application's own.
//
// Token: for an account whose own login folder the plan uses with full access, of a
// built-in platform whose shipped manifest has a token command, and whose token variable
// (the manifest's env "token") the plan does not set: the command runs outside the
// sandbox, off the main thread, with the shipped isolation of that folder, and its
// output, trimmed, becomes that variable and one more secret to mask. A command that
// fails adds nothing.
//
// Main thread only; the file and process work runs in runBlocking.
#include "App/Requests/CommandRunner.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmIPC/IPCRecords.hpp"

#include <QCoro/QCoroTask>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;
class IPCServer;

class ConfinedRun {
public:
    // How long a token command may take.
    static constexpr double tokenTimeout = 30;

    // Prepares the sandbox for the plan, which gains the tokens described above. Throws
    // ServiceError::denied when cwd lies in a hidden place, or Error when the socket cannot
    // be made.
    static QCoro::Task<std::unique_ptr<ConfinedRun>> open(AppServices& hub, ExecPlan& plan, std::string cwd,
                                                          std::optional<std::string> agentName);

    // The user's session environment with the login PATH; blocking (the first call may
    // probe the login shell).
    static std::map<std::string, std::string> sessionEnvironment();

    // Asks the device owner whether the command may run without confinement (never answered
    // by auto-approve). Refused: one denied "approval" entry and ServiceError::denied.
    static QCoro::Task<void> askUnconfined(AppServices& hub, std::string why, std::vector<std::string> argv,
                                           std::string cwd, RequestContext context);

    // The question's title.
    static constexpr const char* unconfinedTitle = "Run without confinement?";

    ConfinedRun(const ConfinedRun&) = delete;
    ConfinedRun& operator=(const ConfinedRun&) = delete;
    // Stops the run's socket and removes its socket and token files.
    ~ConfinedRun();

    const CommandLaunch& launch() const { return launch_; }

private:
    ConfinedRun() = default;

    std::unique_ptr<IPCServer> server_;
    std::string socket_;
    std::string token_;
    CommandLaunch launch_;
};

} // namespace lirm
