// lirm use: the choices of this terminal alone (the session named by LIRM_SESSION),
// set, cleared or shown.
#include "Helper/HelperCommand.hpp"
#include "Helper/Support/AppConnection.hpp"
#include "LirmIPC/IPCMessage.hpp"
#include "LirmIPC/IPCRecords.hpp"

namespace lirm {

namespace {

// Collects the words into one request and makes a single call to the application. Wrong arguments
// and a missing session are found before connecting, so neither reaches the application.
int runUse(ArgumentReader& arguments) {
    SessionUse use;
    bool words = false;
    while (!arguments.atEnd()) {
        if (arguments.takeFlag("--clear")) {
            use.clear = true;
        } else if (auto varset = arguments.takeValue("--varset")) {
            use.varsets.push_back(*varset);
        } else if (auto account = arguments.takeValue("--account")) {
            use.accounts.push_back(*account);
        } else if (arguments.takeSeparator()) {
            // After the separator words are no longer tested as options, so an account whose name
            // starts with a dash can be given.
            for (std::string& word : arguments.rest()) {
                use.accounts.push_back(std::move(word));
            }
        } else if (arguments.atOption()) {
            // Tested after the known options and before the plain words, so a mistyped option is
            // not taken for an account. fail() must not return: peek() consumes nothing, and the
            // loop would meet the same word again.
            arguments.fail("Unknown option " + arguments.peek() + ".");
        } else {
            use.accounts.push_back(arguments.take());
        }
        words = true;
    }
    // Checked once all words are read, so the order does not matter: "--clear work" and "work
    // --clear" are both refused.
    if (use.clear && (!use.accounts.empty() || !use.varsets.empty())) {
        arguments.fail("--clear takes no accounts or variable sets.");
    }
    // Showing the choices needs the session as much as changing them does, so this comes before
    // the two cases part.
    std::optional<std::string> session = HelperEnvironment::session();
    if (!session) {
        throw Error("lirm use works in a terminal of its own, and LIRM_SESSION is not set here. "
                    "Open a terminal from the Lirm app.");
    }
    use.session = *session;

    IPCClient client = AppConnection::connect();
    // "lirm use work" sends the filled record, while a bare "lirm use" only asks for the session's
    // choices and leaves the record unsent. Both answers are printed from the same "message"
    // field.
    JSONValue answer =
        words ? client.call(IPCMethod::sessionUse, JSONValue::from(use), HelperTimeouts::standard)
              : client.call(IPCMethod::sessionGet, JSONValue::object({{"session", *session}}),
                            HelperTimeouts::standard);
    printAnswerText(answer, "message");
    return 0;
}

} // namespace

// A const at namespace scope is private to its source file by default; extern lets other files
// refer to this entry, through which the file-local runUse is reached.
extern const HelperCommand useCommand{
    "use",
    "Choose accounts and variable sets for this terminal alone.",
    "lirm use REF... [--varset NAME]...\n       lirm use --clear\n       lirm use",
    R"(Every command run in this terminal then gets these accounts and variable
sets, above the folder's and the global binding and below a command's own
choices. The terminal is the one named by LIRM_SESSION, which Lirm's terminals
set.

  REF             An account: platform/name, a name or an alias, with :KIND
                  added for a credential kind.
  --varset NAME   A variable set. May be repeated.
  --clear         Drop this terminal's choices; folder and global bindings
                  apply again.

Without words it shows this terminal's choices.
)",
    runUse,
};

} // namespace lirm
