#include "LirmCore/Policy/PolicyDecision.hpp"

#include <utility>

namespace lirm {

PolicyDecision::PolicyDecision(Kind kind, std::string reason, bool biometric)
    : kind_(kind), reason_(std::move(reason)), biometric_(biometric) {}

PolicyDecision PolicyDecision::approve(std::string reason, bool biometric) {
    return PolicyDecision(Kind::approve, std::move(reason), biometric);
}

// The payload fields of the other cases stay at fixed values so that the defaulted
// equality compares exactly the case and its own payload.
PolicyDecision PolicyDecision::deny(std::string reason) {
    return PolicyDecision(Kind::deny, std::move(reason), false);
}

PolicyDecision PolicyDecision::allow() {
    return PolicyDecision(Kind::allow, std::string(), false);
}

std::string_view toString(PolicyDecision::Kind kind) {
    switch (kind) {
    case PolicyDecision::Kind::approve:
        return "approve";
    case PolicyDecision::Kind::deny:
        return "deny";
    case PolicyDecision::Kind::allow:
        return "allow";
    }
    return "unknown";
}

} // namespace lirm
