#pragma once
// Variable names that change how programs load or run: the dynamic loader's settings,
// the search paths and start-up files of shells and interpreters, the helpers and
// editors that git, ssh and other tools start on their own, the folders programs read
// their configuration from, the proxies and certificate stores a connection trusts,
// the agents' marker variables, and Lirm's own variables. Only the user's own bindings
// in the application may set them; input the user did not write (a folder's
// `.lirm.toml`, an AI agent) never does.
//
// Each name has a reach. Most make a program run code the value chooses, or hand it
// what it should not see (the TLS keys, a prompt's commands, who is calling): those
// come from no untrusted source at all. The rest only send a program's connections
// elsewhere or change whom they trust (proxies, certificate stores, package indexes,
// a container daemon): a backup the user exported may carry those, since they were
// the user's own bindings there.
//
// Names compare without regard to ASCII letter case, since several programs read the
// lower-case forms too (http_proxy, npm_config_*). Stateless; safe from any thread.
#include <optional>
#include <string_view>
#include <vector>

namespace lirm::ProtectedVariables {

enum class Reach {
    // The value chooses code a program loads or runs, or what it reveals.
    code,
    // The value chooses only where connections go and which certificates they trust.
    traffic,
};

struct Entry {
    std::string_view name;
    Reach reach;
};

// The reach of a name of the list, of one that begins with one of its prefixes, or of
// an agent's marker variable (always code); none for any other name.
std::optional<Reach> reachOf(std::string_view name);

// Refused from folder files and agents: any reach.
bool isProtected(std::string_view name);
// Dropped from every untrusted source, a backup included: Reach::code.
bool loadsCode(std::string_view name);

// The whole names, in upper case.
const std::vector<Entry>& names();
// The prefixes (LD_, DYLD_, …), in upper case.
const std::vector<Entry>& prefixes();

} // namespace lirm::ProtectedVariables
