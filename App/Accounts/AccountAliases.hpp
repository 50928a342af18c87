#pragma once
// Shortcut aliases and the shim folder kept in step with the accounts. The login
// flow, relogin, account updates, token accounts, backup import and the platform
// operations call these; the signatures are final.
//
// An alias chosen here is a short lower-case command name made from the CLI's name
// and the account's name (AccountNaming::aliasCandidates) that passes the shim-name
// rule, that no account (ignoring letter case) and no platform's binary already
// has, that is not one of the reserved names or a word of the shells and that names
// no command on the user's login-shell PATH. That PATH is learned from a login shell, which may take
// seconds the first time: the look-up runs through runBlocking, so the
// operations that need it are tasks.
//
// Shortcuts switch themselves on once, when the first accounts exist
// ("shortcuts.autoEnabled"); after the user switches them off they stay off.
//
// Main thread only. A task holds the hub without owning it: when the hub goes while
// one waits, it ends without doing anything more.
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/Platform.hpp"

#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <string_view>

namespace lirm {

class AppServices;

namespace AccountAliases {

// Yes/no in the user-defaults store: shortcuts were switched on automatically once.
inline constexpr std::string_view autoEnabledSetting = "shortcuts.autoEnabled";

// The names never suggested as aliases (AccountNaming::reservedNames).
const std::set<std::string, std::less<>>& reservedNames();

// Whether a shim of the alias would hide a command of the user's: a builtin or reserved
// word of bash or zsh (AccountNaming::shellWords), or an executable of that name in a
// folder of `path` (LoginShell::which: the shim folder is not searched). Exact, as
// the shell looks commands up: a shim "Git" hides no git. Blocks only for the file
// look-ups.
bool hidesCommand(std::string_view alias, const std::string& path);

// The user's login-shell PATH as far as it is known without waiting: the latest probe
// (LoginShell::cachedUserPATH), else LoginShell::fallbackPATH, where sudo, git and ls
// live. For the checks that run on the main thread without suspending.
std::string knownUserPATH();

// Probes the user's login-shell PATH off the main thread unless a probe answered
// before, so that knownUserPATH answers the user's own folders afterwards. Never
// throws: a pool that refuses the work leaves knownUserPATH as it was.
QCoro::Task<void> learnUserPATH();

// The first free candidate for an account of that name on the platform, or none.
QCoro::Task<std::optional<std::string>> suggestAlias(AppServices& hub, Platform platform,
                                                     std::string accountName);

// Gives every account of the platform (a platform id) without an alias, or with an
// empty one, a suggested alias, in the order of the model's accounts, each seeing
// the ones given before it as taken; then autoEnableShortcuts, then a shim sync
// when the shims are installed. A platform the model does not know changes
// nothing. Never throws: a save, install or sync that fails is dropped.
QCoro::Task<void> ensureAliases(AppServices& hub, std::string platform);

// Once, when the model has any account: sets "shortcuts.autoEnabled" and installs
// the shims unless they are installed. Never throws.
QCoro::Task<void> autoEnableShortcuts(AppServices& hub);

// The shim folder brought in line, plus the shells' PATH lines, for the bundled
// helper; entry "shims.install" with the shim folder (with ~) as detail. The shim
// manager's error is thrown, and then there is no entry.
QCoro::Task<void> installShims(AppServices& hub, Caller caller, RequestContext context);
inline QCoro::Task<void> installShims(AppServices& hub, Caller caller) {
    // Not a coroutine: g++ 12 destroys a coroutine's defaulted class-type argument
    // twice, so the default is made here and moved in.
    RequestContext context;
    return installShims(hub, caller, std::move(context));
}

// The shim folder brought in line with the model's platforms and accounts. No entry;
// the shim manager's error is thrown.
QCoro::Task<void> syncShims(AppServices& hub);

// When the shims are installed or their folder exists, a sync, whose error only goes
// to the log at WARN. Returns at once; the sync has taken its turn with the shim
// manager before it returns, so a later operation of the manager runs after it.
// Never throws.
void syncShimsIfInstalled(AppServices& hub);

} // namespace AccountAliases

} // namespace lirm
