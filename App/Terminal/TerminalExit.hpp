#pragma once
// How a terminal's process ended.
#include <optional>

namespace lirm {

struct TerminalExit {
    // The exit status, when the process exited by itself.
    std::optional<int> code;
    // The signal number, when a signal ended the process.
    std::optional<int> signal;

    // As a shell reports it: the status, or 128 + the signal number; -1 when the status was
    // lost (something else reaped the process).
    int shellCode() const { return code ? *code : signal ? 128 + *signal : -1; }

    bool operator==(const TerminalExit&) const = default;
};

} // namespace lirm
