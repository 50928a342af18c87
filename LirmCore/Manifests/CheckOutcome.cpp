#include "LirmCore/Manifests/CheckOutcome.hpp"

#include "LirmCore/Support/Unicode.hpp"

#include <algorithm>
#include <string>

namespace lirm {

std::string_view toString(CheckOutcome outcome) {
    switch (outcome) {
    case CheckOutcome::loggedIn:
        return "loggedIn";
    case CheckOutcome::loggedOut:
        return "loggedOut";
    case CheckOutcome::inconclusive:
        return "inconclusive";
    }
    return "inconclusive";
}

std::optional<CheckOutcome> checkOutcomeFromString(std::string_view text) {
    for (CheckOutcome outcome :
         {CheckOutcome::loggedIn, CheckOutcome::loggedOut, CheckOutcome::inconclusive}) {
        if (toString(outcome) == text) {
            return outcome;
        }
    }
    return std::nullopt;
}

namespace CheckOutcomes {

namespace {

template <std::size_t N>
bool containsAny(const std::string& text, const std::array<std::string_view, N>& phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; });
}

} // namespace

CheckOutcome classify(std::int32_t exitCode, bool timedOut, std::string_view output) {
    if (exitCode >= 126 || timedOut) {
        return CheckOutcome::inconclusive;
    }
    const std::string lower = Unicode::lowercased(output);
    if (exitCode != 0) {
        // A CLI that could not reach its service says nothing about the login itself.
        return containsAny(lower, networkErrors) ? CheckOutcome::inconclusive : CheckOutcome::loggedOut;
    }
    // Several CLIs exit 0 from their status command whether or not anyone is logged in.
    return containsAny(lower, signedOut) ? CheckOutcome::loggedOut : CheckOutcome::loggedIn;
}

} // namespace CheckOutcomes

} // namespace lirm
