#pragma once
// The result of one run of a platform's check command: the verdict, the exit status,
// the tail of the cleaned and masked output, and the identity parsed from that output.
//
// JSON: {"exitCode", "identity", "outcome", "output"}, all required when decoding
// ("identity" an IdentityResult object). fromJSON throws JSONError.
#include "LirmCore/Manifests/CheckOutcome.hpp"
#include "LirmCore/Manifests/IdentityResult.hpp"
#include "LirmCore/Support/JSONCoding.hpp"

#include <cstdint>
#include <string>

namespace lirm {

struct VerifyResult {
    CheckOutcome outcome = CheckOutcome::inconclusive;
    // As the process runner reports it: 128 + the signal number after a signal, 127 when
    // the shell could not be started.
    std::int32_t exitCode = 0;
    // The last 4,000 characters of the output, escape sequences removed and secrets masked.
    std::string output;
    IdentityResult identity;

    bool ok() const { return outcome == CheckOutcome::loggedIn; }

    bool operator==(const VerifyResult&) const = default;

    Json toJSON() const;
    static VerifyResult fromJSON(const Json& json);
};

} // namespace lirm
