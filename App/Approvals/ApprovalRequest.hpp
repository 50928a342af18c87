#pragma once
// One question for the user: may this command run, may this agent go ahead?
// Identified by `id` (a lower-case UUID text, also the key of its waiting
// caller); equal when every field is equal.
#include "LirmCore/Models/Audit.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <optional>
#include <string>
#include <vector>

namespace lirm {

struct ApprovalRequest {
    std::string id;
    // The sheet's headline, for example "Approve this command?".
    std::string title;
    // Why approval is asked; several reasons on separate lines.
    std::string reason;
    std::optional<std::string> command;
    // References of the accounts concerned ("<platform>/<name>").
    std::vector<std::string> accounts;
    std::optional<std::string> cwd;
    Caller caller = Caller::user;
    // Approving needs device-owner authentication, and auto-approve never
    // answers it.
    bool biometric = false;
    Date created{};
    // References of the accounts whose read-only AI access the user's approval
    // lifts for this one run (their full credentials and own login folder). An
    // answer of the auto-approve mode never lifts it.
    std::vector<std::string> fullAccess = {};
    // Only the user's own answer in the window settles it: auto-approve never
    // answers it (it needs no device-owner check for that).
    bool userOnly = false;
    // The asking agent's name, for an AI caller that gave one.
    std::optional<std::string> agent = std::nullopt;

    bool operator==(const ApprovalRequest&) const = default;
};

// How a request was answered: denied (also timed out or withdrawn), approved by
// the user, or approved by the auto-approve mode without asking.
enum class ApprovalAnswer { denied, approved, autoApproved };

} // namespace lirm
