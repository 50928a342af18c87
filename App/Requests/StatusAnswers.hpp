#pragma once
// The application's state as JSON, for the helper's `status` and for the agents' status
// and account tools: statusJSON() gives a readable text of every platform, account,
// variable set, the shims and the pending approvals together with the same facts as
// structured values; accountJSON() describes one account (16 keys) and is embedded by
// the status answer for every account.
//
// Where the platforms' executables are and which shims are installed is known to the
// centers that look for executables and write shim scripts; the answers read it through
// StatusProbes. The initial probes are those centers' state before their first look:
// no answer for a manifest with binaries, nothing installed; current() reads what the
// centers know now (the shim manager reads the shim folder at start and after each change
// it makes).
//
// Main thread only; read-only; never fails.
#include "LirmCore/Models/Account.hpp"
#include "LirmCore/Models/PlatformManifest.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

// What the status answer reads from the executable lookup and the shim scripts.
struct StatusProbes {
    // True or false; none while one of the manifest's binaries was never looked for.
    std::function<std::optional<bool>(const PlatformManifest&)> installed;
    // The shim status with its field names as keys ("directory", "installed",
    // "inCurrentPATH", "shims", "aliases"); null when it could not be encoded.
    JSONValue shims;

    // Before any lookup: none for a manifest with binaries, false for one without any
    // (nothing is left to look for); the shim folder not installed, not on PATH, with no
    // shims and no aliases.
    static StatusProbes initial();
    // What the hub's executable lookup and shim manager know now.
    static StatusProbes current(const AppServices& hub);

    // The installed alias shims, alias to target, read from `shims`.
    std::map<std::string, std::string> aliasShims() const;
};

namespace StatusAnswers {

// {"text", "platforms", "varsets", "shims", "pending_approvals", "server"}.
JSONValue statusJSON(const AppServices& hub, const StatusProbes& probes = StatusProbes::initial());

// The account object. Without `credentials` the kinds of the account's credentials in
// the model are listed.
JSONValue accountJSON(const AppServices& hub, const Account& account,
                      const std::optional<std::vector<std::string>>& credentials = std::nullopt,
                      const StatusProbes& probes = StatusProbes::initial());

} // namespace StatusAnswers

} // namespace lirm
