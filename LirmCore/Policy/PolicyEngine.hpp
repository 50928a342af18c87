#pragma once
// Whether one command may use one account's login: run, ask the user first, or refuse.
// Pure functions of their arguments, safe on any thread; none of them fails.
//
// Risky patterns are matched against the command's words, not as regular expressions:
// every argument is lower-cased (full Unicode mapping) and cut at space, tab, line feed,
// ";", "(", ")", "|", "&" and "`", and a word holding "/" is followed by its last path
// component, so commands behind shell operators and paths ("sh -c 'a && /bin/rm x'")
// count. A pattern is lower-cased and trimmed of blanks, then
//   - several words ("db reset"): they occur as a consecutive run of command words;
//   - a flag ("--force"): a word equals it or starts with it followed by "=";
//   - a plain word ("delete"): a word equals it or starts with it followed by ":".
// So "rm" matches rm and RM, never rmdir or --rm, and "force" never matches --force.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Policy/PolicyDecision.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lirm::PolicyEngine {

// The 14 built-in patterns: delete, destroy, drop, remove, rm, purge, reset, migrate,
// truncate, prune, rollback, revoke, --force, force.
const std::vector<std::string>& defaultRisky();

// The patterns that match argv (executable first), each as it stands in `patterns`, in
// the order of the list; a pattern listed twice is reported twice. Blank patterns are
// skipped.
std::vector<std::string> riskyMatches(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& patterns);

// Whether argv is the manifest's login command: the login text's words after the
// executable, up to the first option, lower-cased, must begin argv after its executable
// (compared lower-cased, argument by argument). No manifest, no login command, or no such
// words: never a login.
bool isLogin(const std::vector<std::string>& argv, const std::optional<PlatformManifest>& manifest);
// The same with the manifest in place (nullptr: none), so that a caller holding the
// manifests need not copy one into an optional.
bool isLogin(const std::vector<std::string>& argv, const PlatformManifest* manifest);

// The decision for one account. Patterns: the built-in ones, the manifest's, the
// account's. An AI agent is refused an account without AI access before anything else;
// an AI login asks without device-owner authentication when askOnLogin is on; otherwise
// an AI run asks by the approve mode, with device-owner authentication on a production
// account. Other callers run freely on non-production accounts; on a production account
// they ask (always with device-owner authentication) for a risky command, and for every
// command in mode always. The reasons name the account as "platform/name" and at most
// the first three distinct matched patterns.
PolicyDecision evaluate(const std::vector<std::string>& argv, const Account& account,
                        const std::optional<PlatformManifest>& manifest, Caller caller, bool askOnLogin);
// The same with the manifest in place (nullptr: none).
PolicyDecision evaluate(const std::vector<std::string>& argv, const Account& account,
                        const PlatformManifest* manifest, Caller caller, bool askOnLogin);

} // namespace lirm::PolicyEngine
