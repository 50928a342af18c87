#pragma once
// Whether an account's SSH key opens GitHub: the arguments of the test connection
// (`ssh -T git@github.com` with that key alone, no prompt) and what its output says.
// GitHub never opens a shell, so ssh always ends with an error status; only the
// greeting "Hi <login>! You've successfully authenticated…" shows that the key works.
// Pure; safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

struct SSHTestResult {
    bool ok = false;
    std::string message;

    bool operator==(const SSHTestResult&) const = default;
};

namespace SSHKeyTest {

inline constexpr std::string_view noKeyMessage = "No SSH key set.";
// Seconds.
inline constexpr double timeout = 20;
// How much of a failed connection's output a result keeps, in characters from the end.
inline constexpr std::size_t outputTail = 240;

// "-T", "-i" and the key (already expanded), the options IdentitiesOnly=yes,
// BatchMode=yes, StrictHostKeyChecking=accept-new and ConnectTimeout=10, each after
// "-o", then git@github.com.
std::vector<std::string> arguments(const std::string& keyPath);

// ok with "Hi <login>: this key works." when the output trimmed of white space holds
// "Hi <anything but !>!"; else not ok with the last outputTail characters of that
// output, or "ssh failed (exit <code>)." when it is empty. The exit code never decides.
SSHTestResult result(std::string_view output, std::int32_t exitCode);

} // namespace SSHKeyTest

} // namespace lirm
