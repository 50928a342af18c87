#pragma once
// The steps of the hub's one-time start-up chain (AppServices::runStartupChain runs
// them in this order after the model's first load), and the server's status texts.
//
// Main thread only; none of them throws.
#include <string>
#include <string_view>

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

// Once per settings store: every account that is not production and whose policy asks
// before risky commands with read-only AI access moves to approve never and AI access
// yes. The setting is recorded first, so a move that fails half-way is not repeated.
void migrateToNoAsk(AppServices& hub);

// Turns the `.lirm.toml` of each known folder that has no application-side binding yet
// into one; the files stay as they are. A file that cannot be read or parsed is not
// imported (it would otherwise hide the file's later fixes behind an empty binding).
void importFolderFiles(AppServices& hub);

} // namespace Startup

} // namespace lirm
