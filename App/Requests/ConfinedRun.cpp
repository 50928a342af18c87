/*
 * Builds the sandboxed launch of one exec plan and, for a command that cannot be confined, puts
 * the question to the device owner. open() collects paths, account folders and bus addresses into
 * Places, prepare() turns them in the background into a sandbox layout, an environment and login
 * tokens, and open() then adds the tokens to the plan and starts an IPC server of this run's own.
 * That server's socket and token file appear inside the sandbox under the application's usual
 * names. The finished object carries the environment and wrapper words for the launch, and has to
 * outlive the command, since its destructor stops the server and deletes both files.
 */
#include "App/Requests/ConfinedRun.hpp"

#include "App/Approvals/ApprovalCenter.hpp"
#include "App/MCP/AgentText.hpp"
#include "App/MCP/ToolApproval.hpp"
#include "App/Model/AppServices.hpp"
#include "App/Model/RunInBackground.hpp"
#include "App/Model/ServiceError.hpp"
#include "App/Requests/RequestRouter.hpp"
#include "LirmCore/Support/Confinement.hpp"
#include "LirmCore/Support/Hashing.hpp"
#include "LirmCore/Support/LoginShell.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmCore/Support/SecureFS.hpp"
#include "LirmCore/Support/Shell.hpp"
#include "LirmCore/Support/Unicode.hpp"
#include "LirmCore/Tools/ShippedManifest.hpp"
#include "LirmIPC/IPCServer.hpp"

#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace lirm {

namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::string>;

// A token command's output is one line; anything longer is no token.
constexpr std::size_t tokenOutputCap = 65536;

// An unset variable and one set to nothing both give the empty string, so callers test only for
// empty. The value is copied at once, because a later change to the environment may invalidate the
// pointer.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// An account whose own login folder the plan uses with full access, of a built-in
// platform: it may get the token its CLI keeps in the keyring.
struct TokenCandidate {
    std::string platform;
    std::string configDir;
};

// What the sandbox is made of, as the main thread knows it; the background work resolves
// links and looks at the disk.
struct Places {
    std::string support;
    std::string logs;
    std::string defaultsFolder;
    std::string shims;
    std::string runtimeDir;
    std::string busAddress;
    std::string sshAuthSocket;
    std::vector<std::string> shown;  // the plan's login folders
    std::vector<std::string> others; // every other account's
    std::vector<TokenCandidate> candidates;
    // Names the plan sets itself, collected before any token is added. tokenOf() fetches nothing
    // for a variable found here, so the plan's own value stands.
    std::set<std::string> planVariables;
    std::string cwd;
    // Real location on disk, below the support folder; the sandbox shows it under another name
    // (see `placed` in prepare()).
    std::string socket;
    std::string tokenFile;
    std::string token;
};

// What prepare() hands back to open(). When refusal is set, no token command has run and no token
// file was written, so the other fields are not to be used.
struct Prepared {
    Confinement::Layout layout;
    Environment environment;
    std::vector<std::pair<std::string, std::string>> tokens; // variable, value
    std::optional<std::string> refusal;
};

// Resolves links in the part of the path that exists and keeps the missing rest, so /a/link/new
// with link pointing to /b gives /b/new. Folders are compared by prefix later, which only works on
// real locations. On an error the path stays as given.
std::string resolved(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(path, error);
    return error ? path : canonical.string();
}

// Turns /h/.tool// into /h/.tool and leaves / alone. Without it the "-readonly" suffix would land
// after the slash and name a child instead of the sibling folder.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// True when the plan sets every one of these variables to exactly these values. The empty case is
// answered first, because all_of over nothing is true and would make an account without variables
// count as used.
bool planSets(const ExecPlan& plan, const Environment& variables) {
    if (variables.empty()) {
        return false;
    }
    return std::all_of(variables.begin(), variables.end(), [&](const auto& pair) {
        const auto found = plan.env.find(pair.first);
        return found != plan.env.end() && found->second == pair.second;
    });
}

// The arguments must stand in the plan's command next to each other and in this order. An empty
// list is no match, although std::search would find it at the start.
bool planPasses(const ExecPlan& plan, const std::vector<std::string>& arguments) {
    return !arguments.empty() && std::search(plan.argv.begin(), plan.argv.end(), arguments.begin(),
                                             arguments.end()) != plan.argv.end();
}

enum class FolderUse { none, full, readOnly };

// Which of the account's folders the plan points its CLI at.
FolderUse folderUse(const ExecPlan& plan, const Account& account, const PlatformManifest& manifest) {
    if (account.configDir.empty() || manifest.isolation.method == IsolationMethod::none) {
        return FolderUse::none;
    }
    const auto uses = [&](const std::string& folder) {
        return planSets(plan, manifest.isolation.environment(folder)) ||
               planPasses(plan, manifest.isolation.arguments(folder));
    };
    // The read-only copy is tested first, so it wins when a plan points at both. For /h/.tool the
    // two folders tried are /h/.tool-readonly and then /h/.tool.
    if (uses(withoutTrailingSlashes(account.configDir) + "-readonly")) {
        return FolderUse::readOnly;
    }
    return uses(account.configDir) ? FolderUse::full : FolderUse::none;
}

// Leaves an existing folder and its mode untouched; only a missing one is created, with mode 0700.
void makeFolder(const std::string& folder) {
    try {
        if (!SecureFS::exists(folder)) {
            SecureFS::makeDirectory(folder, 0700);
        }
    } catch (const std::exception&) {
        // A folder that cannot be made cannot be written from inside either.
    }
}

// Runs the platform's shipped token command for one account and returns its output, blocking
// meanwhile. `variable` is filled only on success. Every handled failure gives none, and the
// confined command then simply starts without that token.
std::optional<std::string> tokenOf(const TokenCandidate& candidate, const Places& places,
                                   const Environment& session, std::string& variable) {
    const std::set<std::string>& planVariables = places.planVariables;
    const std::optional<ShippedManifest::Shipped> shipped = ShippedManifest::named(candidate.platform);
    if (!shipped || !shipped->tokenCommand) {
        return std::nullopt;
    }
    const auto tokenVariable = shipped->manifest.env.find("token");
    if (tokenVariable == shipped->manifest.env.end() || planVariables.contains(tokenVariable->second)) {
        return std::nullopt;
    }
    std::vector<std::string> words = Shell::split(*shipped->tokenCommand);
    if (words.empty()) {
        return std::nullopt;
    }
    const auto path = session.find("PATH");
    // Looked up on the session's own PATH, the same one whose folders prepare() mounts read-only.
    const std::optional<std::string> program = LoginShell::which(
        words.front(), path != session.end() ? std::optional<std::string>(path->second) : std::nullopt);
    if (!program) {
        return std::nullopt;
    }
    std::vector<std::string> arguments(words.begin() + 1, words.end());
    for (std::string& argument : shipped->manifest.isolation.arguments(candidate.configDir)) {
        arguments.push_back(std::move(argument));
    }
    // The shipped isolation, not the stored one: only what the application ships runs here.
    // It reads the keyring, so it gets the bus the sandbox hides.
    Environment environment = session;
    if (!places.busAddress.empty()) {
        environment["DBUS_SESSION_BUS_ADDRESS"] = places.busAddress;
    }
    // Applied last, so the account's isolation variables win over session variables of the same
    // name.
    for (auto& [name, value] : shipped->manifest.isolation.environment(candidate.configDir)) {
        environment[name] = std::move(value);
    }
    // Runs directly, not through the sandbox's wrapper words, with the account's folder as working
    // directory.
    const ShellResult result = Shell::run(*program, arguments, environment, candidate.configDir,
                                          ConfinedRun::tokenTimeout, false, tokenOutputCap);
    if (!result.ok()) {
        return std::nullopt;
    }
    std::string token = Unicode::trimmedWhitespace(result.output);
    // After trimming, "abc\n" becomes the token "abc", while "abc\ndef" is rejected as more than
    // one line. A NUL is rejected too, since an environment value would end there.
    if (token.empty() || token.find_first_of("\n\r") != std::string::npos ||
        token.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    variable = tokenVariable->second;
    return token;
}

// Does the blocking part of open(), off the main thread. The order matters: the layout comes
// first, then the check of the working directory, and only then the token commands and the token
// file, so a refused run leaves no secret behind.
Prepared prepare(const Places& places) {
    Prepared prepared;
    prepared.environment = ConfinedRun::sessionEnvironment();

    // Hidden folders that do not exist would be made inside, on the user's disk, where the
    // application reads them later: they are made private first, as the application would.
    for (const std::string& folder : {places.logs, places.defaultsFolder}) {
        makeFolder(folder);
    }
    makeFolder(LirmPaths::agentRoot().string());

    Confinement::Layout& layout = prepared.layout;
    // Resolved once and reused for the placed files below, so their targets lie under the same
    // spelling of the hidden folder.
    const std::string support = resolved(places.support);
    layout.hiddenFolders = {support, resolved(places.logs), resolved(places.defaultsFolder)};
    for (const std::string& folder : places.others) {
        layout.hiddenFolders.push_back(resolved(folder));
    }
    // Stays empty when the variable is unset, so that no empty path is added to the hidden
    // folders.
    const std::string runtimeDir = places.runtimeDir.empty() ? "" : resolved(places.runtimeDir);
    if (!runtimeDir.empty()) {
        // The bus, the keyring's own socket and the user's service manager live here.
        layout.hiddenFolders.push_back(runtimeDir);
    }
    // Sockets are hidden one by one as well, because a bus address can name one outside the
    // runtime folder.
    for (const std::string& socket : Confinement::busSockets(places.busAddress, runtimeDir)) {
        layout.hiddenFiles.push_back(resolved(socket));
    }

    // Both kinds of shown folder are mounted writable, the "-readonly" copy too: the suffix names
    // which folder it is, not how it is mounted.
    for (const std::string& folder : places.shown) {
        layout.readWrite.push_back(resolved(folder));
    }
    layout.readWrite.push_back(resolved(LirmPaths::agentRoot().string()));
    // Lies below the hidden support folder and therefore has to be shown again by name.
    layout.readOnly.push_back(resolved((fs::path(places.support) / "git").string()));
    layout.readOnly.push_back(resolved(places.shims));
    if (!places.sshAuthSocket.empty() && places.sshAuthSocket.front() == '/') {
        layout.readOnly.push_back(resolved(places.sshAuthSocket));
    }
    // The folders of the login PATH stay read-only: a program left there would run as the
    // user later, the token commands above among them, outside any sandbox. A folder that
    // holds the home or the run's own folder is left as it is.
    const std::string home = resolved(LirmPaths::home().string());
    const std::string cwd = resolved(places.cwd);
    if (const auto path = prepared.environment.find("PATH"); path != prepared.environment.end()) {
        std::size_t start = 0;
        // For "/usr/bin:/opt/bin" (17 characters) the entries are cut at 0 to 8 and 9 to 17; start
        // then becomes 18 and the loop ends. Setting start before the `continue` below keeps a
        // skipped entry from looping forever.
        while (start <= path->second.size()) {
            std::size_t end = path->second.find(':', start);
            if (end == std::string::npos) {
                end = path->second.size();
            }
            const std::string entry = path->second.substr(start, end - start);
            start = end + 1;
            // An empty or relative entry depends on the current folder, so there is no fixed
            // folder to mount.
            if (entry.empty() || entry.front() != '/') {
                continue;
            }
            const std::string folder = resolved(entry);
            // within(a, b) asks whether a lies in b. With the home at /home/u, the entry
            // /home/u/bin becomes read-only, while /home is skipped because mounting it so would
            // cover the whole home.
            if (!Confinement::within(home, folder) && !Confinement::within(cwd, folder)) {
                layout.readOnly.push_back(folder);
            }
        }
    }

    // Each pair is the real file, then the path it has inside. A client in the sandbox that opens
    // the usual lirm.sock thus reaches this run's server, and reads this run's token.
    layout.placed.push_back({places.socket, support + "/lirm.sock"});
    layout.placed.push_back({places.tokenFile, support + "/ipc-token"});
    const std::string lock = support + "/lirm.lock";
    // Keeps its own path, which hiding the support folder would otherwise cover; a missing lock is
    // not placed.
    if (SecureFS::exists(lock)) {
        layout.placed.push_back({lock, lock});
    }

    layout.cwd = cwd;
    // Whether a path lies in a folder that is shown again despite a hidden parent.
    const auto seen = [&](const std::string& path) {
        const auto inside = [&](const std::string& base) { return Confinement::within(path, base); };
        return std::any_of(layout.readWrite.begin(), layout.readWrite.end(), inside) ||
               std::any_of(layout.readOnly.begin(), layout.readOnly.end(), inside);
    };
    // A working directory in another account's folder is refused, but one in the support folder's
    // git passes, since that is mounted again.
    for (const std::string& hidden : layout.hiddenFolders) {
        if (Confinement::within(layout.cwd, hidden) && !seen(layout.cwd)) {
            prepared.refusal =
                "The folder " + LirmPaths::tilde(places.cwd) +
                " is one of Lirm's own or another account's; an agent's command cannot run there.";
            return prepared;
        }
    }

    for (const TokenCandidate& candidate : places.candidates) {
        std::string variable;
        if (std::optional<std::string> token = tokenOf(candidate, places, prepared.environment, variable)) {
            prepared.tokens.emplace_back(std::move(variable), std::move(*token));
        }
    }

    // The folder must exist before the token file is written, and open() later starts the server
    // on a socket in the same folder.
    SecureFS::makeDirectory(fs::path(places.socket).parent_path(), 0700);
    SecureFS::writePrivate(places.token + "\n", places.tokenFile, 0600);
    return prepared;
}

} // namespace

// Token commands and the confined command both start from this environment, so they search the
// same PATH.
Environment ConfinedRun::sessionEnvironment() {
    return Confinement::environment(LoginShell::baseEnvironment(), LoginShell::userPATH(false));
}

// Changes `plan`, adding token variables and masks, so it has to finish before the plan is run.
// `plan` is held by reference across the wait: the caller keeps it alive until the task ends.
// Throws when the working directory is refused or the application goes away meanwhile.
QCoro::Task<std::unique_ptr<ConfinedRun>> ConfinedRun::open(AppServices& hub, ExecPlan& plan, std::string cwd,
                                                            std::optional<std::string> agentName) {
    Places places;
    places.support = LirmPaths::support().string();
    places.logs = LirmPaths::logDirectory().string();
    places.defaultsFolder = LirmPaths::defaultsFile().parent_path().string();
    places.shims = LirmPaths::shimDirectory().string();
    places.runtimeDir = environmentValue("XDG_RUNTIME_DIR");
    places.busAddress = environmentValue("DBUS_SESSION_BUS_ADDRESS");
    places.sshAuthSocket = environmentValue("SSH_AUTH_SOCK");
    places.cwd = cwd;
    for (const auto& [name, value] : plan.env) {
        places.planVariables.insert(name);
    }

    std::set<std::string> shown;
    for (const Account& account : hub.model().accounts()) {
        const std::optional<Platform> platform = hub.model().platform(account.platform);
        const bool inPlan =
            std::find(plan.accounts.begin(), plan.accounts.end(), account.ref()) != plan.accounts.end();
        // Only an account the plan lists, on a known platform, can have a folder shown. Any other
        // account's folders stay hidden.
        const FolderUse use =
            inPlan && platform ? folderUse(plan, account, platform->manifest) : FolderUse::none;
        if (account.configDir.empty()) {
            continue;
        }
        const std::string full = withoutTrailingSlashes(account.configDir);
        const std::string copy = full + "-readonly";
        if (use == FolderUse::full) {
            shown.insert(full);
            // The use is `full` only when the platform was found, so the optional holds a value
            // here. A read-only copy never becomes a candidate for a token.
            if (platform->builtin) {
                places.candidates.push_back({account.platform, full});
            }
        } else if (use == FolderUse::readOnly) {
            shown.insert(copy);
        }
        // Both folders are listed whatever the use, and the shown ones are taken out after the
        // loop. With /h/.tool used in full, /h/.tool-readonly therefore remains hidden.
        places.others.push_back(full);
        places.others.push_back(copy);
    }
    // A folder two accounts share stays shown when the plan uses it.
    std::erase_if(places.others, [&](const std::string& folder) { return shown.contains(folder); });
    places.shown.assign(shown.begin(), shown.end());

    // A random name per run keeps the sockets and token files of simultaneous runs apart.
    const std::string id = Hashing::randomHex(8);
    const fs::path folder = LirmPaths::support() / "confined";
    places.socket = (folder / (id + ".sock")).string();
    places.tokenFile = (folder / (id + ".token")).string();
    places.token = Hashing::randomHex(32);

    auto run = std::unique_ptr<ConfinedRun>(new ConfinedRun());
    // Both paths are handed over before the background work creates anything, so any later throw
    // destroys the object and removes the files.
    run->socket_ = places.socket;
    run->token_ = places.tokenFile;

    // Becomes null if the services are destroyed during the wait; `hub` must not be touched after
    // it until this is checked.
    QPointer<AppServices> alive(&hub);
    Prepared prepared = co_await runBlocking([](const Places& given) { return prepare(given); }, places);
    if (!alive) {
        throw Error("Lirm is shutting down.");
    }
    if (prepared.refusal) {
        throw ServiceError::denied(*prepared.refusal);
    }
    for (auto& [variable, token] : prepared.tokens) {
        // Copied into the mask before the next line moves the token away. The mask is what keeps
        // the token out of the answered output.
        plan.mask.push_back(token);
        plan.env[variable] = std::move(token);
    }

    run->server_ = std::make_unique<IPCServer>(places.socket, places.token,
                                               RequestRouter::aiOnlyHandler(hub, std::move(agentName)));
    // Started only after prepare() has made the socket's folder, and before the launch is
    // returned, so the server is there when the command starts.
    run->server_->start();

    run->launch_.environment = std::move(prepared.environment);
    // The wrapper holds bubblewrap and then its arguments; the command's own program and arguments
    // follow these words.
    run->launch_.wrapper = {std::string(Confinement::bubblewrap)};
    for (std::string& argument : Confinement::arguments(prepared.layout)) {
        run->launch_.wrapper.push_back(std::move(argument));
    }
    co_return run;
}

ConfinedRun::~ConfinedRun() {
    // The server is empty when open() ended early. Otherwise it is stopped before its socket and
    // token file are deleted.
    if (server_) {
        server_->stop();
        server_.reset();
    }
    ::unlink(token_.c_str());
    ::unlink(socket_.c_str());
}

// Returns normally only after an approval and throws otherwise, so the caller may run the command
// unconfined once this task completes. It starts nothing itself. `why` appears in both the
// question and the refusal.
QCoro::Task<void> ConfinedRun::askUnconfined(AppServices& hub, std::string why, std::vector<std::string> argv,
                                             std::string cwd, RequestContext context) {
    ApprovalRequest request;
    request.id = Hashing::uuid();
    request.title = unconfinedTitle;
    request.reason = "Lirm cannot confine this command: " + why +
                     ". It runs without confinement, with everything you can reach: your keyring, "
                     "Lirm's own files and every login.";
    request.command = AgentText::escaped(Shell::commandLine(argv));
    request.cwd = cwd;
    request.caller = Caller::ai;
    // The device owner answers, never the auto-approve mode.
    request.biometric = true;
    request.created = hub.approvals().clock().now();
    // The answer can take long and the services may go meanwhile, so `hub` is used again only
    // after this pointer is checked.
    QPointer<AppServices> alive(&hub);
    const bool approved =
        co_await hub.approvals().request(std::move(request), ToolApproval::timeoutSeconds, context.cancel);
    if (!alive) {
        throw Error("Lirm is shutting down.");
    }
    if (!approved) {
        // A refusal is recorded before the throw, which ends the task; an approval is not recorded
        // here.
        ToolApproval::record(hub, context, "approval", "denied", std::string(unconfinedTitle), cwd);
        throw ServiceError::denied("The command did not run: Lirm cannot confine it here (" + why +
                                   "), and running it without confinement was not approved.");
    }
}

} // namespace lirm
