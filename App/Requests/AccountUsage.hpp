#pragma once
// Where an account is still chosen, from the current model: the global binding, the
// remembered folders (their application-side binding, else their `.lirm.toml`), the
// open terminal sessions, variables whose value refers to it through "${platform/name",
// and an installed alias shim. usage() gives display lines (account removal writes them
// into its activity entry); usageTags() gives the chips of the account card.
//
// A binding value names the account when its first ":"-separated piece finds it by
// name, alias, identity or nickname, ignoring letter case, within its platform.
//
// Main thread only; never throws. What the folders' application-side bindings choose
// is kept until the folder list or a binding changes; a folder without a binding has
// its `.lirm.toml` read on every call.
#include "LirmCore/Models/Account.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lirm {

class AppServices;

// One place where an account is used, for the account card.
struct UsageTag {
    enum class Kind { global, folder, terminal, varset };

    Kind kind;
    // The short chip text.
    std::string label;
    // The longer description of the place; also the tag's identity in lists.
    std::string full;

    const std::string& id() const { return full; }
    bool operator==(const UsageTag&) const = default;
};

namespace AccountUsage {

// Lines, in order: "global binding"; "folder <path with ~>" per folder; "terminal <id>"
// per session; "var set <name> (<key>)" per matching variable; "shim alias <alias>"
// when the account's alias is among aliasShims (the shim manager's installed alias
// shims, alias to target).
std::vector<std::string> usage(const AppServices& hub, const Account& account,
                               const std::map<std::string, std::string>& aliasShims = {});

// The same places as tags, with one tag per variable set however many of its
// variables match, and none for alias shims.
std::vector<UsageTag> usageTags(const AppServices& hub, const Account& account);

} // namespace AccountUsage

} // namespace lirm

template <> struct std::hash<lirm::UsageTag> {
    std::size_t operator()(const lirm::UsageTag& tag) const noexcept {
        const std::size_t kind = static_cast<std::size_t>(tag.kind);
        const std::size_t label = std::hash<std::string>{}(tag.label);
        const std::size_t full = std::hash<std::string>{}(tag.full);
        return ((kind * 31 + label) * 31) ^ full;
    }
};
