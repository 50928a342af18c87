#pragma once
// An account's run policy: when its runs ask for approval, what AI agents may do
// with it, whether it is a production account, its own risky patterns and the
// folders in which AI agents may use it.
//
// JSON: {"ai", "aiFolders"?, "approve", "prod", "risky"}; "ai" and "approve" hold
// the stored texts. fromJSON throws JSONError.
#include "LirmCore/Support/JSONCoding.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

// When an account's runs need the user's approval (the policy engine decides the effect).
enum class ApproveMode {
    always, // every AI run asks; on a production account every run asks
    risky,  // an AI run asks when the command matches a risky pattern
    never,  // an AI run never asks, except a risky command on a production account
};

inline constexpr std::array allApproveModes{ApproveMode::always, ApproveMode::risky, ApproveMode::never};

// The stored text, which is also the mode's identity: "always", "risky", "never".
std::string_view toString(ApproveMode mode);
// Exact stored text only: letter case matters and blanks are not trimmed.
std::optional<ApproveMode> approveModeFromString(std::string_view text);

// Whether AI agents may use an account.
enum class AIAccess {
    yes,      // "yes"
    readOnly, // "read-only": with the account's read-only credentials only
    no,       // "no"
};

inline constexpr std::array allAIAccesses{AIAccess::yes, AIAccess::readOnly, AIAccess::no};

// The stored text, which is also the value's identity: "yes", "read-only", "no".
std::string_view toString(AIAccess access);
// Exact stored text only ("readOnly", "Yes" and " yes" are no values).
std::optional<AIAccess> aiAccessFromString(std::string_view text);

struct Policy {
    ApproveMode approve;
    AIAccess ai;
    bool prod;
    std::vector<std::string> risky;
    // Absent or empty: any folder. An absent list is not equal to an empty one.
    std::optional<std::vector<std::string>> aiFolders;

    // Whether an AI agent may use the account for a command run in `folder`: yes
    // when aiFolders is absent or empty, else when the folder equals an entry or
    // lies below one. Both sides are standardized with LirmPaths::absolute ("~"
    // expanded, "." and empty components dropped, ".." resolved, no trailing "/";
    // a relative text is taken against the working folder). Comparison is exact
    // text; "/" admits every absolute folder. Never fails: a folder that cannot be
    // standardized is refused.
    bool allowsAI(std::string_view folder) const;

    bool operator==(const Policy&) const = default;

    Json toJSON() const;
    static Policy fromJSON(const Json& json);
};

} // namespace lirm
