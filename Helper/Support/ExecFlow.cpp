#include "Helper/Support/ExecFlow.hpp"

#include "Helper/Support/AppConnection.hpp"
#include "Helper/Support/PlanRunner.hpp"
#include "LirmCore/Support/JSONCoding.hpp"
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

    // The records go straight to and from the values the connection carries: every
    // shimmed command pays for this road, and writing their text only to read it back
    // (as JSONValue::from and decode do) took most of the helper's JSON work.
    AppConnection::FirstCall first = AppConnection::call(
        IPCMethod::execPrepare, JSONValue::fromJSON(request.toJSON()), HelperTimeouts::execPrepare);
    IPCClient& client = first.client;
    const ExecPlan plan = JSONCoding::read<ExecPlan>(first.answer.toJSON());
    const int code = PlanRunner::run(plan);
    // On the connection that got the plan: the application accepts the report only
    // there. It needs no answer, and a vanished application changes nothing here.
    try {
        client.send(IPCMethod::execFinished, JSONValue::fromJSON(ExecFinished{plan.auditId, code}.toJSON()));
    } catch (const std::exception&) {
    }
    return code;
}

} // namespace lirm::ExecFlow
