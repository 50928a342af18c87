// lirm why KEY: which layer gives a variable, or a tool's account, its value here.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"

namespace lirm {

namespace {

// The words are checked first, then the caller's surroundings are gathered, and only then is the
// connection made.
int runWhy(ArgumentReader& arguments) {
    if (arguments.atEnd() || arguments.atOption()) {
        arguments.fail("Name the variable or tool to explain.");
    }
    const std::string key = arguments.take();
    arguments.expectEnd();
    // The answer depends on where the command runs, so the working folder goes along with the key.
    JSONValue::Object params{{"key", key}, {"cwd", HelperEnvironment::workingFolder()}};
    // Outside a session the parameter is left out altogether rather than sent empty.
    if (auto session = HelperEnvironment::session()) {
        params.emplace("session", *session);
    }
    IPCClient client = AppConnection::connect();
    // The parameters are moved into the request, so params must not be used after this call.
    printAnswerText(client.call(IPCMethod::why, JSONValue(std::move(params)), HelperTimeouts::standard),
                    "text");
    return 0;
}

} // namespace

extern const HelperCommand whyCommand{
    "why",
    "Show where a variable or a tool's account comes from here.",
    "lirm why KEY",
    R"(KEY is a variable name (R2_BUCKET) or a tool (gh, Cloudflare). Every layer that
offers a value is listed, the one that wins marked with an arrow, with the
folder, terminal or variable set it comes from.
)",
    runWhy,
};

} // namespace lirm
