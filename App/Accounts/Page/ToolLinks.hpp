#pragma once
// A tool's web dashboard for the accounts page: a fixed address for the services Lirm
// knows well, else the manifest's `docs` when that is a web address. A manifest comes
// from a catalog, a backup or an agent, so its link is opened only when it is an http or
// https address with a host: never a file, a script or another program's scheme.
//
// Pure functions; any thread.
#include "LirmCore/Models/PlatformManifest.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace lirm::ToolLinks {

// The table's address for the manifest's id (exact match), else `docs` when it is a web
// address, else none.
std::optional<std::string> dashboard(const PlatformManifest& manifest);

// An absolute http or https address with a host.
bool isWebAddress(std::string_view text);

// The address's host; empty when it has none.
std::string host(std::string_view address);

} // namespace lirm::ToolLinks
