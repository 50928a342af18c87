#pragma once
// The steps of the hub's one-time start-up chain (AppServices::runStartupChain runs
// them in this order after the model's first load), and the server's status texts.
//
// Main thread only; none of them throws.
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

namespace Startup {

// The setting that records the one-time move to the no-ask default.
inline constexpr std::string_view migratedNoAskKey = "policy.migratedNoAsk.v1";

// "Listening on <socket with ~>".
std::string listeningText(std::string_view socketPath);
// "Server failed: <why>".
std::string failedText(std::string_view description);

// A new approval or secret prompt brings the window to the front; closing the last
// terminal tab hides the terminal panel; each request the auto-approve mode answers is
// written to the activity log as "approval.auto". Each hook holds the hub without
// owning it.
void installHooks(AppServices& hub);

// Records that the no-ask default is in place, and changes no account: a fresh install
// has nothing to move, and a settings file that was lost must never widen the AI
// access of the accounts that exist.
void migrateToNoAsk(AppServices& hub);

enum class FolderImport {
    none,       // nothing to do: no file, the user's own binding, an unchanged import
    imported,   // the folder had no binding; it now has the file's
    reimported, // the binding was the untouched import of an earlier content; it now has this one
    asked,      // the content is new or changed and not trusted: the user is asked
    failed,     // the file could not be read or parsed, or the binding not stored (logged at WARN)
};

// One known folder's `.lirm.toml`, taken only when the user has trusted its content:
// imported when the folder has no application-side binding, or re-imported when the
// binding is still exactly what an earlier content of the file gave (a binding the user
// made or changed in the application is theirs and stays). A content nobody decided on
// is put to the user (FolderTrustQuestions) and imported once approved; a refused one
// is left alone. The file itself is never changed.
FolderImport importFolderFile(AppServices& hub, const std::string& folder);

// importFolderFile for each known folder, in order; logs "folder bindings: imported <n>
// .lirm.toml file(s) into Lirm" when any was imported or re-imported. A file that cannot
// be read or parsed is not imported (it would otherwise hide the file's later fixes
// behind an empty binding).
void importFolderFiles(AppServices& hub);

// Every platform's binaries, then every executable of every coding agent, each
// once, in that order.
std::vector<std::string> watchedBinaries(const AppServices& hub);

// In the background: looks up every platform's binaries and the agents' CLIs on the
// user's PATH, then rewrites the git identities (an error goes to the banner). Returns
// at once; the detector announces what it finds.
void refreshInstalled(AppServices& hub);

// In the background: reads the shim state and, when shims are installed (or their
// folder exists), brings the shim folder in line with the platforms and accounts. A
// failure is logged as "shims: <why>" at WARN. Returns at once.
void syncShims(AppServices& hub);

} // namespace Startup

} // namespace lirm
