#pragma once
// The texts the command-line helper prints for `why`, `where`, `prompt` and `scan`, which
// the agents' tools reuse: why a key (a platform word, a variable, or a variable that a
// platform takes as a role) has its value in a folder, where an account or a variable
// set is bound, the short account summary for a shell prompt, and an env scan as a table.
// Secret values never appear: a secret variable's candidate shows "(secret)" and a scan
// shows previews only.
//
// A working folder must be an absolute path (ServiceError::invalid otherwise); it is
// never taken against the application's own working folder.
//
// Main thread only; nothing here changes state.
#include "LirmCore/Env/EnvScanResult.hpp"
#include "LirmCore/Resolve/Resolution.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

class AppServices;

// The answer behind `why`, before it is put into lines.
struct WhyCandidates {
    std::string title;
    std::vector<Candidate> candidates;
    std::vector<std::string> warnings;
};

namespace HelperAnswers {

// The folder's and the terminal's layers, without a command layer. A platform word gives
// that platform's account candidates ("<display name> account"); else the key's own
// trace; else the account candidates of the first platform that takes the key as a
// role's variable, each value followed by " (<role>)" ("<KEY> from <display name>
// account").
WhyCandidates whyCandidates(const AppServices& hub, const std::string& key, const std::string& cwd,
                            const std::optional<std::string>& session);

// {"text": the lines, "candidates": the candidates as JSON}.
JSONValue why(const AppServices& hub, const std::string& key, const std::string& cwd,
              const std::optional<std::string>& session);

// {"text"}: an account's places, usage lines and credentials, else a variable set's
// bindings. aliasShims are the installed alias shims (alias to target). Throws
// ServiceError::notFound(ref) when the ref names neither.
JSONValue whereUsed(const AppServices& hub, const std::string& ref,
                    const std::map<std::string, std::string>& aliasShims = {});

// "<label>:<account name>" for each account a folder, the terminal or a command chose
// (not the default or global ones), by platform id, joined by spaces. A non-empty
// `only` keeps the platforms it names by id or by label.
std::string promptText(const AppServices& hub, const std::string& cwd,
                       const std::optional<std::string>& session, const std::vector<std::string>& only);

// The scan as lines: per file its path, one row per entry and its warnings; the
// duplicate groups; the import hint.
std::string scanText(const EnvScanResult& result);

// The text made exactly `width` characters (user-perceived) long: cut, or padded with spaces.
std::string column(std::string_view text, std::size_t width);

} // namespace HelperAnswers

} // namespace lirm
