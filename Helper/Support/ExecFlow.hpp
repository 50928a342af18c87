#pragma once
// The road shared by "lirm exec" and "lirm run": the command's own account and
// variable set choices, "exec.prepare", the plan applied, "exec.finished".
#include "Helper/Support/Arguments.hpp"
#include "LirmIPC/IPCRecords.hpp"

namespace lirm::ExecFlow {

struct Choices {
    std::vector<std::string> accounts;
    std::vector<std::string> varsets;
};

// Reads "--account REF" and "--varset NAME" (each any number of times) up to
// "--", which is taken, or up to the first word that is no option. Any other
// option is a UsageError.
Choices readChoices(ArgumentReader& arguments);

// Asks the application for the plan of the request (session and caller filled in
// from the environment), applies it, and reports the exit code on the same
// connection. Answers the exit code; a failure before the plan is thrown.
int execute(ExecRequest request);

} // namespace lirm::ExecFlow
