#pragma once
// The policy engine's answer for one account and one command: run it, ask the user
// first (with or without device-owner authentication), or refuse it. The reason of
// approve is shown in the approval sheet; the reason of deny is the error of the
// refused request.
#include <string>
#include <string_view>

namespace lirm {

class PolicyDecision {
public:
    // In declared order.
    enum class Kind {
        approve, // may run once the user approves
        deny,    // must not run
        allow,   // may run without asking
    };

    // biometric: the approval must be confirmed by device-owner authentication.
    static PolicyDecision approve(std::string reason, bool biometric);
    static PolicyDecision deny(std::string reason);
    static PolicyDecision allow();

    Kind kind() const { return kind_; }
    bool isApprove() const { return kind_ == Kind::approve; }
    bool isDeny() const { return kind_ == Kind::deny; }
    bool isAllow() const { return kind_ == Kind::allow; }

    // The reason of approve and deny; empty for allow.
    const std::string& reason() const { return reason_; }
    // True only for an approve that needs device-owner authentication.
    bool biometric() const { return biometric_; }

    // Same case and equal payloads.
    bool operator==(const PolicyDecision&) const = default;

private:
    PolicyDecision(Kind kind, std::string reason, bool biometric);

    Kind kind_;
    std::string reason_;
    bool biometric_;
};

// "approve", "deny", "allow": for messages and test output, never stored.
std::string_view toString(PolicyDecision::Kind kind);

} // namespace lirm
