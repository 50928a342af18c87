#pragma once
// Running other programs, and the shell text that names them.
//
// Shell::run starts an executable directly (no shell, no PATH search; find it with
// LoginShell::which), with an empty standard input and one captured output stream of at most
// maxOutput bytes, and blocks until the child has ended. At the time-out the child's process
// group gets SIGTERM and, 3 seconds later if the child still runs, SIGKILL. It never throws:
// a child that cannot be started (or whose arguments, environment or folder are refused)
// gives exit code 127 and the output "Cannot start <executable>: <reason>".
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lirm {

struct ShellResult {
    // The exit status; 128 + the signal number after a signal; 127 when the launch failed.
    std::int32_t exitCode = 0;
    // The captured output as UTF-8, invalid bytes replaced by U+FFFD; after a failed launch,
    // the launch failure message.
    std::string output;
    bool timedOut = false;

    bool ok() const { return exitCode == 0 && !timedOut; }
    bool operator==(const ShellResult&) const = default;
};

namespace Shell {

using Environment = std::map<std::string, std::string>;

inline constexpr std::size_t defaultMaxOutput = 4'000'000;
inline constexpr const char* loginShellPath = "/bin/zsh";

// environment: exactly these variables when present, else the application's own.
// cwd: the working folder when present, else the application's own.
// timeout: seconds; an infinite value means none. mergeStderr false discards standard error.
ShellResult run(const std::string& executable, const std::vector<std::string>& arguments,
                const std::optional<Environment>& environment, const std::optional<std::string>& cwd,
                double timeout, bool mergeStderr = true, std::size_t maxOutput = defaultMaxOutput);

// run of /bin/zsh -lc command, standard error merged, default cap.
ShellResult login(const std::string& command, const std::optional<Environment>& environment,
                  const std::optional<std::string>& cwd, double timeout);

// The word unchanged when it is safe bare in zsh, else in single quotes.
std::string quote(std::string_view word);
// Each word quoted, joined by single spaces.
std::string commandLine(const std::vector<std::string>& words);
// Takes a command text apart into words: single and double quotes, backslash escapes, no
// expansions. An unclosed quote still yields its word; a quoted empty word is kept.
std::vector<std::string> split(std::string_view text);

} // namespace Shell

} // namespace lirm
