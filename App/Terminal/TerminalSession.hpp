#pragma once
// The private choice of one terminal: the accounts and variable sets that every command run in it
// gets through the terminal layer, above the folder bindings and below the command's own choices.
// The terminal carries its session id in LIRM_SESSION; sessions live in memory only.
#include "LirmCore/Support/JSONCoding.hpp"

#include <map>
#include <string>
#include <vector>

namespace lirm {

struct TerminalSession {
    // Platform id to the chosen account's name, followed by ":" and a credential kind when one
    // was asked for.
    std::map<std::string, std::string> accounts;
    // The chosen variable sets, in the order chosen, each at most once.
    std::vector<std::string> varsets;
    // When the choices were last set.
    Date updated{};

    bool operator==(const TerminalSession&) const = default;
};

} // namespace lirm
