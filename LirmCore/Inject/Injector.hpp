#pragma once
// Turns a resolution into everything one command run receives (an InjectionPlan):
// each account's configuration-folder isolation, its selected credentials read through
// the context's vault reader into environment variables or flag arguments, its fields,
// and the run's variables evaluated into the environment or into one generated env
// file. Planning is all or nothing: the first error ends it and no plan is returned.
// Its only effect on disk is the creation of an empty read-only configuration folder
// for restricted AI runs.
//
// Warnings, word for word:
//   No manifest for platform <platform>; skipped <platform>/<name>.
//   <display name> has no env var for role "<role>"; <platform>/<name>:<kind> not injected.
//   Output mode is "leave": vars are not injected; the tool reads its own env file.
//   <display name> sets the variable "<name>", which is not a valid variable name; skipped.
//   <platform>/<name> has a value with a NUL character for "<name>"; skipped.
//   The secret for <platform>/<name>:<kind> holds a NUL character; not injected.
//   Variable "<key>" is not a valid variable name; not injected.
//   Variable "<key>" has a value with a NUL character; not injected.
//   Variable "<key>" would replace the read-only configuration folder of <platform>/<name>; not injected.
//   The env file <path> lies outside <folder>, whose binding asks for it; not written.
// (keys shown with control characters escaped; paths in "~" form)
#include "LirmCore/Inject/InjectionContext.hpp"
#include "LirmCore/Inject/InjectionError.hpp"
#include "LirmCore/Inject/InjectionPlan.hpp"
#include "LirmCore/Models/FolderConfig.hpp"
#include "LirmCore/Resolve/Resolution.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm::Injector {

// Accounts are planned in ascending platform order (stably). A restricted account's
// isolation variables (pointing at its read-only folder) are never replaced by a
// variable of the run: such a variable is skipped with a warning. outputFolder is the folder
// whose binding chose `output` (Resolution::outputFolder): a generated env file must
// lie inside it, also after symbolic links are followed, or it is not written (a
// warning). Throws InjectionError, InterpolationError or what readSecret throws.
InjectionPlan plan(const std::vector<ResolvedAccount>& accounts, const std::vector<ResolvedVar>& vars,
                   const std::optional<OutputConfig>& output, const InjectionContext& context,
                   const std::optional<std::string>& outputFolder = std::nullopt);

// The same with the variables, the output and its folder taken from the resolution.
InjectionPlan plan(const std::vector<ResolvedAccount>& accounts, const Resolution& resolution,
                   const InjectionContext& context);

// The vault keys that planning these accounts with the resolution's variables reads
// when it succeeds, each once, told without reading a secret or touching the disk, so
// that a caller can fetch them in one vault call: each account's credentials as
// planning selects them (restricted runs keep to read-only ones) whose role its
// manifest injects, then the secret variables that get evaluated. Leaves out what
// cannot be told beforehand (credentials reached through "${platform/account:kind}",
// the variables of an env file whose folder is checked on disk) and the accounts that
// planning refuses: planning reads those itself. Never a key a successful plan does
// not read.
std::vector<std::string> secretKeys(const std::vector<ResolvedAccount>& accounts, const Resolution& resolution,
                                    const InjectionContext& context);

// The accounts that the run's variables can reach through "${platform/account…}"
// references (directly or through other variables), each once, in order of first
// appearance; none when `output` leaves the variables alone. Reads no secret. Run the
// checks of a planned account on each of them and list the ids that passed in
// InjectionContext::checkedAccounts: planning refuses an account reached through a
// reference that needed those checks and did not get them.
std::vector<Account> referencedAccounts(const std::vector<ResolvedVar>& vars,
                                        const std::optional<OutputConfig>& output,
                                        const std::vector<Account>& accounts);
// The same over a resolution's variables (one per key), read in place.
std::vector<Account> referencedAccounts(const std::map<std::string, ResolvedVar>& vars,
                                        const std::optional<OutputConfig>& output,
                                        const std::vector<Account>& accounts);

// The account's credentials to inject, one per role, sorted by role. An AI caller is
// refused an account whose AI access is "no" (aiBlocked); a requested kind the account
// lacks is noCredential; a restricted run keeps only "read-only" credentials (maybe none).
// Preference within a role: the requested kind, "full", "read-only", any other; the
// earlier of two equally preferred stays.
std::vector<Credential> selectCredentials(const Account& account, const std::optional<std::string>& requested,
                                          const std::vector<Credential>& credentials, Caller caller,
                                          bool allowFullAccess);

// An AI caller, AI access "read-only" and full access not allowed.
bool isRestricted(const Account& account, Caller caller, bool allowFullAccess);

// "<configDir>-readonly" (trailing "/" dropped first), created with mode 0700 and any
// missing parents when it does not exist; a failure to create is ignored. Throws
// InjectionError (noCredential) for a configDir that is "/" or not absolute, and when
// the "-readonly" path is a symbolic link (never followed).
std::string readOnlyConfigDir(std::string_view configDir);

} // namespace lirm::Injector
