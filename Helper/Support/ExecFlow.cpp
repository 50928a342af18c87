#include "Helper/Support/ExecFlow.hpp"

#include "Helper/Support/AppConnection.hpp"
#include "Helper/Support/PlanRunner.hpp"
#include "LirmIPC/IPCMessage.hpp"

namespace lirm::ExecFlow {

Choices readChoices(ArgumentReader& arguments) {
    Choices choices;
    while (!arguments.atEnd()) {
        if (arguments.takeSeparator()) {
            break;
        }
        if (auto account = arguments.takeValue("--account")) {
            choices.accounts.push_back(*account);
        } else if (auto varset = arguments.takeValue("--varset")) {
            choices.varsets.push_back(*varset);
        } else if (arguments.atOption()) {
            arguments.fail("Unknown option " + arguments.peek() + ".");
        } else {
            break;
        }
    }
    return choices;
}

int execute(ExecRequest request) {
    request.cwd = HelperEnvironment::workingFolder();
    request.session = HelperEnvironment::session();
    request.caller = HelperEnvironment::caller(request.caller);

    AppConnection::FirstCall first =
        AppConnection::call(IPCMethod::execPrepare, JSONValue::from(request), HelperTimeouts::execPrepare);
    IPCClient& client = first.client;
    const ExecPlan plan = first.answer.decode<ExecPlan>();
    const int code = PlanRunner::run(plan);
    // On the connection that got the plan: the application accepts the report only
    // there. It needs no answer, and a vanished application changes nothing here.
    try {
        client.send(IPCMethod::execFinished, JSONValue::from(ExecFinished{plan.auditId, code}));
    } catch (const std::exception&) {
    }
    return code;
}

} // namespace lirm::ExecFlow
