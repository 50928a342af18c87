#pragma once
// The helper's own exit codes (a command it runs passes its own code through) and
// the one place that turns a failure into a message on standard error and a code.
#include <exception>

namespace lirm::ExitStatus {

inline constexpr int success = 0;
inline constexpr int failure = 1;     // anything not listed below
inline constexpr int usage = 2;       // the command line is wrong
inline constexpr int notRunning = 69; // the application is not running and could not be started
inline constexpr int denied = 77;     // denied by policy or by the user, or cancelled (403)
inline constexpr int cannotRun = 126; // the program was found but could not be started
inline constexpr int notFound = 127;  // the program is not on PATH

// Prints "lirm: <what>" (for a usage error also where to find help) and answers
// the code for the failure.
int report(const std::exception& failure);

} // namespace lirm::ExitStatus
