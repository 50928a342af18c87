// lirm where REF: the places that choose an account or a variable set.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"

namespace lirm {

namespace {

// The reference is sent as typed; whether it names an account or a variable set is not decided
// here.
int runWhere(ArgumentReader& arguments) {
    // An option in the place of REF gets the same message as no REF, so a flag is not looked up as
    // a name.
    if (arguments.atEnd() || arguments.atOption()) {
        arguments.fail("Name the account or variable set.");
    }
    const std::string ref = arguments.take();
    // Checked before connecting, so a surplus word is reported without a call to the application.
    arguments.expectEnd();
    IPCClient client = AppConnection::connect();
    printAnswerText(
        client.call(IPCMethod::whereUsed, JSONValue::object({{"ref", ref}}), HelperTimeouts::standard),
        "text");
    return 0;
}

} // namespace

extern const HelperCommand whereCommand{
    "where",
    "Show where an account or a variable set is used.",
    "lirm where REF",
    R"(REF is an account (platform/name, a name or an alias) or a variable set. Lists
the global binding, the folders and the terminals that choose it, and an
account's credentials.
)",
    runWhere,
};

} // namespace lirm
