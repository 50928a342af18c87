#pragma once
// The verdict of a platform's check command for one account: logged in, logged out,
// or an answer that cannot be trusted (a time-out, a command that cannot run, a network
// failure). classify() decides it from the exit status, the time-out and the output.
//
// JSON: the stored text ("loggedIn", "loggedOut", "inconclusive").
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lirm {

enum class CheckOutcome {
    loggedIn,     // the check command proves a working login
    loggedOut,    // the check command says there is no login
    inconclusive, // the answer cannot be trusted
};

// The stored text: "loggedIn", "loggedOut", "inconclusive".
std::string_view toString(CheckOutcome outcome);
// Exact stored text only, letter case included.
std::optional<CheckOutcome> checkOutcomeFromString(std::string_view text);

namespace CheckOutcomes {

// Phrases, in lower case, matched as substrings of the lower-cased output.
// A CLI that exits 0 while printing one of these is logged out.
inline constexpr std::array<std::string_view, 2> signedOut{
    "you are not authenticated",
    "you are not logged in",
};

// A CLI that fails while printing one of these did not reach its service.
inline constexpr std::array<std::string_view, 27> networkErrors{
    "enotfound",
    "eai_again",
    "etimedout",
    "econnreset",
    "econnrefused",
    "enetunreach",
    "enetdown",
    "ehostunreach",
    "fetch failed",
    "socket hang up",
    "no such host",
    "could not resolve host",
    "network is unreachable",
    "network connection was lost",
    "connection refused",
    "connection reset",
    "i/o timeout",
    "tls handshake timeout",
    "timeout trying to log in",
    "request timed out",
    "connection timed out",
    "context deadline exceeded",
    "error connecting to",
    "internal server error",
    "bad gateway",
    "service unavailable",
    "gateway timeout",
};

// First rule that applies: exit code 126 or more (cannot execute, not found, ended by a
// signal) or the time-out fired: inconclusive. A non-zero exit: inconclusive when the
// output names a network error, else loggedOut. Exit 0: loggedOut when the output says
// so (signedOut), else loggedIn. Pure.
CheckOutcome classify(std::int32_t exitCode, bool timedOut, std::string_view output);

} // namespace CheckOutcomes

} // namespace lirm
