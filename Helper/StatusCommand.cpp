// lirm status: the platforms, accounts, variable sets, shims and pending approvals.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"

namespace lirm {

namespace {

int runStatus(ArgumentReader& arguments) {
    arguments.expectEnd();
    IPCClient client = AppConnection::connect();
    printAnswerText(client.call(IPCMethod::status, JSONValue(), HelperTimeouts::standard), "text");
    return 0;
}

} // namespace

extern const HelperCommand statusCommand{
    "status",      "Show platforms, accounts, variable sets, shims and pending approvals.",
    "lirm status", "Starts the Lirm app when it is not running.\n",
    runStatus,
};

} // namespace lirm
