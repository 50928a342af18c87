#pragma once
// Applies one exec plan of the application and runs its command, in this order:
// the helper's environment without `unset`, with `env` set over it; the maskers
// (which load the Unicode support) when `maskOutput` asks for it; the generated
// files; the program looked up on the new PATH without the shim folder; the
// plan's warnings on standard error; the command, masked or with the terminal;
// then the files that are not kept are deleted, also after a failure or a signal.
//
// Every failure is reported on standard error here, so that the caller can always
// send "exec.finished" with the answer.
#include "LirmIPC/IPCRecords.hpp"

namespace lirm::PlanRunner {

// The exit code to report and to exit with: the command's (128 + the signal
// number after a signal), 127 when the program is not found, 126 when it cannot
// be started, 1 for a refused or unwritable file or another failure before the
// start, 128 + the signal number when a signal stopped the run before the start.
int run(const ExecPlan& plan);

// The environment of the command: base (NAME=VALUE entries) without the names in
// unset, then every pair of env set, replacing an entry of the same name.
std::vector<std::string> environment(const std::vector<std::string>& base, const ExecPlan& plan);

} // namespace lirm::PlanRunner
