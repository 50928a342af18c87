// lirm bind: which account of which tool this folder (or every folder) uses.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmCore/Support/Paths.hpp"
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/IPCRecords.hpp"

namespace lirm {

namespace {

// Turns the command line into one BindRequest and prints the application's answer. Options and
// words may be mixed: "--remove x claude work" gives remove = [x] and tokens = [claude, work]. The
// words are not paired up here but sent in their order; with none, the request still goes out and
// brings back the list.
int runBind(ArgumentReader& arguments) {
    BindRequest request;
    request.cwd = HelperEnvironment::workingFolder();
    while (!arguments.atEnd()) {
        if (arguments.takeFlag("--global")) {
            request.global = true;
        } else if (auto tool = arguments.takeValue("--remove")) {
            request.remove.push_back(*tool);
        } else if (auto from = arguments.takeValue("--from")) {
            if (request.from) {
                arguments.fail("--from may be given once.");
            }
            // Made absolute against this process's folder, since the application that receives it
            // runs elsewhere. The bare word "global" stays as it is, so a folder of that name has
            // to be written "./global".
            request.from = *from == "global" ? *from : LirmPaths::absolute(*from, request.cwd);
        } else if (arguments.takeSeparator()) {
            // Everything after the separator is a plain word, even one that begins with a dash.
            for (std::string& word : arguments.rest()) {
                request.tokens.push_back(std::move(word));
            }
        } else if (arguments.atOption()) {
            arguments.fail("Unknown option " + arguments.peek() + ".");
        } else {
            request.tokens.push_back(arguments.take());
        }
    }
    IPCClient client = AppConnection::connect();
    // An agent's bind of every folder waits for the user's approval, as a command's does.
    printAnswerText(client.call(IPCMethod::bind, JSONValue::from(request), HelperTimeouts::execPrepare),
                    "text");
    return 0;
}

} // namespace

// A const at namespace scope is otherwise private to its source file; `extern` lets other files
// link to it.
extern const HelperCommand bindCommand{
    "bind",
    "Bind accounts to this folder, or to every folder.",
    "lirm bind [--global] [--remove TOOL]... [--from FOLDER] [TOOL ACCOUNT | ACCOUNT]...",
    R"(Saves which account of each tool this folder uses, then lists the accounts that
apply here and where each choice comes from. Without words it only lists them.

  TOOL ACCOUNT    Use ACCOUNT for TOOL here (lirm bind claude work); add :KIND
                  to the account for a credential kind.
  ACCOUNT         Use ACCOUNT for its own tool.
  --remove TOOL   Drop this folder's choice for TOOL. May be repeated.
  --from FOLDER   Copy the choices of FOLDER, or of "global".
  --global        Change the global binding, used by every folder, instead.
)",
    runBind,
};

} // namespace lirm
