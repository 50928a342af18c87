#pragma once
// Variable names that change how programs load or run: the dynamic loader's settings,
// the search paths and start-up files of shells and interpreters, the helpers and
// editors that git, ssh and other tools start on their own, the folders programs read
// their configuration from, the proxies and certificate stores a connection trusts,
// and Lirm's own variables. Only the user's own bindings in the application may set
// them; input the user did not write (a folder's `.lirm.toml`, an AI agent) never does.
//
// Names compare without regard to ASCII letter case, since several programs read the
// lower-case forms too (http_proxy, npm_config_*). Stateless; safe from any thread.
#include <string_view>
#include <vector>

namespace lirm::ProtectedVariables {

// True for a name of the list or one that begins with one of its prefixes.
bool isProtected(std::string_view name);

// The whole names, in upper case.
const std::vector<std::string_view>& names();
// The prefixes (LD_, DYLD_, …), in upper case.
const std::vector<std::string_view>& prefixes();

} // namespace lirm::ProtectedVariables
