#pragma once
// The agents' `run` tool: one command in a folder, on the same road as `lirm exec`
// with the caller ai (resolution of the folder's layers with the agent's forced
// accounts and variable sets as the command layer, the AI folder rule, each account's
// policy, the user's approval where a policy asks, the injection, one "run" activity
// entry), then run inside the application by the CommandRunner, without standard
// input, and answered with the exit code and the output masked with every secret of
// the plan.
//
// The command runs confined (ConfinedRun): it must not lend the agent Lirm's own reach.
// Where no sandbox can be made here (the runner's confinement probe says why), the
// device owner is asked first whether it may run without confinement; refused, nothing
// is prepared or run and the call fails with ServiceError::denied.
//
// Answer: {"exit_code", "timed_out", "accounts" (the plan's), "output" (the last
// outputLimit characters, after truncationMarker when cut), "truncated"}. Only a run
// that exited 0 in time answers so; a run that failed, could not start or was stopped
// at the time-out throws an Error whose text is that same object as pretty JSON, so
// the agent gets an error result and still sees what happened.
//
// Errors before anything runs: ServiceError::invalid "Missing command.", "Empty
// command.", "Missing argument: cwd", or the folder argument's refusal of a relative
// path; notFound "folder <path>" for a path that is no directory; exec preparation's
// errors unchanged (the refusal of the user or of a policy among them). When the
// helper's connection goes away while the approval waits, the question is withdrawn
// (context.cancel) and nothing runs.
//
// Main thread only; suspends while the plan is prepared and while the command runs.
#include "App/MCP/ToolArgs.hpp"
#include "App/Requests/RequestContext.hpp"
#include "LirmCore/Support/JSONValue.hpp"

#include <QCoro/QCoroTask>
#include <cstddef>
#include <string>
#include <string_view>

namespace lirm {

class AppServices;

namespace RunTool {

inline constexpr double defaultTimeout = 300;
inline constexpr double shortestTimeout = 1;
inline constexpr double longestTimeout = 1800;
// User-perceived characters, not bytes.
inline constexpr std::size_t outputLimit = 30'000;
inline constexpr std::string_view truncationMarker = "\u2026(truncated)\u2026\n";

QCoro::Task<JSONValue> toolRun(AppServices& hub, ToolArgs args, RequestContext context);

// The seconds "timeout_seconds" asks for, within the bounds; defaultTimeout when it
// holds no integer.
double timeout(const ToolArgs& args);

// What the agent is shown of a command's output: made valid UTF-8 (a stray byte
// becomes U+FFFD), then, when longer than outputLimit characters, the marker and the
// last outputLimit characters. `truncated` tells which.
std::string shownOutput(std::string_view output, bool& truncated);

} // namespace RunTool

} // namespace lirm
